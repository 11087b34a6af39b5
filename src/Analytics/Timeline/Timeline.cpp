/*
 * Gives each plugin type its own mediator. A timeline runs one stage at a time, adds each plugin
 * to the mediator of the type it reports, and removes a plugin from every stage. It also finds
 * destinations by key and visits every plugin, including those nested in destinations.
 */
#include "Analytics/Timeline.h"

namespace qor {

Timeline::Timeline() {
    // Every slot gets a mediator, so `mediator(type)` always has one to return.
    for (auto& mediator : mediators_) mediator = std::make_shared<Mediator>();
}

std::optional<AnyRawEvent> Timeline::runStage(PluginType type, std::optional<AnyRawEvent> event) const {
    // An empty input stays empty, which lets chained stage calls stop after the first drop.
    if (!event) return std::nullopt;
    const Mediator& stage = mediator(type);
    // An empty stage hands the event back without taking a snapshot.
    if (stage.empty()) return event;
    return stage.run(std::move(*event));
}

void Timeline::add(const std::shared_ptr<Plugin>& plugin) {
    if (!plugin) return;
    mediator(plugin->type()).add(plugin);
}

void Timeline::remove(const std::shared_ptr<Plugin>& plugin) {
    if (!plugin) return;
    for (auto type : allPluginTypes) {
        const std::size_t removed = mediator(type).removeAll(plugin);
        // `shutdown` is called once for each removed entry, so a plugin registered twice is shut
        // down twice.
        for (std::size_t index = 0; index < removed; ++index) plugin->shutdown();
    }
}

std::shared_ptr<DestinationPlugin> Timeline::find(const std::string& key) const {
    for (const auto& plugin : mediator(PluginType::destination).plugins()) {
        auto destination = std::dynamic_pointer_cast<DestinationPlugin>(plugin);
        // The first destination in stage order with an equal key wins; `nullptr` if none matches.
        if (destination && destination->key() == key) return destination;
    }
    return nullptr;
}

void Timeline::apply(const std::function<void(const std::shared_ptr<Plugin>&)>& closure) const {
    for (auto type : allPluginTypes) {
        for (const auto& plugin : mediator(type).plugins()) {
            closure(plugin);
            // Nested destinations are walked after being visited themselves, so the closure
            // reaches plugins at any depth.
            if (auto destination = std::dynamic_pointer_cast<DestinationPlugin>(plugin)) destination->apply(closure);
        }
    }
}

}  // namespace qor
