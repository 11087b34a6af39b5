/*
 * Forwards a host's calls into the platform layer: the Info dictionary and bundle path go to the
 * main Bundle, lifecycle events and URL hooks go to the shared UIApplication, and device profile
 * and console writer calls go to their platform functions. Every call that needs the application
 * goes through withApplication. That helper returns false instead of acting when
 * UIApplication::shared() yields nothing, so the host learns the event was not delivered. The
 * remaining calls always forward and report nothing back.
 */
#include "Platform/Host/Host.h"

#include <memory>
#include <utility>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Support/Console.h"
#include "Platform/UIKit/UIApplication.h"

namespace qor::host {
namespace {

// Runs `action` on the shared application; false when there is none (inside an app extension).
template <class Action>
bool withApplication(Action&& action) {
    const auto application = platform::UIApplication::shared();
    // No application means the action is never invoked, so anything it would have moved out stays
    // with the caller's arguments and is destroyed when the forwarding function returns.
    if (!application) return false;
    // The action runs once, synchronously, before withApplication returns; this is what lets the
    // lambdas below capture their arguments by reference.
    std::forward<Action>(action)(*application);
    return true;
}

}  // namespace

platform::RunLoop& mainRunLoop() { return platform::RunLoop::main(); }

void setInfoDictionary(std::optional<platform::PlistDictionary> dictionary) {
    platform::Bundle::main()->setInfoDictionary(std::move(dictionary));
}

void loadInfoDictionary(const std::filesystem::path& plistFile) {
    platform::Bundle::main()->loadInfoDictionary(plistFile);
}

void resetInfoDictionary() { platform::Bundle::main()->resetInfoDictionary(); }

void setBundlePath(std::string path) { platform::Bundle::main()->setBundlePath(std::move(path)); }

bool postLaunch(std::optional<platform::UIApplicationLaunchOptions> options) {
    // Capturing by reference is enough because options is moved into postLaunch during this same
    // call; with no application it is simply dropped.
    return withApplication([&](platform::UIApplication& application) { application.postLaunch(std::move(options)); });
}

bool postEnterBackground() {
    return withApplication([](platform::UIApplication& application) { application.postEnterBackground(); });
}

bool postEnterForeground() {
    return withApplication([](platform::UIApplication& application) { application.postEnterForeground(); });
}

bool postWillResignActive() {
    return withApplication([](platform::UIApplication& application) { application.postWillResignActive(); });
}

bool postDidBecomeActive() {
    return withApplication([](platform::UIApplication& application) { application.postDidBecomeActive(); });
}

bool postMemoryWarning() {
    return withApplication([](platform::UIApplication& application) { application.postMemoryWarning(); });
}

bool postWillTerminate() {
    return withApplication([](platform::UIApplication& application) { application.postWillTerminate(); });
}

bool postSignificantTimeChange() {
    return withApplication([](platform::UIApplication& application) { application.postSignificantTimeChange(); });
}

bool setBackgroundRefreshStatus(platform::UIBackgroundRefreshStatus status) {
    // The status is captured by value since it is a plain enum copied into the lambda.
    return withApplication(
        [status](platform::UIApplication& application) { application.setBackgroundRefreshStatus(status); });
}

bool expireBackgroundTasks() {
    return withApplication([](platform::UIApplication& application) { application.expireBackgroundTasks(); });
}

// The opener and schemes are moved only when an application exists; otherwise the host's callback
// is released here on return.
bool setURLOpener(std::function<void(const platform::URL&)> opener, std::vector<std::string> schemes) {
    return withApplication(
        [&](platform::UIApplication& application) { application.setURLOpener(std::move(opener), std::move(schemes)); });
}

bool setCanOpenURLPolicy(std::function<bool(const platform::URL&)> policy) {
    return withApplication(
        [&](platform::UIApplication& application) { application.setCanOpenURLPolicy(std::move(policy)); });
}

platform::DeviceProfile currentDeviceProfile() { return platform::currentDeviceProfile(); }

void setDeviceProfile(platform::DeviceProfile profile) { platform::setDeviceProfile(std::move(profile)); }

void updateDeviceProfile(const std::function<void(platform::DeviceProfile&)>& change) {
    platform::updateDeviceProfile(change);
}

void resetDeviceProfile() { platform::resetDeviceProfile(); }

void setConsoleWriter(std::function<void(std::string_view line)> writer) {
    // The copy of the replaced writer it gives back is let go of here, on the host's thread.
    platform::setConsoleWriter(std::move(writer));
}

}  // namespace qor::host
