/*
 * Supplies the iOS facts about the device, its screen, its user agent and its network link that
 * VendorSystem asks for, together with the plugins this platform needs. A factory registered when
 * the library loads makes an iOSVendorSystem on demand. Most answers come from the stored UIDevice
 * or from the shared device profile.
 */
#include "Analytics/Plugins/iOSVendorSystem.h"

#include "Analytics/Plugins/DeviceToken.h"
#include "Analytics/Plugins/iOSLifecycleMonitor.h"
#include "Platform/Support/SharedDeviceProfile.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIScreen.h"

namespace qor {

namespace {

std::shared_ptr<VendorSystem> makeCurrent() { return std::make_shared<iOSVendorSystem>(); }

// The library registers the platform's vendor system as soon as it is loaded, so the first
// read of VendorSystem::current() anywhere already gets it.
const bool registeredAtLoad = VendorSystem::registerFactory(makeCurrent);

}  // namespace

iOSVendorSystem::iOSVendorSystem(std::shared_ptr<platform::UIDevice> device) : device_(std::move(device)) {}

void iOSVendorSystem::install() {
    (void)registeredAtLoad;
    // Registers makeCurrent again by a direct call; naming registeredAtLoad only reads the flag
    // and changes nothing.
    VendorSystem::registerFactory(makeCurrent);
}

std::string iOSVendorSystem::model() const {
    const std::string machine = platform::sharedDeviceProfile()->hardwareModel;
    // An empty hardware model is reported as "unknown".
    return machine.empty() ? std::string("unknown") : machine;
}

std::string iOSVendorSystem::name() const { return device_->model(); }

std::optional<std::string> iOSVendorSystem::identifierForVendor() const { return device_->identifierForVendor(); }

std::string iOSVendorSystem::systemName() const { return device_->systemName(); }

std::string iOSVendorSystem::systemVersion() const { return device_->systemVersion(); }

ScreenSize iOSVendorSystem::screenSize() const {
    const auto screen = platform::UIScreen::main();
    const auto bounds = screen->bounds();
    // Width and height are the main screen's bounds in points, paired with its scale.
    return ScreenSize{bounds.size.width, bounds.size.height, screen->scale()};
}

std::optional<std::string> iOSVendorSystem::userAgent() const {
    // The headless web view's user agent is a fixed fact of the device profile, so reading it
    // needs no hop to the main thread.
    return platform::sharedDeviceProfile()->webViewUserAgent;
}

ConnectionStatus connectionStatus(std::optional<std::uint32_t> flags) {
    // No flags means the link could not be read. A link that is unreachable, or that needs a
    // connection first, counts as offline before the cellular bit is looked at. So reachable plus
    // WWAN gives cellular, and any other reachable link gives wifi.
    if (!flags) return ConnectionStatus::unknown;
    const bool reachable = (*flags & platform::kSCNetworkReachabilityFlagsReachable) != 0;
    const bool needsConnection = (*flags & platform::kSCNetworkReachabilityFlagsConnectionRequired) != 0;
    if (!reachable || needsConnection) return ConnectionStatus::offline;
    if ((*flags & platform::kSCNetworkReachabilityFlagsIsWWAN) != 0) return ConnectionStatus::cellular;
    return ConnectionStatus::wifi;
}

ConnectionStatus iOSVendorSystem::connection() const {
    // The zero address asks about the default route; if the reference cannot be made, the status
    // is unknown.
    const auto reachability = platform::SCNetworkReachability::createWithZeroAddress();
    if (!reachability) return ConnectionStatus::unknown;
    return connectionStatus(reachability->flags());
}

std::vector<std::shared_ptr<Plugin>> iOSVendorSystem::requiredPlugins() const {
    // Each call makes a new monitor with its own observers and a new token plugin.
    return {iOSLifecycleMonitor::make(), std::make_shared<DeviceToken>()};
}

}  // namespace qor
