/*
 * Listens for the application's lifecycle notifications and forwards each one to every lifecycle
 * adopter among its Analytics plugins. make registers one observer per notification name and keeps
 * the returned tokens, which the destructor removes. Each observer holds the monitor only weakly,
 * so a notification posted after the monitor is gone does nothing. notificationResponse picks the
 * callback by name and applies it to each plugin through the owning Analytics.
 */
#include "Analytics/Plugins/iOSLifecycleMonitor.h"

#include "Analytics/Analytics.h"
#include "Analytics/Plugins/iOSLifecycle.h"
#include "Core/PlatformFacts.h"

namespace qor {

namespace notification = platform::UIApplicationNotification;

std::shared_ptr<platform::UIApplication> sharedApplication() {
    // An app extension has no shared application, so the lifecycle callbacks then receive a null
    // application.
    if (isAppExtension()) return nullptr;
    return platform::UIApplication::shared();
}

const std::vector<std::string>& iOSLifecycleMonitor::appNotifications() {
    // Allocated once and never destroyed, so the list stays valid for observers running until the
    // process ends.
    static const auto* names = new std::vector<std::string>{
        notification::didEnterBackground,
        notification::willEnterForeground,
        notification::didFinishLaunching,
        notification::didBecomeActive,
        notification::willResignActive,
        notification::didReceiveMemoryWarning,
        notification::willTerminate,
        notification::significantTimeChange,
        notification::backgroundRefreshStatusDidChange,
    };
    return *names;
}

iOSLifecycleMonitor::iOSLifecycleMonitor(platform::ConstructionKey<iOSLifecycleMonitor>)
    : application_(sharedApplication()) {}

std::shared_ptr<iOSLifecycleMonitor> iOSLifecycleMonitor::make() {
    auto monitor = std::make_shared<iOSLifecycleMonitor>(platform::ConstructionKey<iOSLifecycleMonitor>{});
    const auto center = platform::NotificationCenter::defaultCenter();
    // A weak reference keeps the observer closures from holding the monitor alive.
    std::weak_ptr<iOSLifecycleMonitor> weak = monitor;
    for (const auto& name : appNotifications()) {
        monitor->observers_.push_back(
            center->addObserver(name, monitor->application_, nullptr, [weak](const platform::Notification& posted) {
                if (auto alive = weak.lock()) alive->notificationResponse(posted);
            }));
    }
    return monitor;
}

iOSLifecycleMonitor::~iOSLifecycleMonitor() {
    const auto center = platform::NotificationCenter::defaultCenter();
    // Removing every observer stops the center from calling into a destroyed monitor.
    for (const auto& observer : observers_) center->removeObserver(observer);
}

void iOSLifecycleMonitor::notificationResponse(const platform::Notification& posted) {
    using Callback = std::function<void(iOSLifecycle&)>;
    const auto application = application_;
    Callback callback;
    const std::string& name = posted.name;
    if (name == notification::didEnterBackground) {
        callback = [&](iOSLifecycle& p) { p.applicationDidEnterBackground(application); };
    } else if (name == notification::willEnterForeground) {
        callback = [&](iOSLifecycle& p) { p.applicationWillEnterForeground(application); };
    } else if (name == notification::didFinishLaunching) {
        // The launch options come from the notification's user info and are copied into the
        // closure, unlike the reference captures used for the other names.
        const iOSLifecycle::LaunchOptions options = posted.userInfo;
        callback = [application, options](iOSLifecycle& p) { p.applicationDidFinishLaunching(application, options); };
    } else if (name == notification::didBecomeActive) {
        callback = [&](iOSLifecycle& p) { p.applicationDidBecomeActive(application); };
    } else if (name == notification::willResignActive) {
        callback = [&](iOSLifecycle& p) { p.applicationWillResignActive(application); };
    } else if (name == notification::didReceiveMemoryWarning) {
        callback = [&](iOSLifecycle& p) { p.applicationDidReceiveMemoryWarning(application); };
    } else if (name == notification::willTerminate) {
        callback = [&](iOSLifecycle& p) { p.applicationWillTerminate(application); };
    } else if (name == notification::significantTimeChange) {
        callback = [&](iOSLifecycle& p) { p.applicationSignificantTimeChange(application); };
    } else if (name == notification::backgroundRefreshStatusDidChange) {
        // The status is read from the application as it is now; an app extension has none.
        const auto current = sharedApplication();
        // Inside an app extension there is no application to read a status from, so this
        // notification is dropped.
        if (!current) return;
        const auto status = current->backgroundRefreshStatus();
        callback = [current, status](iOSLifecycle& p) { p.applicationBackgroundRefreshDidChange(current, status); };
    } else {
        // A name outside the observed list reaches no plugin.
        return;
    }
    const auto owner = analytics();
    // Without an owning Analytics there are no plugins to notify.
    if (!owner) return;
    owner->apply([&callback](const std::shared_ptr<Plugin>& plugin) {
        // Only plugins that also derive from iOSLifecycle get the callback; all others are passed
        // over.
        if (auto* adopter = dynamic_cast<iOSLifecycle*>(plugin.get())) callback(*adopter);
    });
}

}  // namespace qor
