#include "Platform/Net/ResolverQueue.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {
namespace {

// Names resolved at once. Each blocks a thread for as long as the resolver takes; a few slow
// names then leave the others theirs, and the threads stay few whatever a page names.
constexpr std::size_t kMostWorkers = 16;

// Of those, the ones names from remote data can never take. The deployment resolves few names
// (the ad network's host, the collection endpoint, the IP echo), each once however many of its
// requests wait for it: two let one slow name of its own hold no other.
constexpr std::size_t kDeploymentWorkers = 2;
constexpr std::size_t kMostRemoteNamedWorkers = kMostWorkers - kDeploymentWorkers;

}  // namespace

ResolverQueue& ResolverQueue::shared() {
    static ResolverQueue* queue = new ResolverQueue;  // its workers may outlive every other object
    return *queue;
}

void ResolverQueue::resolve(const std::string& host, Lane lane, std::weak_ptr<const void> ticket, Done done) {
    std::lock_guard lock(mutex_);
    const std::string key = lowercasedASCII(host);
    auto [found, added] = names_.try_emplace(key, Name{lane, false, {}});
    Name& name = found->second;
    name.waiters.push_back({std::move(ticket), std::move(done)});
    if (!added && (name.resolving || name.lane == lane || lane == Lane::remoteNamed)) return;
    // New, or waiting in the remote-named lane and now asked for by the deployment: it moves up.
    name.lane = lane;
    queued(lane).push_back(key);
    // A worker between two names takes it; else a new one, up to the most.
    if (workers_ >= kMostWorkers || workers_ - busy_ >= takeable()) return;
    try {
        std::thread([this] { work(); }).detach();
        ++workers_;
    } catch (const std::system_error&) {
        // No thread to be had now: the name waits for a worker already running, if any, or for
        // the next name's; its transfer's time-outs bound the wait.
    }
}

std::size_t ResolverQueue::takeable() const {
    const std::size_t remoteRoom =
        busyRemoteNamed_ < kMostRemoteNamedWorkers ? kMostRemoteNamedWorkers - busyRemoteNamed_ : 0;
    return deployment_.size() + std::min(remoteNamed_.size(), remoteRoom);
}

std::string ResolverQueue::takeNextFrom(Lane lane) {
    auto& queue = queued(lane);
    while (!queue.empty()) {
        std::string key = std::move(queue.front());
        queue.pop_front();
        const auto found = names_.find(key);
        // Moved to the deployment's lane, or already taken from there.
        if (found == names_.end() || found->second.resolving || found->second.lane != lane) continue;
        const auto& waiters = found->second.waiters;
        if (std::none_of(waiters.begin(), waiters.end(), [](const auto& waiter) { return !waiter.ticket.expired(); })) {
            // Every transfer that asked is gone.
            names_.erase(found);
            continue;
        }
        found->second.resolving = true;
        return key;
    }
    return {};
}

std::string ResolverQueue::takeNext() {
    std::string key = takeNextFrom(Lane::deployment);
    if (key.empty() && busyRemoteNamed_ < kMostRemoteNamedWorkers) key = takeNextFrom(Lane::remoteNamed);
    return key;
}

void ResolverQueue::work() {
    std::string resolved;  // the name this worker just resolved, if any
    bool remoteNamed = false;
    ResolvedHost answer;
    while (true) {
        std::vector<Waiter> waiters;
        std::string next;
        {
            std::lock_guard lock(mutex_);
            if (!resolved.empty()) {
                --busy_;
                if (remoteNamed) --busyRemoteNamed_;
                const auto found = names_.find(resolved);
                waiters = std::move(found->second.waiters);
                names_.erase(found);
            }
            next = takeNext();
            if (next.empty()) {
                --workers_;
            } else {
                ++busy_;
                remoteNamed = names_.at(next).lane == Lane::remoteNamed;
                if (remoteNamed) ++busyRemoteNamed_;
            }
        }
        // Outside the lock: an answer may be handed to whoever asked while this one resolves.
        for (auto& waiter : waiters) {
            if (!waiter.ticket.expired()) waiter.done(answer);
        }
        if (next.empty()) return;
        resolved = std::move(next);
        answer = resolveHost(resolved);
    }
}

}  // namespace qor::platform::net
