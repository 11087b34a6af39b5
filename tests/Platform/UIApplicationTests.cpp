/*
 * Tests the shared application object: lifecycle notifications reach observers on the main thread
 * along with the state they report, background tasks end or expire, and URL opening follows an
 * opener's declared schemes or a replaceable policy. They also check that the host API forwards
 * each call to the application, the bundle and the device. NotificationLog subscribes to every
 * application notification for its own lifetime; a post from another thread shows up only after
 * the main run loop is pumped. All tests share one application instance, so some first clear what
 * an earlier test may have installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "Platform/Dispatch/Thread.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/Host.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIDevice.h"
#include "testing/MainLoopPump.h"
#include "testing/UIProbes.h"

namespace qor::platform {
namespace {

// Records the application's notifications with the thread they arrived on.
class NotificationLog {
public:
    // Registers one observer per application notification and keeps each handle, so the destructor
    // can remove them all before the callbacks' captured `this` dies.
    NotificationLog() {
        for (const char* name :
             {UIApplicationNotification::didFinishLaunching, UIApplicationNotification::didBecomeActive,
              UIApplicationNotification::willResignActive, UIApplicationNotification::didEnterBackground,
              UIApplicationNotification::willEnterForeground, UIApplicationNotification::didReceiveMemoryWarning,
              UIApplicationNotification::willTerminate, UIApplicationNotification::significantTimeChange,
              UIApplicationNotification::backgroundRefreshStatusDidChange}) {
            observers_.push_back(NotificationCenter::defaultCenter()->addObserver(
                name, UIApplication::shared(), nullptr, [this](const Notification& posted) {
                    // The callback runs on whichever thread delivers the notification, so every
                    // member is guarded.
                    std::lock_guard<std::mutex> guard(mutex_);
                    entries_.push_back(posted);
                    // Latches: a single delivery off the main thread leaves this false for good.
                    onMain_ = onMain_ && Thread::isMainThread();
                    // Read inside the callback, so the state is the one current at delivery, e.g.
                    // active for didBecomeActive.
                    states_.push_back(UIApplication::shared()->applicationState());
                }));
        }
    }
    ~NotificationLog() {
        for (const auto& observer : observers_) NotificationCenter::defaultCenter()->removeObserver(observer);
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> result;
        for (const auto& entry : entries_) result.push_back(entry.name);
        return result;
    }
    std::vector<Notification> entries() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }
    std::vector<UIApplicationState> states() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return states_;
    }
    bool allOnMain() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return onMain_;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Notification> entries_;
    std::vector<UIApplicationState> states_;
    bool onMain_ = true;
    std::vector<std::shared_ptr<NotificationCenter::Observer>> observers_;
};

TEST(UIApplication, LifecycleNotificationsArePostedOnTheMainThreadWithTheirStates) {
    NotificationLog log;
    const auto application = UIApplication::shared();
    // Launch is posted from another thread; the join only proves the post returned, not that
    // anything was delivered.
    std::thread host([&] { application->postLaunch(AnyDictionary{{UIApplicationLaunchOptionsKey::url, "qor://x"}}); });
    host.join();
    EXPECT_TRUE(log.names().empty());  // waiting for the main run loop
    // Launch yields two notifications, didFinishLaunching then didBecomeActive.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log.names().size() == 2; }));

    // Posted from this thread, these are checked right away with no pump; each yields two
    // notifications, giving six in all.
    application->postEnterBackground();
    application->postEnterForeground();
    EXPECT_EQ(log.names(),
              (std::vector<std::string>{
                  UIApplicationNotification::didFinishLaunching, UIApplicationNotification::didBecomeActive,
                  UIApplicationNotification::willResignActive, UIApplicationNotification::didEnterBackground,
                  UIApplicationNotification::willEnterForeground, UIApplicationNotification::didBecomeActive}));
    // Index 1 is the didBecomeActive after launch, index 3 the didEnterBackground.
    EXPECT_EQ(log.states()[1], UIApplicationState::active);
    EXPECT_EQ(log.states()[3], UIApplicationState::background);
    EXPECT_EQ(application->applicationState(), UIApplicationState::active);
    EXPECT_TRUE(log.allOnMain());
    const auto entries = log.entries();
    EXPECT_EQ(entries[0].userInfo->at(UIApplicationLaunchOptionsKey::url), Any("qor://x"));
    // Only the launch notification carries the launch options as userInfo.
    EXPECT_FALSE(entries[1].userInfo.has_value());
    EXPECT_EQ(entries[0].object.get(), application.get());
}

TEST(UIApplication, BackgroundTasksLastUntilEndedOrExpired) {
    const auto application = UIApplication::shared();
    int expired = 0;
    UIBackgroundTaskIdentifier first = UIBackgroundTaskInvalid;
    // The handler captures `first` by reference, so it sees the identifier assigned once this call
    // returns.
    first = application->beginBackgroundTask("upload", [&] {
        ++expired;
        application->endBackgroundTask(first);
    });
    const auto second = application->beginBackgroundTask([] {});
    EXPECT_NE(first, UIBackgroundTaskInvalid);
    EXPECT_NE(first, second);
    EXPECT_EQ(application->backgroundTaskName(first), "upload");
    application->endBackgroundTask(second);
    application->endBackgroundTask(second);  // twice is harmless

    // Only `first` is still live here, so exactly one handler runs; it ends its own task, which
    // leaves the list empty.
    application->expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
    EXPECT_TRUE(application->backgroundTasks().empty());
}

TEST(UIApplication, RefreshStatusChangesAreAnnounced) {
    NotificationLog log;
    const auto application = UIApplication::shared();
    EXPECT_EQ(application->backgroundRefreshStatus(), UIBackgroundRefreshStatus::available);
    application->setBackgroundRefreshStatus(UIBackgroundRefreshStatus::restricted);
    EXPECT_EQ(application->backgroundRefreshStatus(), UIBackgroundRefreshStatus::restricted);
    // Exactly one notification is posted for the change, and nothing else.
    EXPECT_EQ(log.names(), std::vector<std::string>{UIApplicationNotification::backgroundRefreshStatusDidChange});
}

TEST(UIApplication, OpensWebLinksAndDeclaredSchemesOnly) {
    const auto application = UIApplication::shared();
    std::vector<std::string> opened;
    // Only "qor" is declared; web links open without being declared.
    application->setURLOpener([&](const URL& url) { opened.push_back(url.absoluteString()); }, {"qor"});
    EXPECT_TRUE(application->openURL(*URL::make("https://example.test/a")));
    // Scheme matching ignores case, so "QOR" counts as the declared "qor".
    EXPECT_TRUE(application->openURL(*URL::make("QOR://deep")));
    EXPECT_FALSE(application->canOpenURL(*URL::make("mailto:x@example.test")));
    // Refused before the opener is called, which keeps the count at 2.
    EXPECT_FALSE(application->openURL(*URL::make("mailto:x@example.test")));
    EXPECT_EQ(opened.size(), 2u);
}

TEST(UIApplication, AHostPolicyDecidesWhatOpensAndOpenedURLsAreRecorded) {
    const auto application = UIApplication::shared();
    // Clears the opener left by the previous test, so opens land in the testing record checked
    // below.
    application->setURLOpener({});
    qor::testing::clearOpenedURLs();
    // The policy looks only at the host: the undeclared myapp scheme passes because of its host,
    // and https is refused because of its host.
    application->setCanOpenURLPolicy([](const URL& url) { return url.host() == "ads.example.test"; });
    EXPECT_FALSE(application->canOpenURL(*URL::make("https://other.example.test/")));
    std::vector<bool> answers;
    // Answers come asynchronously, on the main thread, on a later turn of the run loop.
    application->open(*URL::make("myapp://ads.example.test/x"), [&](bool opened) {
        answers.push_back(opened);
        EXPECT_TRUE(Thread::isMainThread());
    });
    application->open(*URL::make("https://other.example.test/"), [&](bool opened) { answers.push_back(opened); });
    EXPECT_TRUE(answers.empty());  // answered on a later turn of the main run loop
    ASSERT_TRUE(testing::pumpMainUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    EXPECT_EQ(qor::testing::openedURLs(), (std::vector<URL>{*URL::make("myapp://ads.example.test/x")}));

    // An empty policy restores the scheme rule, so the https URL refused above can open again.
    application->setCanOpenURLPolicy({});  // back to the scheme rule
    EXPECT_TRUE(application->canOpenURL(*URL::make("https://other.example.test/")));
    qor::testing::clearOpenedURLs();
}

// A replaced opener or policy is let go of with no lock of the SDK's held: its last copy's clean-up
// may call back into the application, as a host's may. The call back runs on another thread and
// is waited for a bounded time, so that a regression fails instead of hanging.
TEST(UIApplication, AReplacedOpenerOrPolicyIsLetGoWithNoLockOfTheSDKsHeld) {
    const auto application = UIApplication::shared();
    // Asks the application from another thread when it goes; the answer is kept outside it.
    class CallsBackWhenGone {
    public:
        // Holds references to the loop's locals, which outlive the probe because it is destroyed
        // within the same iteration.
        CallsBackWhenGone(std::shared_ptr<UIApplication> application, std::future<bool>& asked, bool& answeredAtOnce)
            : application_(std::move(application)), asked_(asked), answeredAtOnce_(answeredAtOnce) {}
        CallsBackWhenGone(const CallsBackWhenGone&) = delete;
        CallsBackWhenGone& operator=(const CallsBackWhenGone&) = delete;
        ~CallsBackWhenGone() {
            // Asks from another thread, so a lock still held by the destroying thread would block
            // the question rather than recurse on this thread.
            asked_ = std::async(std::launch::async, [application = application_] {
                return application->canOpenURL(*URL::make("qor://x"));
            });
            answeredAtOnce_ = asked_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        }

    private:
        std::shared_ptr<UIApplication> application_;
        std::future<bool>& asked_;
        bool& answeredAtOnce_;
    };
    for (const bool replacingThePolicy : {false, true}) {
        std::future<bool> asked;
        bool answeredAtOnce = false;
        // After the reset below, the capture in the installed callable is the probe's last owner.
        auto probe = std::make_shared<CallsBackWhenGone>(application, asked, answeredAtOnce);
        if (replacingThePolicy) {
            application->setCanOpenURLPolicy([probe](const URL&) { return true; });
        } else {
            application->setURLOpener([probe](const URL&) {}, {"qor"});
        }
        probe.reset();
        // Clearing both releases whichever one was installed, so the probe's destructor runs
        // inside one of these calls.
        application->setCanOpenURLPolicy({});
        application->setURLOpener({});
        // Makes sure the asynchronous question has finished before `asked` and `answeredAtOnce` go
        // out of scope.
        asked.wait();
        EXPECT_TRUE(answeredAtOnce) << (replacingThePolicy ? "policy" : "opener");
    }
}

TEST(UIApplication, AnAppExtensionHasNoSharedApplication) {
    NotificationLog log;
    // Saved so the real bundle path can be restored after posing as an app extension.
    const auto path = Bundle::main()->bundlePath();
    host::setBundlePath("/apps/Share.appex");
    // A bundle path ending in .appex leaves no shared application.
    EXPECT_EQ(UIApplication::shared(), nullptr);
    // The host's calls have no application to act on, and say so.
    EXPECT_FALSE(host::postLaunch());
    EXPECT_FALSE(host::expireBackgroundTasks());
    EXPECT_FALSE(host::setURLOpener([](const URL&) {}));
    host::setBundlePath(path);
    EXPECT_NE(UIApplication::shared(), nullptr);
    // Nothing was posted while posing as the extension, nor by restoring the path.
    EXPECT_TRUE(log.names().empty());
}

// A host drives everything through its own API: each call must reach its own platform control.
TEST(UIApplication, TheHostAPIReachesTheApplicationTheBundleAndTheDevice) {
    namespace note = UIApplicationNotification;
    NotificationLog log;
    const auto application = UIApplication::shared();
    // The host's run loop is the very object the platform uses, not a copy.
    EXPECT_EQ(&host::mainRunLoop(), &RunLoop::main());
    EXPECT_TRUE(host::postLaunch(AnyDictionary{{UIApplicationLaunchOptionsKey::sourceApplication, "mail"}}));
    // Entering background yields willResignActive and didEnterBackground; entering foreground
    // yields willEnterForeground and didBecomeActive. With launch's two and the refresh change,
    // that makes the twelve names below.
    for (bool (*post)() :
         {host::postEnterBackground, host::postEnterForeground, host::postWillResignActive, host::postDidBecomeActive,
          host::postMemoryWarning, host::postWillTerminate, host::postSignificantTimeChange}) {
        EXPECT_TRUE(post());
    }
    EXPECT_TRUE(host::setBackgroundRefreshStatus(UIBackgroundRefreshStatus::denied));
    EXPECT_EQ(log.names(),
              (std::vector<std::string>{note::didFinishLaunching, note::didBecomeActive, note::willResignActive,
                                        note::didEnterBackground, note::willEnterForeground, note::didBecomeActive,
                                        note::willResignActive, note::didBecomeActive, note::didReceiveMemoryWarning,
                                        note::willTerminate, note::significantTimeChange,
                                        note::backgroundRefreshStatusDidChange}));
    EXPECT_EQ(log.entries()[0].userInfo->at(UIApplicationLaunchOptionsKey::sourceApplication), Any("mail"));
    EXPECT_EQ(application->backgroundRefreshStatus(), UIBackgroundRefreshStatus::denied);
    // Restores the default that the refresh-status test expects at its start.
    host::setBackgroundRefreshStatus(UIBackgroundRefreshStatus::available);
    bool expired = false;
    const auto task = application->beginBackgroundTask([&] { expired = true; });
    EXPECT_TRUE(host::expireBackgroundTasks());
    EXPECT_TRUE(expired);
    // The expiration handler did not end the task, so it is ended here.
    application->endBackgroundTask(task);

    std::vector<std::string> opened;
    EXPECT_TRUE(host::setURLOpener([&](const URL& url) { opened.push_back(url.absoluteString()); }, {"qor"}));
    EXPECT_TRUE(application->openURL(*URL::make("qor://deep")));
    // The policy overrides the declared schemes: qor is refused from now on, while the undeclared
    // tel opens.
    EXPECT_TRUE(host::setCanOpenURLPolicy([](const URL& url) { return url.scheme() == "tel"; }));
    EXPECT_FALSE(application->openURL(*URL::make("qor://deep")));
    EXPECT_TRUE(application->openURL(*URL::make("tel:123")));
    EXPECT_EQ(opened, (std::vector<std::string>{"qor://deep", "tel:123"}));
    host::setCanOpenURLPolicy({});
    host::setURLOpener({});

    host::setInfoDictionary(PlistDictionary{{"CFBundleIdentifier", "io.example.host"}});
    // A failed load throws and leaves the dictionary set above in place.
    EXPECT_THROW(host::loadInfoDictionary("/nonexistent/Info.plist"), std::runtime_error);
    EXPECT_EQ(Bundle::main()->bundleIdentifier(), "io.example.host");  // a failed load keeps what was set
    // The reset drops the injected dictionary, so the identifier no longer matches.
    host::resetInfoDictionary();
    EXPECT_NE(Bundle::main()->bundleIdentifier(), "io.example.host");

    // An in-place update changes only the model.
    host::updateDeviceProfile([](DeviceProfile& profile) { profile.model = "Handset"; });
    EXPECT_EQ(UIDevice::current()->model(), "Handset");
    // Copy, modify and set: the model changed above survives in the copy.
    auto profile = host::currentDeviceProfile();
    profile.systemVersion = "17.4";
    host::setDeviceProfile(profile);
    EXPECT_EQ(UIDevice::current()->systemVersion(), "17.4");
    EXPECT_EQ(UIDevice::current()->model(), "Handset");
    host::resetDeviceProfile();
    // A reset returns to the platform's own device profile.
    EXPECT_EQ(UIDevice::current()->model(), hostDeviceProfile().model);
}

}  // namespace
}  // namespace qor::platform
