/*
 * Checks how Analytics and Timeline manage plugins: adding and removing, lookup by type and by
 * destination key, the order apply visits plugins in, how an event's integrations switch a
 * destination off, and changing plugin lists while another thread tracks events. Most tests use a
 * fixture that builds an Analytics from the "key" configuration, strips its delivery plugins in
 * SetUp and drains the main queue in TearDown. One test drives a bare Timeline with no analytics
 * reference. Recording plugins and destinations count what they see, update and shut down, so each
 * expectation reads those counts after tracking.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Analytics/Analytics.h"
#include "Analytics/EngineTestSupport.h"
#include "Analytics/Timeline.h"
#include "testing/TestAppHome.h"

namespace qor {
namespace {

using enginetest::drainMainQueue;
using enginetest::RecordingDestination;
using enginetest::RecordingPlugin;
using testing::TestAppHome;

// Members are built in declaration order, so the TestAppHome exists before Analytics::make runs
// and is destroyed after the analytics.
class TimelinePluginTest : public ::testing::Test {
protected:
    void SetUp() override { enginetest::removeDeliveryPlugins(*analytics); }
    // Draining runs queued main-queue work before the fixture's members are destroyed.
    void TearDown() override { drainMainQueue(); }
    TestAppHome home;
    std::shared_ptr<Analytics> analytics = Analytics::make(enginetest::configuration("key"));
};

TEST_F(TimelinePluginTest, AddingTwiceRunsTwiceAndRemovingShutsDownEachEntry) {
    auto plugin = std::make_shared<RecordingPlugin>(PluginType::before);
    analytics->add(plugin);
    // Adding the same plugin twice keeps two entries, so each tracked event passes it twice.
    analytics->add(plugin);
    // Each add offers the settings once.
    EXPECT_EQ(plugin->updateCount(), 2u);
    analytics->track("twice");
    EXPECT_EQ(plugin->seen().size(), 2u);

    analytics->remove(plugin);
    // Removal drops both entries and shuts each one down, hence two shutdowns; later events reach
    // it no more.
    EXPECT_EQ(plugin->shutdowns(), 2);
    analytics->track("gone");
    EXPECT_EQ(plugin->seen().size(), 2u);

    auto stranger = std::make_shared<RecordingPlugin>(PluginType::after);
    // Removing a plugin that was never added shuts nothing down.
    analytics->remove(stranger);
    EXPECT_EQ(stranger->shutdowns(), 0);
}

TEST(TimelineWithoutSettings, APluginAddedWithoutSettingsGetsNoUpdate) {
    Timeline timeline;
    auto plugin = std::make_shared<RecordingPlugin>(PluginType::before);
    timeline.add(plugin);  // no analytics reference
    EXPECT_EQ(plugin->updateCount(), 0u);
    // Running a stage on an empty event yields an empty event without calling the stage's plugins.
    EXPECT_FALSE(timeline.runStage(PluginType::before, std::optional<AnyRawEvent>()).has_value());
    EXPECT_TRUE(plugin->seen().empty());
}

TEST_F(TimelinePluginTest, FindLooksThroughTheStagesInOrderAndKeysOnlyInTheDestinationStage) {
    auto inUtility = std::make_shared<RecordingPlugin>(PluginType::utility);
    auto inBefore = std::make_shared<RecordingPlugin>(PluginType::before);
    analytics->add(inUtility);
    analytics->add(inBefore);
    // Stages are searched in order, so the before plugin is found ahead of the utility one even
    // though the utility plugin was added first; a logger is present without being added.
    EXPECT_EQ(analytics->find<RecordingPlugin>(), inBefore);
    EXPECT_NE(analytics->find<QORLog>(), nullptr);

    // A destination placed in another stage is not found by its key.
    class MisplacedDestination : public RecordingDestination {
    public:
        using RecordingDestination::RecordingDestination;
        PluginType type() const override { return PluginType::after; }
    };
    // This destination has the right key but reports the after stage, so key lookup does not see
    // it.
    analytics->add(std::make_shared<MisplacedDestination>("qor.io"));
    EXPECT_EQ(analytics->find("qor.io"), nullptr);
    auto destination = std::make_shared<RecordingDestination>("qor.io");
    analytics->add(destination);
    EXPECT_EQ(analytics->find("qor.io"), destination);
    // Key matching is case-sensitive.
    EXPECT_EQ(analytics->find("QOR.IO"), nullptr);
}

TEST_F(TimelinePluginTest, ApplyVisitsADestinationsOwnPluginsRightAfterIt) {
    auto before = std::make_shared<RecordingPlugin>(PluginType::before);
    auto destination = std::make_shared<RecordingDestination>("qor.io");
    auto own1 = std::make_shared<RecordingPlugin>(PluginType::before);
    auto own2 = std::make_shared<RecordingPlugin>(PluginType::after);
    auto after = std::make_shared<RecordingPlugin>(PluginType::after);
    analytics->add(before);
    analytics->add(destination);
    // Own plugins are added after the destination is already in the analytics.
    destination->add(own1);
    destination->add(own2);
    analytics->add(after);
    // Own plugins are configured with the destination's analytics.
    EXPECT_EQ(own1->analytics(), analytics);

    std::vector<const Plugin*> visited;
    analytics->apply([&visited](const std::shared_ptr<Plugin>& plugin) { visited.push_back(plugin.get()); });
    const auto logger = analytics->find<QORLog>();
    // The destination's own plugins follow it directly, in the order they were added and
    // regardless of their stage, and the logger comes last.
    EXPECT_EQ(visited, (std::vector<const Plugin*>{before.get(), destination.get(), own1.get(), own2.get(), after.get(),
                                                   logger.get()}));

    // Events pass the destination's own before and after plugins around its handler.
    analytics->track("through");
    EXPECT_EQ(own1->seen().size(), 1u);
    EXPECT_EQ(own2->seen().size(), 1u);
    EXPECT_EQ(destination->tracked().size(), 1u);
}

TEST_F(TimelinePluginTest, TheEventsIntegrationsCanSwitchADestinationOffAtTheDottedPath) {
    enginetest::SystemLogCapture log;
    auto destination = std::make_shared<RecordingDestination>("qor.io");
    analytics->add(destination);
    // Builds a track event carrying exactly the given integrations value.
    auto eventWith = [](JSON integrations) {
        TrackEvent event("e", std::nullopt);
        event.integrations = std::move(integrations);
        return event;
    };

    EXPECT_TRUE(destination->accepts(TrackEvent("no integrations", std::nullopt)));
    // The key "qor.io" is split at its dot and looked up as nested members "qor" then "io"; false
    // there refuses the event.
    EXPECT_FALSE(destination->accepts(eventWith(JSON(JSON::Object{{"qor", JSON(JSON::Object{{"io", JSON(false)}})}}))));
    // Empty integrations, as every new event has them, and an explicit true switch nothing off.
    EXPECT_TRUE(destination->accepts(eventWith(JSON(JSON::Object{}))));
    EXPECT_TRUE(destination->accepts(eventWith(JSON(JSON::Object{{"qor", JSON(JSON::Object{{"io", JSON(true)}})}}))));
    // The flat member is not read.
    EXPECT_TRUE(destination->accepts(eventWith(JSON(JSON::Object{{"qor.io", JSON(false)}}))));
    // An object where a flag belongs is logged once and counts as on.
    EXPECT_TRUE(destination->accepts(
        eventWith(JSON(JSON::Object{{"qor", JSON(JSON::Object{{"io", JSON(JSON::Object{{"x", JSON(1)}})}})}}))));
    // Only the object case above produces this log line, and only once.
    EXPECT_EQ(log.count("Unable to decode object ("), 1u);

    // Integrations that are not an object switch nothing off.
    EXPECT_TRUE(destination->accepts(eventWith(JSON("text"))));

    // A destination whose key has no entry in the settings refuses everything.
    auto unknown = std::make_shared<RecordingDestination>("elsewhere");
    analytics->add(unknown);
    EXPECT_FALSE(unknown->accepts(TrackEvent("e", std::nullopt)));
    // Without an analytics reference too.
    RecordingDestination orphan("qor.io");
    EXPECT_FALSE(orphan.accepts(TrackEvent("e", std::nullopt)));
}

TEST_F(TimelinePluginTest, PluginListsMayChangeWhileOtherThreadsRunEvents) {
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        while (!stop) analytics->track("busy");
    });
    // Fifty rounds of add and remove on the main thread while the producer tracks continuously;
    // every removal must shut the plugin down exactly once despite the concurrent events.
    for (int round = 0; round < 50; ++round) {
        auto plugin = std::make_shared<RecordingPlugin>(PluginType::enrichment);
        analytics->add(plugin);
        analytics->remove(plugin);
        EXPECT_EQ(plugin->shutdowns(), 1);
    }
    // The producer is stopped and joined before TearDown, so it never tracks into analytics being
    // torn down.
    stop = true;
    producer.join();
}

}  // namespace
}  // namespace qor
