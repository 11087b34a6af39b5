/*
 * Keeps the shared application's lifecycle state, refresh status and background tasks behind one
 * mutex, and delivers lifecycle notifications on the main thread through postOnMain. postOnMain
 * records the new state before posting, so observers read it. URL opening consults the host's
 * can-open policy and opener, both held in HostHooks and run with no lock held. Every URL that
 * opens is also reported to the openedURLs observers. Expiry copies the handlers out under the
 * lock and runs them after releasing it.
 */
#include "Platform/UIKit/UIApplication.h"

#include "Platform/Support/ASCIIText.h"

#include <algorithm>
#include <cctype>

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Thread.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/UIKitObservation.h"

namespace qor::platform {

constinit ObserverHook<URL> observation::openedURLs;

namespace {

bool mainBundleIsAppExtension() {
    const std::string path = Bundle::main()->bundlePath();
    const std::string suffix = ".appex";
    // Trailing slashes are dropped, keeping at least one character, so a path ending ".appex/"
    // still counts.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return trimmed.size() >= suffix.size() &&
           trimmed.compare(trimmed.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void onMainThread(std::function<void()> work) {
    // On the main thread the work runs at once, before this returns; elsewhere it is queued and
    // runs later.
    if (Thread::isMainThread()) {
        work();
    } else {
        DispatchQueue::main()->async(std::move(work));
    }
}

}  // namespace

std::shared_ptr<UIApplication> UIApplication::shared() {
    // The instance exists even inside an app extension; only this call hides it, checking the
    // bundle again on every call.
    static const auto* application = new std::shared_ptr<UIApplication>(std::make_shared<UIApplication>());
    if (mainBundleIsAppExtension()) return nullptr;
    return *application;
}

UIApplicationState UIApplication::applicationState() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

UIBackgroundRefreshStatus UIApplication::backgroundRefreshStatus() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return refreshStatus_;
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTask(std::optional<std::string> name,
                                                              std::function<void()> expirationHandler) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Each task takes the next counter value; ending a task does not give its identifier back.
    const auto identifier = nextTask_++;
    tasks_[identifier] = BackgroundTask{std::move(name), std::move(expirationHandler)};
    return identifier;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier identifier) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Ending an unknown or already ended identifier does nothing.
    tasks_.erase(identifier);
}

bool UIApplication::canOpenURL(const URL& url) const {
    // A host policy, when set, decides alone: the http/https rule and the opener's schemes are not
    // consulted.
    if (const auto policy = canOpenPolicy_.current()) return (*policy)(url);
    const auto scheme = url.scheme();
    if (!scheme) return false;
    const std::string lower = lowercasedASCII(*scheme);
    if (lower == "http" || lower == "https") return true;
    const auto opener = opener_.current();
    // Schemes were lowercased in setURLOpener, so "MyApp" stored as "myapp" matches a URL whose
    // scheme is "MYAPP".
    return opener && std::find(opener->schemes.begin(), opener->schemes.end(), lower) != opener->schemes.end();
}

bool UIApplication::openURL(const URL& url) {
    if (!canOpenURL(url)) return false;
    const auto opener = opener_.current();
    // Observers hear of the URL before the opener runs, and the URL counts as opened even when no
    // opener function is installed.
    observation::openedURLs.notify(url);
    if (opener && opener->open) opener->open(url);
    return true;
}

void UIApplication::open(const URL& url, std::function<void(bool)> completionHandler) {
    const bool opened = openURL(url);
    if (completionHandler) {
        // Queued even when already on the main thread, so the handler never runs inside open
        // itself.
        DispatchQueue::main()->async(
            [completionHandler = std::move(completionHandler), opened] { completionHandler(opened); });
    }
}

// The replaced closure goes with what `exchange` gives back, at the end of the statement, with no
// lock held.
void UIApplication::setCanOpenURLPolicy(std::function<bool(const URL&)> policy) {
    canOpenPolicy_.exchange(std::move(policy));
}

void UIApplication::setURLOpener(std::function<void(const URL&)> opener, std::vector<std::string> schemes) {
    for (auto& scheme : schemes) {
        scheme = lowercasedASCII(scheme);
    }
    opener_.exchange(Opener{std::move(opener), std::move(schemes)});
}

void UIApplication::postOnMain(std::optional<UIApplicationState> state, std::vector<const char*> names,
                               std::optional<AnyDictionary> userInfo) {
    auto self = shared_from_this();
    // The captured shared pointer keeps the application alive until the queued work has run.
    onMainThread([self, state, names = std::move(names), userInfo = std::move(userInfo)] {
        if (state) {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->state_ = *state;
        }
        const auto center = NotificationCenter::defaultCenter();
        for (std::size_t index = 0; index < names.size(); ++index) {
            // Only the first notification of a sequence carries the user info (the launch options).
            center->post(names[index], self, index == 0 ? userInfo : std::nullopt);
        }
    });
}

void UIApplication::postLaunch(std::optional<UIApplicationLaunchOptions> options) {
    postOnMain(std::nullopt, {UIApplicationNotification::didFinishLaunching}, std::move(options));
    // Two separate steps: only the launch notification carries the options, and the state turns
    // active only with the second.
    postOnMain(UIApplicationState::active, {UIApplicationNotification::didBecomeActive});
}

void UIApplication::postEnterBackground() {
    // The state passes through inactive before background, each set just before its own
    // notification.
    postOnMain(UIApplicationState::inactive, {UIApplicationNotification::willResignActive});
    postOnMain(UIApplicationState::background, {UIApplicationNotification::didEnterBackground});
}

void UIApplication::postEnterForeground() {
    postOnMain(UIApplicationState::inactive, {UIApplicationNotification::willEnterForeground});
    postOnMain(UIApplicationState::active, {UIApplicationNotification::didBecomeActive});
}

void UIApplication::postWillResignActive() {
    postOnMain(UIApplicationState::inactive, {UIApplicationNotification::willResignActive});
}

void UIApplication::postDidBecomeActive() {
    postOnMain(UIApplicationState::active, {UIApplicationNotification::didBecomeActive});
}

void UIApplication::postMemoryWarning() {
    postOnMain(std::nullopt, {UIApplicationNotification::didReceiveMemoryWarning});
}

void UIApplication::postWillTerminate() { postOnMain(std::nullopt, {UIApplicationNotification::willTerminate}); }

void UIApplication::postSignificantTimeChange() {
    postOnMain(std::nullopt, {UIApplicationNotification::significantTimeChange});
}

void UIApplication::setBackgroundRefreshStatus(UIBackgroundRefreshStatus status) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        refreshStatus_ = status;
    }
    postOnMain(std::nullopt, {UIApplicationNotification::backgroundRefreshStatusDidChange});
}

void UIApplication::expireBackgroundTasks() {
    auto self = shared_from_this();
    onMainThread([self] {
        std::vector<std::function<void()>> handlers;
        {
            // Copies, not references: a handler that ends its task erases the entry, while its
            // copy stays valid until it returns.
            std::lock_guard<std::mutex> guard(self->mutex_);
            for (const auto& [identifier, task] : self->tasks_) {
                if (task.expirationHandler) handlers.push_back(task.expirationHandler);
            }
        }
        // Outside the lock: a handler ends its own task.
        for (const auto& handler : handlers) handler();
    });
}

std::vector<UIBackgroundTaskIdentifier> UIApplication::backgroundTasks() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<UIBackgroundTaskIdentifier> identifiers;
    for (const auto& entry : tasks_) identifiers.push_back(entry.first);
    return identifiers;
}

std::optional<std::string> UIApplication::backgroundTaskName(UIBackgroundTaskIdentifier identifier) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = tasks_.find(identifier);
    if (found == tasks_.end()) return std::nullopt;
    // A task begun with no name also answers nullopt, the same as an unknown identifier.
    return found->second.name;
}

}  // namespace qor::platform
