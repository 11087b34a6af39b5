/*
 * Checks that the Context plugin stamps each event with gathered app, device, network, locale,
 * session and IP facts, and that DeviceToken adds a token under the device object. ContextTest
 * starts an engine through DeliveryEnvironment with the QOR destination and lifecycle tracking
 * switched off. It then appends a RecordingPlugin of after type, so each test can read back the
 * context the last event carried once enrichment has run. Some tests call a plugin's execute
 * directly to see its merge rules without the timeline, and two check the static helpers that
 * parse the IP echo trace and format screen numbers. start must run before lastContext, which
 * reads the recorder that start creates.
 */
#include <gtest/gtest.h>

#include "Analytics/DeliveryTestSupport.h"
#include "Analytics/Plugins/Context.h"
#include "Analytics/Plugins/DeviceToken.h"
#include "Core/SDKLogCapture.h"
#include "testing/TextShapes.h"

namespace qor {
namespace {

using deliverytest::DeliveryEnvironment;
using enginetest::RecordingPlugin;
using platform::Any;
using platform::AnyDictionary;

class ContextTest : public ::testing::Test {
protected:
    // Both switches are off so that only events the test tracks itself reach the recorder: no
    // lifecycle events and no upload destination.
    std::shared_ptr<Analytics> start() {
        auto analytics = environment.start([](Configuration::Values& values) {
            values.autoAddQORDestination = false;
            values.trackApplicationLifecycleEvents = false;
        });
        // The recorder is added after the engine is built and is of after type, so it sees each
        // event only once plugins such as Context and DeviceToken have changed it.
        recorder = std::make_shared<RecordingPlugin>(PluginType::after);
        analytics->add(recorder);
        return analytics;
    }

    // The context of the last event the recorder saw, as plain values.
    AnyDictionary lastContext() const {
        // Precondition: at least one event has been tracked, since back() on an empty vector has
        // undefined behaviour.
        const auto events = recorder->seen();
        const auto& context = common(events.back()).context;
        // An absent context, or one that is not a JSON object, yields an empty dictionary, so a
        // caller's at() then throws for any key.
        if (!context || !context->object()) return {};
        return JSON::anyDictionary(*context->object());
    }

    // Builds a bare track event with a chosen context, including none or a non-object, so tests
    // can feed Context or DeviceToken exactly that input.
    static TrackEvent withContext(std::optional<JSON> context) {
        TrackEvent event("Direct", std::nullopt);
        event.context = std::move(context);
        return event;
    }

    DeliveryEnvironment environment;
    std::shared_ptr<RecordingPlugin> recorder;
};

TEST_F(ContextTest, EveryEventCarriesTheGatheredFacts) {
    auto analytics = start();
    // The IP comes from an asynchronous echo lookup, so the test pumps the main queue until the
    // static context holds "ip"; otherwise the first event could leave without it.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return analytics->find<Context>()->staticContext().contains("ip"); }));
    analytics->track("Facts");
    const auto context = lastContext();

    // The expected values match the device profile and app info the delivery environment installs;
    // screen and network facts arrive as strings, e.g. width 375 as "375.0".
    EXPECT_EQ(context.at("library"), Any(AnyDictionary{{"name", "lumatix-universal-sdk"}, {"version", "0.1.19"}}));
    EXPECT_EQ(context.at("app"), Any(AnyDictionary{{"name", "Delivery Tests"},
                                                   {"version", "1.2.3"},
                                                   {"build", "42"},
                                                   {"namespace", "io.qor.delivery-tests"}}));
    EXPECT_EQ(context.at("device"), Any(AnyDictionary{{"manufacturer", "Apple"},
                                                      {"type", "ios"},
                                                      {"model", "iPhone14,2"},
                                                      {"name", "iPhone"},
                                                      {"id", "0A1B2C3D-0000-4000-8000-00000000ABCD"}}));
    EXPECT_EQ(context.at("os"), Any(AnyDictionary{{"name", "iOS"}, {"version", "17.4"}}));
    EXPECT_EQ(context.at("screen"), Any(AnyDictionary{{"width", "375.0"}, {"height", "812.0"}, {"density", "3.0"}}));
    EXPECT_EQ(context.at("userAgent"), Any("Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X)"));
    EXPECT_EQ(context.at("locale"), Any("en-US"));
    EXPECT_EQ(context.at("timezone"), Any("Europe/Berlin"));
    EXPECT_EQ(context.at("channel"), Any("mobile"));
    EXPECT_EQ(context.at("network"),
              Any(AnyDictionary{{"bluetooth", "false"}, {"cellular", "false"}, {"wifi", "true"}}));
    EXPECT_EQ(context.at("ip"), Any("203.0.113.7"));
    // Session id and start time are generated, so only their shape is checked.
    const auto& session = context.at("session").asDictionary();
    EXPECT_TRUE(testing::isUpperCaseUUID(session.at("id").asString()));
    EXPECT_TRUE(testing::isISOTimestamp(session.at("startedAt").asString()));
    // No traits yet because nothing has been identified.
    EXPECT_FALSE(context.contains("traits"));

    // The network is read for every event; the session stays that of the plugin.
    platform::updateDeviceProfile([](platform::DeviceProfile& profile) {
        // Reachable plus WWAN flags make "cellular" read "true" on the very next event, which
        // shows the network facts are not cached with the static context.
        profile.reachability = platform::ReachabilityFacts::fixed(platform::kSCNetworkReachabilityFlagsReachable |
                                                                  platform::kSCNetworkReachabilityFlagsIsWWAN);
    });
    analytics->track("Cellular");
    EXPECT_EQ(lastContext().at("network").asDictionary().at("cellular"), Any("true"));
    // Compared against the session captured before the reachability change.
    EXPECT_EQ(lastContext().at("session"), context.at("session"));
}

TEST_F(ContextTest, EventKeysWinOverThePluginsAndTraitsWinOverBoth) {
    auto analytics = start();
    auto context = analytics->find<Context>();
    // The event's own context sets channel and traits; channel must survive the merge over the
    // plugin's "mobile".
    auto own = withContext(JSON(JSON::Object{{"channel", "web"}, {"traits", JSON(JSON::Object{{"plan", "old"}})}}));
    auto result = context->execute(own);
    auto merged = JSON::anyDictionary(*common(*result).context->object());
    EXPECT_EQ(merged.at("channel"), Any("web"));
    EXPECT_EQ(merged.at("traits"), Any(AnyDictionary{{"plan", "old"}}));  // no user traits yet

    // After identify, the stored user traits replace the event's traits as a whole, so
    // {"plan":"old"} becomes {"plan":"pro"}.
    analytics->identify("user-1", AnyDictionary{{"plan", "pro"}});
    result = context->execute(own);
    merged = JSON::anyDictionary(*common(*result).context->object());
    EXPECT_EQ(merged.at("traits"), Any(AnyDictionary{{"plan", "pro"}}));
    EXPECT_EQ(merged.at("channel"), Any("web"));

    // A context that is not an object leaves no trace.
    result = context->execute(withContext(JSON("just text")));
    // Even for a string context, the result carries an object context made of the plugin's facts,
    // so channel is back to "mobile".
    merged = JSON::anyDictionary(*common(*result).context->object());
    EXPECT_EQ(merged.at("channel"), Any("mobile"));
}

TEST(ContextText, TheTraceGivesTheAddressOnlyFromAnIpLineWithAValue) {
    // addressFromTrace reads newline-separated key=value lines and takes the value of the first
    // line whose key is exactly "ip", lowercased, so 2001:DB8::1 gives 2001:db8::1.
    EXPECT_EQ(Context::addressFromTrace("fl=1\nh=x\nip=2001:DB8::1\nts=5"), "2001:db8::1");
    // CRLF line endings are trimmed from the value.
    EXPECT_EQ(Context::addressFromTrace("ip=198.51.100.4\r\nts=5\r\n"), "198.51.100.4");
    // "vip" does not match the key "ip", and the first of two ip lines wins.
    EXPECT_EQ(Context::addressFromTrace("fl=1\nvip=1.1.1.1\nip=10.0.0.1\nip=10.0.0.2"), "10.0.0.1");
    EXPECT_FALSE(Context::addressFromTrace("fl=1\nh=x\nts=5").has_value());
    // An ip line with an empty value counts as no address, as does a trace with no ip line or
    // empty text.
    EXPECT_FALSE(Context::addressFromTrace("fl=1\nip=\nts=5").has_value());
    EXPECT_FALSE(Context::addressFromTrace("").has_value());
}

TEST_F(ContextTest, AFailedLookupIsWrittenToTheDebugOutputAndStoresNothing) {
    test::SDKLogCapture output;
    // The echo answers 200 with an ip line that has no value, so the parse fails and the plugin
    // logs an error instead of storing an address.
    environment.ipEcho().answerWith(200, "fl=1\nip=\nts=5\n");
    auto analytics = start();
    // The lookup completes asynchronously, so the test waits until the debug output holds a line.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !output.lines().empty(); }));
    // The error's own textual form, not its description.
    EXPECT_EQ(output.lines().front(),
              "[QORSDK] Couldn't detect IP Address: generalError(reason: .coreError(string: \"Failed to get IP "
              "Address\"))\n");
    EXPECT_FALSE(analytics->find<Context>()->staticContext().contains("ip"));
}

TEST_F(ContextTest, AFailedLookupKeepsItsCauseInTheDebugOutput) {
    test::SDKLogCapture output;
    // Points the echo URL at a loopback port nothing listens on, so the request fails in the
    // transport rather than in parsing.
    testing::ScopedEnvironment nowhere("QOR_IP_ECHO_URL",
                                       "http://127.0.0.1:" + std::to_string(testing::LoopbackServer::unusedPort()));
    auto analytics = start();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !output.lines().empty(); }));
    // Not "Not yet implemented: ": the transport's own error.
    EXPECT_EQ(
        output.lines().front().rfind(
            "[QORSDK] Couldn't detect IP Address: responseFailed(reason: .URLSessionError(URLError(code: -1004, ", 0),
        0u)
        << output.lines().front();
}

TEST(ContextText, ScreenMeasuresAreTextsWithAFractionalPart) {
    // numberText always shows a fractional part: whole numbers gain ".0" (390 gives "390.0", 0
    // gives "0.0") while 2.5 stays "2.5".
    EXPECT_EQ(Context::numberText(390), "390.0");
    EXPECT_EQ(Context::numberText(2.5), "2.5");
    EXPECT_EQ(Context::numberText(0), "0.0");
}

TEST_F(ContextTest, TheDeviceTokenJoinsTheDeviceObject) {
    auto analytics = start();
    analytics->track("Before token");
    EXPECT_FALSE(lastContext().at("device").asDictionary().contains("token"));

    // Setting the token twice keeps the last value and must not add a second DeviceToken plugin.
    analytics->setDeviceToken("first");
    analytics->setDeviceToken("a1b2c3");
    analytics->track("After token");
    const auto device = lastContext().at("device").asDictionary();
    EXPECT_EQ(device.at("token"), Any("a1b2c3"));
    // The token is merged into the existing device object, so the other device facts remain.
    EXPECT_EQ(device.at("manufacturer"), Any("Apple"));
    int tokens = 0;
    // apply visits each plugin in the timeline; each one that is a DeviceToken adds 1 to the
    // count.
    analytics->apply(
        [&](const std::shared_ptr<Plugin>& plugin) { tokens += dynamic_cast<DeviceToken*>(plugin.get()) != nullptr; });
    EXPECT_EQ(tokens, 1);
}

TEST_F(ContextTest, TheDeviceTokenReplacesADeviceThatIsNoObjectAndMakesNoContext) {
    // Used on its own, without an engine.
    DeviceToken plugin;
    plugin.setToken("t");
    // A device value that is a string is replaced by an object holding only the token, while other
    // keys such as locale are kept.
    auto result = plugin.execute(withContext(JSON(JSON::Object{{"device", "phone"}, {"locale", "de"}})));
    EXPECT_EQ(JSON::anyDictionary(*common(*result).context->object()),
              (AnyDictionary{{"device", AnyDictionary{{"token", "t"}}}, {"locale", "de"}}));
    // With no context in the event, the plugin creates none.
    result = plugin.execute(withContext(std::nullopt));
    EXPECT_FALSE(common(*result).context.has_value());
    // Once the token is cleared, the event passes through equal to its input.
    plugin.setToken(std::nullopt);
    const auto untouched = withContext(JSON(JSON::Object{{"locale", "de"}}));
    EXPECT_EQ(std::get<TrackEvent>(*plugin.execute(untouched)), untouched);
}

TEST_F(ContextTest, ADeviceTokenIsAddedWhenTheTimelineHasNone) {
    auto analytics = start();
    // After the plugin is removed, setDeviceToken must add a fresh DeviceToken at the end of the
    // before mediator for the token to reach events.
    analytics->remove(analytics->find<DeviceToken>());
    ASSERT_FALSE(analytics->find<DeviceToken>());
    analytics->setDeviceToken("late");
    const auto before = analytics->timeline()->mediator(PluginType::before).plugins();
    EXPECT_TRUE(std::dynamic_pointer_cast<DeviceToken>(before.back()));
    analytics->track("Stamped");
    EXPECT_EQ(lastContext().at("device").asDictionary().at("token"), Any("late"));
}

}  // namespace
}  // namespace qor
