#include "Platform/Net/NameLookups.h"

#include <system_error>
#include <thread>
#include <utility>

namespace qor::platform::net {
namespace {

// Lookups under way at once. Each blocks a thread for as long as the resolver takes; a few slow
// names then leave the others theirs, and the threads stay few whatever a page names.
constexpr std::size_t kMostWorkers = 16;

}  // namespace

NameLookups& NameLookups::shared() {
    static NameLookups* lookups = new NameLookups;  // its workers may outlive every other object
    return *lookups;
}

void NameLookups::lookUp(std::string host, std::weak_ptr<const void> wanted, Done done) {
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(host), std::move(wanted), std::move(done)});
    // A worker between two lookups takes it; else a new one, up to the most.
    if (workers_ >= kMostWorkers || workers_ - busy_ >= pending_.size()) return;
    try {
        std::thread([this] { work(); }).detach();
        ++workers_;
    } catch (const std::system_error&) {
        // No thread to be had now: the lookup waits for a worker already running, if any, or for
        // the next lookup's; its transfer's time-out bounds the wait.
    }
}

void NameLookups::work() {
    bool busy = false;
    while (true) {
        Pending next;
        {
            std::lock_guard lock(mutex_);
            if (busy) --busy_;
            busy = false;
            if (pending_.empty()) {
                --workers_;
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
            if (next.wanted.expired()) continue;
            busy = true;
            ++busy_;
        }
        next.done(reachOfHost(next.host));
    }
}

}  // namespace qor::platform::net
