/*
 * Builds and adds the plugins an analytics instance gets at startup. installDeliveryPlugins runs
 * its additions only while no Context plugin is present. It first adds the QOR destination when
 * the configuration asks for it. It then adds the startup list: Context, the vendor system's
 * required plugins, and the lifecycle plugin when lifecycle tracking is on.
 */
#include "Analytics/StartupPlugins.h"

#include "Analytics/Analytics.h"
#include "Analytics/Plugins/Context.h"
#include "Analytics/Plugins/iOSLifecycleEvents.h"
#include "Analytics/Plugins/iOSVendorSystem.h"
#include "Analytics/Upload/QORDestination.h"
#include "Core/VendorSystem.h"

namespace qor {

std::optional<std::vector<std::shared_ptr<Plugin>>> startupPluginList(const Configuration::Values& values) {
    std::vector<std::shared_ptr<Plugin>> plugins;
    plugins.push_back(Context::make());
    // install() has to run before current(), so that current() hands back an iOSVendorSystem and
    // its required plugins.
    iOSVendorSystem::install();
    for (auto& plugin : VendorSystem::current()->requiredPlugins()) plugins.push_back(std::move(plugin));
    if (values.trackApplicationLifecycleEvents) plugins.push_back(std::make_shared<iOSLifecycleEvents>());
    if (plugins.empty()) return std::nullopt;
    return plugins;
}

void installDeliveryPlugins(Analytics& analytics) {
    // An existing Context plugin means this already ran, and returning here keeps every plugin
    // from being added twice.
    if (analytics.find<Context>()) return;
    // The instance must be owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    const auto self = analytics.shared_from_this();
    const auto values = analytics.configuration()->values();
    if (values.autoAddQORDestination) {
        // Its analytics reference is set first; adding it configures it (once: a second
        // configure would subscribe to the System state a second time).
        auto destination = QORDestination::make();
        destination->setAnalytics(self);
        analytics.add(destination);
    }
    if (auto plugins = startupPluginList(values)) {
        for (const auto& plugin : *plugins) analytics.add(plugin);
    }
}

}  // namespace qor
