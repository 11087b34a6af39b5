#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Net/RemoteReach.h"

namespace qor::platform::net {

// Ranks the hosts of hops through a proxy off the transfer engines' I/O threads: a lookup waits
// as long as the device's resolver takes (seconds for a slow or hostile name server), and on an
// I/O thread it would hold every other transfer of its session. A few workers, process-wide,
// started when a lookup comes and ended when none waits; a slow name holds one of them only.
class NameLookups {
public:
    // Called on a worker with the host's reach (nothing: it does not resolve here).
    using Done = std::function<void(std::optional<AddressReach>)>;

    static NameLookups& shared();

    // Looks `host` up unless `wanted` has expired by the time a worker takes it (the transfer
    // that asked is gone): what waits is what live transfers ask for, no more.
    void lookUp(std::string host, std::weak_ptr<const void> wanted, Done done);

private:
    struct Pending {
        std::string host;
        std::weak_ptr<const void> wanted;
        Done done;
    };

    void work();

    std::mutex mutex_;
    std::deque<Pending> pending_;
    std::size_t workers_ = 0;
    std::size_t busy_ = 0;  // workers in a lookup
};

}  // namespace qor::platform::net
