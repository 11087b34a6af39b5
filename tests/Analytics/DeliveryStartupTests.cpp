/*
 * Tests of the analytics side of start-up. They check which plugins each timeline stage holds
 * after start and how two configuration flags leave some out, the platform VendorSystem's device
 * facts and the plugins it requires, how reachability flags map to a connection status, and
 * encoding into dictionaries and batch-request parameters. The last tests cover the StartupQueue,
 * which holds events until the store's System state is running and then replays them.
 * DeliveryEnvironment supplies each started Analytics and the device profile.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "Analytics/DeliveryTestSupport.h"
#include "Analytics/Plugins/Context.h"
#include "Analytics/Plugins/DeviceToken.h"
#include "Analytics/Plugins/iOSLifecycleEvents.h"
#include "Analytics/Plugins/iOSLifecycleMonitor.h"
#include "Analytics/Plugins/iOSVendorSystem.h"
#include "Analytics/Timeline/StartupQueue.h"
#include "Analytics/Upload/PostBatchRequest.h"
#include "Analytics/Upload/QORDestination.h"
#include "Core/EncodeToDictionary.h"

namespace qor {
namespace {

using deliverytest::DeliveryEnvironment;
using enginetest::RecordingPlugin;
using platform::Any;
using platform::AnyDictionary;

// The concrete class names of one stage, in order.
std::vector<std::string> stage(const Analytics& analytics, PluginType type) {
    // Known plugin classes are named by dynamic_cast; any other class falls back to typeid's name,
    // which depends on the implementation.
    std::vector<std::string> names;
    for (const auto& plugin : analytics.timeline()->mediator(type).plugins()) {
        const Plugin& object = *plugin;
        if (dynamic_cast<const Context*>(&object))
            names.push_back("Context");
        else if (dynamic_cast<const DeviceToken*>(&object))
            names.push_back("DeviceToken");
        else if (dynamic_cast<const iOSLifecycleEvents*>(&object))
            names.push_back("iOSLifecycleEvents");
        else if (dynamic_cast<const iOSLifecycleMonitor*>(&object))
            names.push_back("iOSLifecycleMonitor");
        else if (dynamic_cast<const QORDestination*>(&object))
            names.push_back("QORDestination");
        else if (dynamic_cast<const QORLog*>(&object))
            names.push_back("QORLog");
        else
            names.push_back(typeid(object).name());
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(StartupInstallation, TheTimelineHoldsThePlatformPluginsInOrder) {
    DeliveryEnvironment environment;
    auto analytics = environment.start();
    // Context, DeviceToken and iOSLifecycleEvents must appear in the before stage in exactly this
    // order.
    EXPECT_EQ(stage(*analytics, PluginType::before), (Names{"Context", "DeviceToken", "iOSLifecycleEvents"}));
    EXPECT_TRUE(stage(*analytics, PluginType::enrichment).empty());
    EXPECT_EQ(stage(*analytics, PluginType::destination), Names{"QORDestination"});
    EXPECT_TRUE(stage(*analytics, PluginType::after).empty());
    EXPECT_EQ(stage(*analytics, PluginType::utility), (Names{"QORLog", "iOSLifecycleMonitor"}));

    // Installing again changes nothing.
    installDeliveryPlugins(*analytics);
    EXPECT_EQ(stage(*analytics, PluginType::before).size(), 3u);
    EXPECT_EQ(stage(*analytics, PluginType::destination).size(), 1u);
}

TEST(StartupInstallation, TheFlagsLeaveOutTheDestinationAndTheLifecycleEvents) {
    DeliveryEnvironment environment;
    // With both flags off, QORDestination and iOSLifecycleEvents are missing, while the utility
    // stage is unchanged.
    auto analytics = environment.start([](Configuration::Values& values) {
        values.autoAddQORDestination = false;
        values.trackApplicationLifecycleEvents = false;
    });
    EXPECT_EQ(stage(*analytics, PluginType::before), (Names{"Context", "DeviceToken"}));
    EXPECT_TRUE(stage(*analytics, PluginType::destination).empty());
    EXPECT_EQ(stage(*analytics, PluginType::utility), (Names{"QORLog", "iOSLifecycleMonitor"}));
}

TEST(VendorSystemFacts, ThePlatformsSystemAnswersFromTheDevice) {
    DeliveryEnvironment environment;
    const auto current = VendorSystem::current();
    // In this environment, current() gives the iOS system.
    ASSERT_TRUE(std::dynamic_pointer_cast<iOSVendorSystem>(current));
    EXPECT_EQ(current->manufacturer(), "Apple");
    EXPECT_EQ(current->type(), "ios");
    EXPECT_EQ(current->model(), "iPhone14,2");
    EXPECT_EQ(current->name(), "iPhone");
    EXPECT_EQ(current->screenSize(), (ScreenSize{375.0, 812.0, 3.0}));
    // The same object reads the live profile. An empty hardware model then reads as "unknown", a
    // missing user agent gives none, and unavailable reachability gives an unknown connection.
    platform::updateDeviceProfile([](platform::DeviceProfile& profile) {
        profile.hardwareModel.clear();
        profile.webViewUserAgent.reset();
        profile.reachability = platform::ReachabilityFacts::unavailable();
    });
    EXPECT_EQ(current->model(), "unknown");
    EXPECT_FALSE(current->userAgent().has_value());
    EXPECT_EQ(current->connection(), ConnectionStatus::unknown);

    const auto plugins = current->requiredPlugins();
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0]->type(), PluginType::utility);
    EXPECT_TRUE(std::dynamic_pointer_cast<iOSLifecycleMonitor>(plugins[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<DeviceToken>(plugins[1]));
    // Each call builds new plugin objects, so two reads never share one.
    EXPECT_NE(current->requiredPlugins()[1], plugins[1]);  // new objects at each read
}

TEST(VendorSystemFacts, ReachabilityFlagsGiveTheConnection) {
    using namespace platform;
    // No flags at all means unknown, while zero flags means offline.
    EXPECT_EQ(connectionStatus(std::nullopt), ConnectionStatus::unknown);
    EXPECT_EQ(connectionStatus(0), ConnectionStatus::offline);
    // Reachable but with a connection still required counts as offline; otherwise WWAN gives
    // cellular and direct gives wifi.
    EXPECT_EQ(connectionStatus(kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired),
              ConnectionStatus::offline);
    EXPECT_EQ(connectionStatus(kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN),
              ConnectionStatus::cellular);
    EXPECT_EQ(connectionStatus(kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsDirect),
              ConnectionStatus::wifi);
}

struct Unencodable {
    // NaN has no JSON number form, so encoding this type yields no dictionary.
    void encode(platform::KeyedEncodingContainer& container) const { container.encode("value", std::nan("")); }
};

TEST(EncodeToDictionary, OnlyAnObjectGivesADictionary) {
    // Only a JSON object gives a dictionary; arrays, scalars and null give none.
    EXPECT_EQ(encodeJSONToDictionary(JSON(JSON::Object{{"a", 1}, {"b", JSON::Array{true, nullptr}}})),
              (AnyDictionary{{"a", 1}, {"b", Any::Array{true, nullptr}}}));
    EXPECT_EQ(encodeJSONToDictionary(JSON(JSON::Object{})), AnyDictionary{});
    EXPECT_FALSE(encodeJSONToDictionary(JSON(JSON::Array{1, 2})).has_value());
    EXPECT_FALSE(encodeJSONToDictionary(JSON("text")).has_value());
    EXPECT_FALSE(encodeJSONToDictionary(JSON(3)).has_value());
    EXPECT_FALSE(encodeJSONToDictionary(JSON(true)).has_value());
    EXPECT_FALSE(encodeJSONToDictionary(JSON()).has_value());
    EXPECT_FALSE(encodeToDictionary(Unencodable{}).has_value());
}

TEST(EncodeToDictionary, ABatchEnvelopeBecomesTheParametersOfItsPost) {
    struct Envelope {
        std::string writeKey;
        void encode(platform::KeyedEncodingContainer& container) const {
            container.encode("writeKey", writeKey);
            container.encode("typeSDK", std::string("adnetwork"));
        }
    };
    // A request for a batch file carries no parameters.
    EXPECT_FALSE(PostBatchRequest::forBatchFile().parameters().has_value());
    const auto carrying = PostBatchRequest::carrying(Envelope{"key"});
    // The envelope's encoded fields become the POST's parameters, with an empty path.
    EXPECT_EQ(carrying.parameters(), (AnyDictionary{{"writeKey", "key"}, {"typeSDK", "adnetwork"}}));
    EXPECT_EQ(carrying.method(), HTTPMethod::post);
    EXPECT_EQ(carrying.path(), "");
}

// A store action the system itself never sends: the startup queue follows it.
struct SetRunning {
    using StateType = System;
    bool running = false;
    // Copies the state and changes only its running flag.
    System reduce(const System& state) const {
        System next = state;
        next.running = running;
        return next;
    }
};

class StartupQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With both flags off, the timeline holds only the platform plugins plus the queue and the
        // recorder. The recorder sits in the after stage, so it sees only what the queue lets
        // through.
        analytics = environment.start([](Configuration::Values& values) {
            values.autoAddQORDestination = false;
            values.trackApplicationLifecycleEvents = false;
        });
        queue = StartupQueue::make();
        analytics->add(queue);
        recorder = std::make_shared<RecordingPlugin>(PluginType::after);
        analytics->add(recorder);
    }
    void setRunning(bool running) {
        // Draining the main queue lets the state change reach the queue before the checks that
        // follow.
        analytics->store()->dispatch(SetRunning{running});
        enginetest::drainMainQueue();
    }
    std::vector<std::string> seenNames() const {
        std::vector<std::string> names;
        // Only track calls are made in these tests, so every recorded event is a TrackEvent.
        for (const auto& event : recorder->seen()) names.push_back(std::get<TrackEvent>(event).event);
        return names;
    }

    DeliveryEnvironment environment;
    std::shared_ptr<Analytics> analytics;
    std::shared_ptr<StartupQueue> queue;
    std::shared_ptr<RecordingPlugin> recorder;
};

TEST_F(StartupQueueTest, HeldEventsAreReplayedInOrderOnceRunning) {
    analytics->track("One");
    analytics->track("Two");
    // While not running, the queue holds events instead of passing them on.
    EXPECT_TRUE(recorder->seen().empty());
    EXPECT_EQ(queue->queuedEventCount(), 2u);

    setRunning(true);
    EXPECT_EQ(seenNames(), (Names{"One", "Two"}));
    EXPECT_EQ(queue->queuedEventCount(), 0u);
    analytics->track("Three");
    EXPECT_EQ(seenNames(), (Names{"One", "Two", "Three"}));

    // Going back to not running makes the queue hold new events again.
    setRunning(false);
    analytics->track("Four");
    EXPECT_EQ(seenNames().size(), 3u);
    EXPECT_EQ(queue->queuedEventCount(), 1u);
}

TEST_F(StartupQueueTest, OnlyTheNewestThousandEventsAreKept) {
    // Of 1001 events, the oldest, E0, is dropped, and E1 to E1000 are replayed in order.
    for (int index = 0; index < 1001; ++index) analytics->track("E" + std::to_string(index));
    EXPECT_EQ(queue->queuedEventCount(), 1000u);
    setRunning(true);
    const auto names = seenNames();
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names.front(), "E1");
    EXPECT_EQ(names.back(), "E1000");
}

TEST_F(StartupQueueTest, ConfiguringDeliversNoStateAndAbsentEventsStayAbsent) {
    // The running flag is set directly here, not through the store.
    queue->setRunning(true);
    auto late = StartupQueue::make();
    late->setRunning(true);
    analytics->add(late);
    enginetest::drainMainQueue();
    // Being added to the timeline and draining leaves late's flag as it was set, so adding
    // delivers no store state to it.
    EXPECT_TRUE(late->running());
    // A running queue passes the event straight through.
    EXPECT_TRUE(queue->execute(TrackEvent("Passes", std::nullopt)).has_value());
    // Running a stage with no event gives no event.
    EXPECT_FALSE(analytics->timeline()->runStage(PluginType::before, std::optional<AnyRawEvent>()).has_value());
}

}  // namespace
}  // namespace qor
