/*
 * Checks iOSLifecycleEvents, which turns application launch, background and foreground
 * notifications into track events and stores the launched version and build in UserDefaults. It
 * also checks iOSLifecycleMonitor, which forwards UIApplication notifications to plugins adopting
 * iOSLifecycle. LifecycleTest starts an engine with the lifecycle-tracking and destination
 * switches chosen per test, then appends an after RecordingPlugin. Notifications are posted
 * through the shared UIApplication, and tracked() filters what the recorder saw down to track
 * events, in order. rememberLaunch must run before start so the launch handler finds a previous
 * version and build to compare with.
 */
#include <gtest/gtest.h>

#include "Analytics/DeliveryTestSupport.h"
#include "Analytics/Plugins/iOSLifecycleEvents.h"
#include "Analytics/Plugins/iOSLifecycleMonitor.h"
#include "Analytics/Upload/QORDestination.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UIKit/UIApplication.h"

namespace qor {
namespace {

using deliverytest::DeliveryEnvironment;
using enginetest::RecordingPlugin;
using platform::Any;
using platform::AnyDictionary;

class LifecycleTest : public ::testing::Test {
protected:
    // By default lifecycle tracking is on and there is no destination; one test turns the
    // destination on to watch what gets uploaded.
    std::shared_ptr<Analytics> start(bool trackLifecycle = true, bool destination = false) {
        auto analytics = environment.start([&](Configuration::Values& values) {
            values.trackApplicationLifecycleEvents = trackLifecycle;
            values.autoAddQORDestination = destination;
        });
        recorder = std::make_shared<RecordingPlugin>(PluginType::after);
        analytics->add(recorder);
        return analytics;
    }

    // Keeps only track events, in the order the recorder saw them.
    std::vector<TrackEvent> tracked() const {
        std::vector<TrackEvent> events;
        for (const auto& event : recorder->seen()) {
            if (const auto* track = std::get_if<TrackEvent>(&event)) events.push_back(*track);
        }
        return events;
    }

    // Precondition: the event has properties that form an object; "Application Backgrounded"
    // carries none, so it must not be passed here.
    static AnyDictionary properties(const TrackEvent& event) {
        return JSON::anyDictionary(*event.properties->object());
    }

    // Seeds the stored version and build, as if an earlier launch had run, under the same key
    // constants the plugin reads.
    static void rememberLaunch(const std::string& version, const std::string& build) {
        auto defaults = platform::UserDefaults::standard();
        defaults->set(platform::PlistValue(version), iOSLifecycleEvents::versionKey);
        defaults->set(platform::PlistValue(build), iOSLifecycleEvents::buildKey);
    }

    DeliveryEnvironment environment;
    std::shared_ptr<RecordingPlugin> recorder;
    // The shared instance; the last test expects the monitor to report this same object as its
    // application.
    std::shared_ptr<platform::UIApplication> application = platform::UIApplication::shared();
};

TEST_F(LifecycleTest, FirstLaunchIsAnInstallThenAnOpening) {
    auto analytics = start();
    // The launch options become the referring_application and url properties of the opening event.
    application->postLaunch(AnyDictionary{{platform::UIApplicationLaunchOptionsKey::sourceApplication, "com.mail"},
                                          {platform::UIApplicationLaunchOptionsKey::url, "qor://open/1"}});
    const auto events = tracked();
    // With no stored build, a launch yields an install followed by an opening, both carrying
    // version and build from the bundle info.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "Application Installed");
    EXPECT_EQ(properties(events[0]), (AnyDictionary{{"version", "1.2.3"}, {"build", "42"}}));
    EXPECT_EQ(events[1].event, "Application Opened Not Background");
    EXPECT_EQ(properties(events[1]), (AnyDictionary{{"from_background", false},
                                                    {"version", "1.2.3"},
                                                    {"build", "42"},
                                                    {"referring_application", "com.mail"},
                                                    {"url", "qor://open/1"}}));
    // The launch stores the current version and build for the next comparison.
    const auto defaults = platform::UserDefaults::standard();
    EXPECT_EQ(defaults->stringForKey("VersionKey"), "1.2.3");
    EXPECT_EQ(defaults->stringForKey("BuildKeyV2"), "42");
}

TEST_F(LifecycleTest, ANewBuildIsAnUpdateAndTheSameBuildOnlyAnOpening) {
    // A stored build of 41, against the bundle's 42, turns the first event into an update that
    // reports both the previous and the current values.
    rememberLaunch("1.2.2", "41");
    auto analytics = start();
    application->postLaunch();
    auto events = tracked();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "Application Updated");
    EXPECT_EQ(properties(events[0]),
              (AnyDictionary{
                  {"previous_version", "1.2.2"}, {"previous_build", "41"}, {"version", "1.2.3"}, {"build", "42"}}));
    // Without launch options, the referring application is an empty string rather than absent.
    EXPECT_EQ(properties(events[1]).at("referring_application"), Any(""));

    // The next launch handler run sees the build it stored.
    analytics->find<iOSLifecycleEvents>()->applicationDidFinishLaunching(application, std::nullopt);
    events = tracked();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].event, "Application Opened Not Background");
}

TEST_F(LifecycleTest, WithoutABuildNumberEveryLaunchIsAnInstall) {
    // App info without a build number, together with the stored build removed, leaves no build on
    // either side to compare.
    platform::Bundle::main()->setInfoDictionary(deliverytest::appInfo(std::nullopt));
    rememberLaunch("1.2.3", "42");
    platform::UserDefaults::standard()->removeObject("BuildKeyV2");
    auto analytics = start();
    application->postLaunch();
    auto events = tracked();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event, "Application Installed");
    // The missing build is reported as an empty string and nothing is stored under BuildKeyV2, so
    // a later launch again finds no stored build.
    EXPECT_EQ(properties(events[0]).at("build"), Any(""));
    EXPECT_FALSE(platform::UserDefaults::standard()->stringForKey("BuildKeyV2").has_value());
}

TEST_F(LifecycleTest, ForegroundAndBackgroundAreTracked) {
    auto analytics = start();
    application->postLaunch();
    application->postEnterBackground();
    application->postEnterForeground();
    const auto events = tracked();
    // The launch gives install and opening, then each transition adds one event.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].event, "Application Backgrounded");
    // The backgrounded event carries no properties at all.
    EXPECT_FALSE(events[2].properties.has_value());
    EXPECT_EQ(events[3].event, "Application Opened Background");
    EXPECT_EQ(properties(events[3]), (AnyDictionary{{"from_background", true}, {"version", "1.2.3"}, {"build", "42"}}));
}

TEST_F(LifecycleTest, BecomingActiveAfterAMissedLaunchRunsTheLaunchHandlerOnce) {
    auto analytics = start();
    // Becoming active without a launch notification runs the launch handler once, giving install
    // plus opening; the second activation adds nothing because didFinishLaunching is already true.
    application->postDidBecomeActive();
    application->postDidBecomeActive();
    const auto events = tracked();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "Application Installed");
    EXPECT_TRUE(analytics->find<iOSLifecycleEvents>()->didFinishLaunching());
}

TEST_F(LifecycleTest, SwitchedOffTrackingStillFlushesInTheBackground) {
    auto analytics = start(false, true);
    // With tracking switched off, start adds no lifecycle plugin.
    EXPECT_FALSE(analytics->find<iOSLifecycleEvents>());
    auto events = std::make_shared<iOSLifecycleEvents>();
    analytics->add(events);  // installed by hand, it still obeys the configuration
    analytics->track("Plain");
    application->postLaunch();
    // Entering the background makes the destination flush, so one post arrives holding only
    // "Plain"; no launch events exist because the hand-added plugin obeys the switch.
    application->postEnterBackground();
    ASSERT_TRUE(environment.collection().waitForPosts(1));
    EXPECT_EQ(deliverytest::eventNames(environment.collection().receivedBodies().front()),
              std::vector<std::string>{"Plain"});
    EXPECT_EQ(tracked().size(), 1u);
}

TEST_F(LifecycleTest, TheMonitorHandsEveryNotificationToTheAdopters) {
    // Adopts iOSLifecycle and records one tag per forwarded call, so the order of forwarding can
    // be checked; the resign tag becomes "?" if the application handed in is empty.
    struct Adopter : PlatformPlugin, iOSLifecycle {
        PluginType type() const override { return PluginType::enrichment; }
        void applicationWillResignActive(const Application& app) override { seen.push_back(app ? "resign" : "?"); }
        void applicationDidReceiveMemoryWarning(const Application&) override { seen.push_back("memory"); }
        void applicationWillTerminate(const Application&) override { seen.push_back("terminate"); }
        void applicationSignificantTimeChange(const Application&) override { seen.push_back("time"); }
        void applicationBackgroundRefreshDidChange(const Application&,
                                                   platform::UIBackgroundRefreshStatus status) override {
            seen.push_back(status == platform::UIBackgroundRefreshStatus::denied ? "denied" : "refresh");
        }
        std::vector<std::string> seen;
    };
    auto analytics = start(false);
    auto adopter = std::make_shared<Adopter>();
    analytics->add(adopter);
    application->postWillResignActive();
    application->postMemoryWarning();
    application->postWillTerminate();
    application->postSignificantTimeChange();
    // Changing the refresh status reaches the adopter with the new status, recorded as "denied".
    application->setBackgroundRefreshStatus(platform::UIBackgroundRefreshStatus::denied);
    // Another sender's notifications are not the application's.
    platform::NotificationCenter::defaultCenter()->post(platform::UIApplicationNotification::willTerminate,
                                                        std::make_shared<int>(1));
    // The willTerminate posted with an int sender was not forwarded, so the list still ends at
    // "denied".
    EXPECT_EQ(adopter->seen, (std::vector<std::string>{"resign", "memory", "terminate", "time", "denied"}));
    EXPECT_EQ(analytics->find<iOSLifecycleMonitor>()->application(), application);
}

}  // namespace
}  // namespace qor
