#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/KeptHostAnswers.h"
#include "Platform/Net/RemoteReach.h"

namespace qor::platform::net {

// Resolves and ranks the hosts of hops through a proxy off the transfer engines' I/O threads: a
// lookup waits as long as the device's resolver takes (seconds for a slow or hostile name
// server), and on an I/O thread it would hold every other transfer of its session.
//
//     if (auto kept = ResolverQueue::shared().resolve(host, ResolverQueue::Lane::bid, ticket, done)) ...
//
// A name answered a short while ago is answered at once from what was kept (KeptHostAnswers.h),
// and `done` is never called. Otherwise `done` runs on a worker with the host's addresses and
// reach, unless nobody holds `ticket` (or the ticket of another caller waiting for the same name)
// by the time a worker comes to it. A few workers, process-wide, started when a name comes and
// ended when none waits; a slow name holds one of them only, and a name asked for again while it
// waits or resolves is resolved once. As with connections (ConnectionPolicy.h), the deployment's
// own hosts and the hosts bids go to each have workers that the names an ad names (markup, images,
// trackers) can never take, and are served first: the deployment's, then bids', then the rest.
class ResolverQueue {
public:
    // In the order they are served: the hosts of the deployment's own requests, of an auction's
    // bid requests, and every other host remote data names (markup, images, trackers). Every hop
    // of a request, its redirects' included, is looked up in the request's lane.
    enum class Lane { deployment, bid, remoteNamed };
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

    [[nodiscard]] std::optional<ResolvedHost> resolve(const std::string& host, Lane lane,
                                                      std::weak_ptr<const void> ticket, Done done);
    // Forgets every kept answer: the device's resolver is no longer the one that gave them (a
    // test's stand-in came or went, setHostLookup).
    void forgetKeptAnswers();

private:
    static constexpr std::size_t kLanes = 3;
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
    struct Taken {
        std::string name;
        Lane lane;
    };

    void work();
    // Under the lock: the next name a worker may take, by the lanes' order; nothing when none may
    // be taken now.
    std::optional<Taken> takeNext();
    std::optional<std::string> takeNextFrom(Lane lane);
    // Under the lock: whether a worker may take one more name of this lane now, and how many
    // queued names workers could take now.
    bool roomFor(Lane lane) const;
    std::size_t takeable() const;
    std::size_t busy(Lane lane) const { return busy_[static_cast<std::size_t>(lane)]; }
    std::size_t& busy(Lane lane) { return busy_[static_cast<std::size_t>(lane)]; }
    std::deque<std::string>& queued(Lane lane) { return queued_[static_cast<std::size_t>(lane)]; }
    const std::deque<std::string>& queued(Lane lane) const { return queued_[static_cast<std::size_t>(lane)]; }

    std::mutex mutex_;
    std::map<std::string, Name> names_;  // by lowercased host
    KeptHostAnswers kept_;               // by lowercased host
    // Each lane's names in the order they came; a name moved to an earlier lane stays behind in
    // its old one, skipped.
    std::array<std::deque<std::string>, kLanes> queued_;
    std::size_t workers_ = 0;
    std::array<std::size_t, kLanes> busy_{};  // workers resolving a name, by the lane it was taken from
};

}  // namespace qor::platform::net
