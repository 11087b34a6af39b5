/*
 * Holds events back on a serial queue until the System state reports running, then replays them
 * through the analytics object. The running flag is checked first without the queue, and again on
 * it before an event is held. A replay runs on the same queue, so an event cannot be held while
 * the backlog is being handed on.
 */
#include "Analytics/Timeline/StartupQueue.h"

#include "Analytics/Analytics.h"

namespace qor {

StartupQueue::StartupQueue(PluginType type)
    : type_(type), syncQueue_(platform::DispatchQueue::serial("startupQueue.qor.io")) {}

void StartupQueue::configure(const std::shared_ptr<Analytics>& analytics) {
    Plugin::configure(analytics);
    if (!analytics) return;
    std::weak_ptr<StartupQueue> weak = weak_from_this();
    // A plugin not owned by a `shared_ptr` cannot be held weakly, so it makes no subscription and
    // learns no running state.
    if (weak.expired()) return;
    analytics->store()->subscribe<System>(std::weak_ptr<Subscriber>(shared_from_this()), false,
                                          platform::DispatchQueue::main(), [weak](const System& state) {
                                              if (auto self = weak.lock()) self->systemStateDidChange(state);
                                          });
}

std::optional<AnyRawEvent> StartupQueue::execute(AnyRawEvent event) {
    // Fast path once running: no queue hop for each event.
    if (running()) return event;
    bool held = false;
    syncQueue_->sync([&] {
        // Read again here: a replay that has just finished switched the flag, and the event
        // would otherwise wait for the next running notification.
        if (running()) return;
        holdEvent(std::move(event));
        held = true;
    });
    if (held) return std::nullopt;
    return event;
}

void StartupQueue::holdEvent(AnyRawEvent event) {
    // At the cap, the oldest event is dropped: the 1001st held event erases the first one.
    if (queuedEvents_.size() >= maxQueuedEvents) queuedEvents_.erase(queuedEvents_.begin());
    queuedEvents_.push_back(std::move(event));
}

void StartupQueue::systemStateDidChange(const System& state) {
    setRunning(state.running);
    // The flag is set before the replay, so events arriving meanwhile pass straight through, while
    // held ones are handed on in their order.
    if (state.running) syncQueue_->sync([this] { replayHeldEvents(); });
}

void StartupQueue::replayHeldEvents() {
    const auto snapshot = queuedEvents_;
    for (const auto& event : snapshot) {
        // Replayed events meet this plugin with the flag already on and pass.
        if (auto owner = analytics()) owner->process(event);
    }
    // The backlog is cleared only after every held event has been handed to `process`.
    queuedEvents_.clear();
}

std::size_t StartupQueue::queuedEventCount() const {
    std::size_t count = 0;
    // The count is read on the queue, so it waits for any hold or replay under way.
    syncQueue_->sync([&] { count = queuedEvents_.size(); });
    return count;
}

}  // namespace qor
