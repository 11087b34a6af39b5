#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Net/RemoteReach.h"

namespace qor::platform::net {

// Resolves and ranks the hosts of hops through a proxy off the transfer engines' I/O threads: a
// lookup waits as long as the device's resolver takes (seconds for a slow or hostile name
// server), and on an I/O thread it would hold every other transfer of its session.
//
//     ResolverQueue::shared().resolve(host, ResolverQueue::Lane::deployment, ticket, done);
//
// `done` runs on a worker with the host's addresses and reach, unless nobody holds `ticket` (or
// the ticket of another caller waiting for the same name) by the time a worker comes to it.
// A few workers, process-wide, started when a name comes and ended when none waits; a slow name
// holds one of them only, and a name asked for again while it waits or resolves is resolved once.
// The deployment's own hosts have a lane of their own: served first, with workers that names
// from remote data can never all take.
class ResolverQueue {
public:
    enum class Lane { deployment, remoteNamed };
    // How long a hop that remote data named waits for its host's answer, queued and resolving,
    // before it fails as a hop the request may not take. A name that answers at all answers
    // within a second or two, from a cache within milliseconds; the device's resolver asks again
    // after 5 s of silence (the default time-out of resolv.conf), so 6 s covers one lost query. A
    // name unanswered by then is on a name server that is silent or stalling on purpose, and a
    // bid, markup, image or tracker is worth nothing that late. (The worker stays in the
    // resolver until it gives up; the cap on workers bounds what that holds.)
    static constexpr std::chrono::seconds kRemoteNamedPatience{6};
    // Called on a worker.
    using Done = std::function<void(const ResolvedHost&)>;

    static ResolverQueue& shared();

    void resolve(const std::string& host, Lane lane, std::weak_ptr<const void> ticket, Done done);

private:
    struct Waiter {
        std::weak_ptr<const void> ticket;
        Done done;
    };
    // A name queued or being resolved, with everyone waiting for its answer.
    struct Name {
        Lane lane = Lane::remoteNamed;
        bool resolving = false;
        std::vector<Waiter> waiters;
    };

    void work();
    // Under the lock: the next name a worker may take, preferring the deployment's lane; an
    // empty text when there is none.
    std::string takeNext();
    std::string takeNextFrom(Lane lane);
    // Under the lock: names a worker could take now.
    std::size_t takeable() const;
    std::deque<std::string>& queued(Lane lane) { return lane == Lane::deployment ? deployment_ : remoteNamed_; }

    std::mutex mutex_;
    std::map<std::string, Name> names_;  // by lowercased host
    // In the order they came; a name moved to the deployment's lane stays behind here, skipped.
    std::deque<std::string> deployment_;
    std::deque<std::string> remoteNamed_;
    std::size_t workers_ = 0;
    std::size_t busy_ = 0;             // workers resolving a name
    std::size_t busyRemoteNamed_ = 0;  // of those, on a name only remote data asked for
};

}  // namespace qor::platform::net
