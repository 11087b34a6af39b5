#include "Platform/Net/ResolverQueue.h"

#include <algorithm>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {
namespace {

// Names resolved at once. Each blocks a thread for as long as the resolver takes; a few slow
// names then leave the others theirs, and the threads stay few whatever a page names.
constexpr std::size_t kMostWorkers = 20;

// Of those, the ones names from remote data can never take. The deployment resolves few names
// (the ad network's host, the collection endpoint, the IP echo), each once however many of its
// requests wait for it: two let one slow name of its own hold no other.
constexpr std::size_t kDeploymentWorkers = 2;
// And the ones only bids' hosts can take. An auction posts to a handful of bidders, the same for
// every auction, each name looked up once however many bids wait for it and then kept: four look
// an auction's bidders up together, within a lookup or two, while the names ads named hold every
// worker they may.
constexpr std::size_t kBidWorkers = 4;
constexpr std::size_t kMostRemoteNamedWorkers = kMostWorkers - kDeploymentWorkers - kBidWorkers;
constexpr std::size_t kMostBidAndRemoteNamedWorkers = kMostWorkers - kDeploymentWorkers;

constexpr ResolverQueue::Lane kLanesInOrder[] = {ResolverQueue::Lane::deployment, ResolverQueue::Lane::bid,
                                                 ResolverQueue::Lane::remoteNamed};

std::size_t roomUnder(std::size_t most, std::size_t taken) { return taken < most ? most - taken : 0; }

}  // namespace

ResolverQueue& ResolverQueue::shared() {
    static ResolverQueue* queue = new ResolverQueue;  // its workers may outlive every other object
    return *queue;
}

std::optional<ResolvedHost> ResolverQueue::resolve(const std::string& host, Lane lane, std::weak_ptr<const void> ticket,
                                                   Done done) {
    std::lock_guard lock(mutex_);
    const std::string key = lowercasedASCII(host);
    if (auto kept = kept_.find(key, KeptHostAnswers::Clock::now())) return kept;
    auto [found, added] = names_.try_emplace(key, Name{lane, false, {}});
    Name& name = found->second;
    name.waiters.push_back({std::move(ticket), std::move(done)});
    // Resolving, or queued in this lane or one served before it.
    if (!added && (name.resolving || name.lane <= lane)) return std::nullopt;
    // New, or queued in a lane served later and now asked for by an earlier one: it moves up.
    name.lane = lane;
    queued(lane).push_back(key);
    // A worker between two names takes it; else a new one, up to the most.
    const std::size_t busyAll = std::accumulate(busy_.begin(), busy_.end(), std::size_t{0});
    if (workers_ >= kMostWorkers || workers_ - busyAll >= takeable()) return std::nullopt;
    try {
        std::thread([this] { work(); }).detach();
        ++workers_;
    } catch (const std::system_error&) {
        // No thread to be had now: the name waits for a worker already running, if any, or for
        // the next name's; its transfer's time-outs bound the wait.
    }
    return std::nullopt;
}

void ResolverQueue::forgetKeptAnswers() {
    std::lock_guard lock(mutex_);
    kept_.forgetAll();
}

bool ResolverQueue::roomFor(Lane lane) const {
    if (lane == Lane::deployment) return true;
    const bool remoteRoom = busy(Lane::bid) + busy(Lane::remoteNamed) < kMostBidAndRemoteNamedWorkers;
    return remoteRoom && (lane == Lane::bid || busy(Lane::remoteNamed) < kMostRemoteNamedWorkers);
}

std::size_t ResolverQueue::takeable() const {
    const std::size_t remoteRoom = roomUnder(kMostBidAndRemoteNamedWorkers, busy(Lane::bid) + busy(Lane::remoteNamed));
    const std::size_t bids = std::min(queued(Lane::bid).size(), remoteRoom);
    const std::size_t others = std::min({queued(Lane::remoteNamed).size(), remoteRoom - bids,
                                         roomUnder(kMostRemoteNamedWorkers, busy(Lane::remoteNamed))});
    return queued(Lane::deployment).size() + bids + others;
}

std::optional<std::string> ResolverQueue::takeNextFrom(Lane lane) {
    auto& queue = queued(lane);
    while (!queue.empty()) {
        std::string key = std::move(queue.front());
        queue.pop_front();
        const auto found = names_.find(key);
        // Moved to an earlier lane, or already taken from there.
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
    return std::nullopt;
}

std::optional<ResolverQueue::Taken> ResolverQueue::takeNext() {
    for (const Lane lane : kLanesInOrder) {
        if (!roomFor(lane)) continue;
        if (auto name = takeNextFrom(lane)) return Taken{std::move(*name), lane};
    }
    return std::nullopt;
}

void ResolverQueue::work() {
    std::optional<Taken> resolved;  // the name this worker just resolved, if any
    ResolvedHost answer;
    while (true) {
        std::vector<Waiter> waiters;
        std::optional<Taken> next;
        {
            std::lock_guard lock(mutex_);
            if (resolved) {
                --busy(resolved->lane);
                const auto found = names_.find(resolved->name);
                waiters = std::move(found->second.waiters);
                names_.erase(found);
                kept_.keep(resolved->name, answer, KeptHostAnswers::Clock::now());
            }
            next = takeNext();
            if (next) {
                ++busy(next->lane);
            } else {
                --workers_;
            }
        }
        // Outside the lock: an answer may be handed to whoever asked while this one resolves.
        for (auto& waiter : waiters) {
            if (!waiter.ticket.expired()) waiter.done(answer);
        }
        if (!next) return;
        resolved = std::move(next);
        answer = resolveHost(resolved->name);
    }
}

}  // namespace qor::platform::net
