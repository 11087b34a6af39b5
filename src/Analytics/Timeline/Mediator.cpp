/*
 * Keeps the plugins of one stage in a list that is copied on every change, and runs events through
 * it. A mutex guards only the swap of the list pointer, so readers take a snapshot and iterate
 * without the lock while `add` and `removeAll` publish a new list. Events pass from one plugin to
 * the next, destinations get their own copy, and a plugin that drops the event or changes its kind
 * ends the chain.
 */
#include "Analytics/Mediator.h"

#include "Analytics/Analytics.h"

#include <iterator>

namespace qor {

// Starts with an empty list, so `snapshot` never hands out null.
Mediator::Mediator() : entries_(std::make_shared<const List>()) {}

std::shared_ptr<const Mediator::List> Mediator::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
}

void Mediator::add(const std::shared_ptr<Plugin>& plugin) {
    if (!plugin) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Copy-on-write: a run already under way keeps its old snapshot, so a plugin added now
        // first sees the next event.
        auto next = std::make_shared<List>(*entries_);
        // The destination test is done once here, not on every event.
        next->push_back(Entry{plugin, dynamic_cast<DestinationPlugin*>(plugin.get()) != nullptr});
        entries_ = std::move(next);
        count_.store(entries_->size(), std::memory_order_release);
    }
    // The settings are read outside the lock: reading them waits for the store's queue.
    if (auto owner = plugin->analytics()) {
        // Only a plugin whose owner is alive and already has settings gets its initial update
        // here.
        if (auto settings = owner->settings()) plugin->update(*settings, UpdateType::initial);
    }
}

std::size_t Mediator::removeAll(const std::shared_ptr<Plugin>& plugin) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Every entry holding this same pointer is dropped, so a plugin added twice is removed twice
    // and the count says so.
    auto next = std::make_shared<List>();
    std::size_t removed = 0;
    for (const auto& entry : *entries_) {
        if (entry.plugin == plugin) {
            ++removed;
        } else {
            next->push_back(entry);
        }
    }
    // When nothing matched, the old list stays published and `count_` is not touched.
    if (removed > 0) {
        entries_ = std::move(next);
        count_.store(entries_->size(), std::memory_order_release);
    }
    return removed;
}

std::optional<AnyRawEvent> Mediator::run(AnyRawEvent event) const { return runEntries(std::move(event), true); }

void Mediator::runToEnd(AnyRawEvent event) const { runEntries(std::move(event), false); }

std::optional<AnyRawEvent> Mediator::runEntries(AnyRawEvent event, bool resultNeeded) const {
    const auto entries = snapshot();
    std::optional<AnyRawEvent> result(std::move(event));
    for (auto entry = entries->begin(); entry != entries->end(); ++entry) {
        // A plugin that returned nothing ends the chain, and the empty result is what the caller
        // gets back.
        if (!result) break;
        if (entry->isDestination) {
            // Only `runToEnd` takes this path, and only when a destination is the last entry.
            if (!resultNeeded && std::next(entry) == entries->end()) {
                // Nobody sees the event after the last destination: it may have it.
                entry->plugin->execute(std::move(*result));
                return std::nullopt;
            }
            // A destination works on its own copy; whatever it does, the next plugin sees
            // the same event.
            entry->plugin->execute(*result);
            continue;
        }
        // Kind is the variant index: if a plugin turns a track event (say index 1) into another
        // alternative (index 0), the result is reset and no later plugin sees it.
        const std::size_t kind = result->index();
        result = entry->plugin->execute(std::move(*result));
        if (result && result->index() != kind) result.reset();
    }
    return result;
}

std::vector<std::shared_ptr<Plugin>> Mediator::plugins() const {
    const auto entries = snapshot();
    std::vector<std::shared_ptr<Plugin>> result;
    result.reserve(entries->size());
    for (const auto& entry : *entries) result.push_back(entry.plugin);
    return result;
}

}  // namespace qor
