/*
 * Checks the state records the engine starts from: Configuration's values and defaults, and the
 * Settings record with its integration lookups, coding and equality. It also checks the System and
 * UserInfo states, with their defaultState builders and reducer actions. FakeStorage supplies
 * stored values and records each read, so tests can see which sources a builder consults and in
 * which order. parse and encoded go through the platform JSON decoder and encoder, so the expected
 * texts follow that encoder's key order and escaping.
 */
#include <gtest/gtest.h>

#include "Analytics/Configuration.h"
#include "Analytics/Settings/Settings.h"
#include "Analytics/State/System.h"
#include "Analytics/State/UserInfo.h"
#include "Core/DeploymentValues.h"
#include "testing/TextShapes.h"

namespace qor {
namespace {

JSON parse(std::string_view text) { return platform::JSONDecoder().decode<JSON>(text); }

template <class T>
std::string encoded(const T& value) {
    return platform::JSONEncoder().encodeToString(value);
}

// What an engine's storage would hand the builders.
struct FakeStorage : StoredValueReader {
    std::optional<std::string> userId, anonymousId;
    std::optional<JSON> traits;
    std::optional<Settings> settings;
    // Mutable so the const read methods can log each call in order.
    mutable std::vector<std::string> reads;

    std::optional<std::string> readUserId() const override {
        reads.push_back("userId");
        return userId;
    }
    std::optional<std::string> readAnonymousId() const override {
        reads.push_back("anonymousId");
        return anonymousId;
    }
    std::optional<JSON> readTraits() const override {
        reads.push_back("traits");
        return traits;
    }
    std::optional<Settings> readSettings() const override {
        reads.push_back("settings");
        return settings;
    }
};

// Minimal codable type for typed integration lookups; decoding a level that is not an integer
// throws, which the lookup turns into an empty result.
struct Options {
    std::int64_t level = 0;
    void encode(platform::KeyedEncodingContainer& c) const { c.encode("level", level); }
    static Options decode(const platform::KeyedDecodingContainer& c) { return {c.decode<std::int64_t>("level")}; }
};

TEST(ConfigurationValues, HoldTheWriteKeyAndTheDefaults) {
    const auto configuration = Configuration::make("abc");
    const auto values = configuration->values();
    EXPECT_EQ(values.writeKey, "abc");
    EXPECT_EQ(values.flushInterval, 30.0);
    EXPECT_EQ(values.flushAt, 20);
    EXPECT_FALSE(values.errorHandler);
    EXPECT_FALSE(values.defaultSettings);
    EXPECT_TRUE(values.autoAddQORDestination);
    EXPECT_TRUE(values.trackApplicationLifecycleEvents);
    // modifyValues changes the stored values in place, and a later values() call reflects it.
    configuration->modifyValues([](Configuration::Values& v) { v.flushAt = 3; });
    EXPECT_EQ(configuration->values().flushAt, 3);
}

TEST(SettingsRecord, DefaultContentNamesTheDestinationWithKeyAndHost) {
    const Settings settings("k", "https://h.example/v1/b");
    // The encoder escapes the slashes in apiHost as "\/", and the destination sits under "qor.io".
    EXPECT_EQ(encoded(settings),
              R"({"integrations":{"qor.io":{"apiKey":"k","apiHost":"https:\/\/h.example\/v1\/b"}}})");
    EXPECT_TRUE(settings.hasIntegrationSettings("qor.io"));
    // Lookups need the exact key.
    EXPECT_FALSE(settings.hasIntegrationSettings("qor"));
    EXPECT_EQ(settings.integrationSettings("qor.io")->at("apiKey").asString(), "k");
    // Without a host, the collection endpoint from the deployment values is used.
    EXPECT_EQ(Settings("k").integrationSettings("qor.io")->at("apiHost").asString(),
              deployment::collectionEndpointURL());
}

TEST(SettingsRecord, LookupsNeedAnObjectMember) {
    Settings settings;
    // One member of each kind: string, null, a matching object, and an object whose level has the
    // wrong type.
    settings.integrations = parse(R"({"s":"text","n":null,"o":{"level":4},"bad":{"level":"x"}})");
    // Untyped lookups return only object members, while hasIntegrationSettings is true for any key
    // present.
    EXPECT_FALSE(settings.integrationSettings("s"));
    EXPECT_TRUE(settings.hasIntegrationSettings("s"));
    EXPECT_FALSE(settings.integrationSettings("n"));
    EXPECT_TRUE(settings.hasIntegrationSettings("n"));
    EXPECT_EQ(settings.integrationSettings<Options>("o")->level, 4);
    // A member that fails to decode yields an empty result rather than an exception.
    EXPECT_FALSE(settings.integrationSettings<Options>("bad"));
    EXPECT_FALSE(settings.integrationSettings<Options>("s"));
    EXPECT_FALSE(settings.integrationSettings<Options>("missing"));
}

TEST(SettingsRecord, DecodingKeepsAnyValueAndDropsFieldErrors) {
    // integrations keeps any JSON, even a number, and unknown keys such as "x" are dropped;
    // lookups then fail because integrations is not an object.
    const auto settings = platform::JSONDecoder().decode<Settings>(R"({"integrations":5,"plan":{"p":1},"x":2})");
    EXPECT_EQ(settings.integrations, JSON(5));
    EXPECT_EQ(settings.plan, parse(R"({"p":1})"));
    EXPECT_FALSE(settings.edgeFunction);
    EXPECT_FALSE(settings.hasIntegrationSettings("qor.io"));
    EXPECT_FALSE(settings.integrationSettings("qor.io"));
    const auto empty = platform::JSONDecoder().decode<Settings>("{}");
    // Absent fields are not written, so an empty record encodes back to "{}".
    EXPECT_EQ(encoded(empty), "{}");
    // A value that is no JSON of ours leaves that field absent and the others intact.
    const auto partial = platform::JSONDecoder().decode<Settings>(R"({"plan":[1e200],"edgeFunction":true})");
    EXPECT_FALSE(partial.plan);
    EXPECT_EQ(partial.edgeFunction, JSON(true));
    // A top-level array is not a keyed object, so the whole decode throws instead of dropping
    // fields.
    EXPECT_THROW(platform::JSONDecoder().decode<Settings>("[]"), platform::DecodingError);
}

TEST(SettingsRecord, EqualityComparesTheWrittenText) {
    // Equality compares the encoded text, so only the same content written in the same order
    // counts as equal.
    EXPECT_EQ(Settings("k", "h"), Settings("k", "h"));
    EXPECT_NE(Settings("k", "h"), Settings("k", "h2"));
    Settings reordered;
    // Same key and host as Settings("k", "h"), with the members written in the other order.
    reordered.integrations = parse(R"({"qor.io":{"apiHost":"h","apiKey":"k"}})");
    EXPECT_NE(reordered, Settings("k", "h"));  // member order shows in the text
}

TEST(SystemState, DefaultStatePrefersStoredThenConfiguredThenWriteKeySettings) {
    const auto configuration = Configuration::make("wk");
    FakeStorage storage;
    // Empty storage and no configured defaults: settings are built from the write key and the
    // collection endpoint, and the state starts enabled but not running.
    const System fresh = System::defaultState(configuration, storage);
    EXPECT_EQ(fresh.configuration, configuration);
    EXPECT_EQ(fresh.settings, Settings("wk", deployment::collectionEndpointURL()));
    EXPECT_FALSE(fresh.running);
    EXPECT_TRUE(fresh.enabled);

    configuration->modifyValues([](Configuration::Values& v) { v.defaultSettings = Settings("default", "h"); });
    // Configured default settings win over the write-key ones, and stored settings win over both.
    EXPECT_EQ(System::defaultState(configuration, storage).settings, Settings("default", "h"));

    storage.settings = Settings("stored", "h");
    EXPECT_EQ(System::defaultState(configuration, storage).settings, Settings("stored", "h"));
}

TEST(SystemState, AddDestinationMarksOnlyAnIntegrationsObject) {
    const auto configuration = Configuration::make("wk");
    Settings settings("wk", "h");
    settings.plan = JSON("keep");
    const System state(configuration, settings, false, true);

    // Adds "dest": true beside the existing entries, and other settings fields such as plan are
    // kept.
    const System added = System::AddDestinationToSettingsAction{"dest"}.reduce(state);
    EXPECT_EQ(added.settings->integrations, parse(R"({"qor.io":{"apiKey":"wk","apiHost":"h"},"dest":true})"));
    EXPECT_EQ(added.settings->plan, JSON("keep"));
    const System replaced = System::AddDestinationToSettingsAction{"qor.io"}.reduce(state);
    // An existing entry under the same key is overwritten with true.
    EXPECT_EQ(replaced.settings->integrations, parse(R"({"qor.io":true})"));

    // For each integrations value that is not an object, the settings come back unchanged.
    for (const char* integrations : {"\"s\"", "3", "[1]", "true", "null"}) {
        Settings odd;
        odd.integrations = parse(integrations);
        const System before(configuration, odd, false, true);
        EXPECT_EQ(System::AddDestinationToSettingsAction{"dest"}.reduce(before).settings, odd) << integrations;
    }
    System none = state;
    none.settings.reset();
    // A state without settings stays without settings.
    EXPECT_FALSE(System::AddDestinationToSettingsAction{"dest"}.reduce(none).settings);

    // ToggleEnabledAction changes only enabled.
    const System off = System::ToggleEnabledAction{false}.reduce(state);
    EXPECT_FALSE(off.enabled);
    EXPECT_EQ(off.settings, state.settings);
    EXPECT_EQ(off.configuration, configuration);
}

TEST(UserInfoState, DefaultStateUsesStoredValuesElseANewUUID) {
    FakeStorage storage;
    const UserInfo fresh = UserInfo::defaultState(storage);
    // With nothing stored, the anonymous id is a newly generated 36-character upper-case UUID,
    // different on each call.
    ASSERT_EQ(fresh.anonymousId.size(), 36u);
    EXPECT_TRUE(testing::isUpperCaseUUID(fresh.anonymousId)) << fresh.anonymousId;
    EXPECT_FALSE(fresh.userId);
    EXPECT_FALSE(fresh.traits);
    // The builder reads userId, traits, then anonymousId, each once.
    EXPECT_EQ(storage.reads, (std::vector<std::string>{"userId", "traits", "anonymousId"}));
    EXPECT_NE(UserInfo::defaultState(storage).anonymousId, fresh.anonymousId);

    storage.anonymousId = "anon";
    storage.userId = "user";
    storage.traits = parse(R"({"a":1})");
    const UserInfo stored = UserInfo::defaultState(storage);
    EXPECT_EQ(stored, UserInfo("anon", "user", parse(R"({"a":1})")));
}

TEST(UserInfoState, ActionsChangeOnlyTheirFields) {
    const UserInfo start("anon", "u1", parse(R"({"a":1,"b":2})"));
    // SetTraitsAction replaces the traits as a whole ({"a":1,"b":2} becomes {"c":3}) and nullopt
    // clears them; the combined action sets both fields, and SetUserIdAction keeps the traits.
    EXPECT_EQ(UserInfo::SetTraitsAction{parse(R"({"c":3})")}.reduce(start),
              UserInfo("anon", "u1", parse(R"({"c":3})")));
    EXPECT_EQ(UserInfo::SetTraitsAction{std::nullopt}.reduce(start), UserInfo("anon", "u1", std::nullopt));
    EXPECT_EQ((UserInfo::SetUserIdAndTraitsAction{"u2", std::nullopt}.reduce(start)),
              UserInfo("anon", "u2", std::nullopt));
    EXPECT_EQ((UserInfo::SetUserIdAndTraitsAction{"u2", JSON(1)}.reduce(start)), UserInfo("anon", "u2", JSON(1)));
    EXPECT_EQ(UserInfo::SetUserIdAction{"u3"}.reduce(start), UserInfo("anon", "u3", parse(R"({"a":1,"b":2})")));
}

TEST(UserInfoState, CodesWithItsThreeKeys) {
    // Empty optionals are left out, while a JSON null for traits is written as null; keys follow
    // the order anonymousId, userId, traits.
    EXPECT_EQ(encoded(UserInfo("anon", std::nullopt, std::nullopt)), R"({"anonymousId":"anon"})");
    EXPECT_EQ(encoded(UserInfo("anon", "u", JSON())), R"({"anonymousId":"anon","userId":"u","traits":null})");
    // Decoding ignores key order and unknown keys such as "x".
    const auto decoded =
        platform::JSONDecoder().decode<UserInfo>(R"({"traits":[1],"userId":"u","anonymousId":"a","x":1})");
    EXPECT_EQ(decoded, UserInfo("a", "u", parse("[1]")));
    // Explicit nulls decode to absent values.
    EXPECT_EQ(platform::JSONDecoder().decode<UserInfo>(R"({"anonymousId":"a","userId":null,"traits":null})"),
              UserInfo("a", std::nullopt, std::nullopt));
    // anonymousId is required and must be a string, and userId, when present, must be a string.
    EXPECT_THROW(platform::JSONDecoder().decode<UserInfo>(R"({"userId":"u"})"), platform::DecodingError);
    EXPECT_THROW(platform::JSONDecoder().decode<UserInfo>(R"({"anonymousId":1})"), platform::DecodingError);
    EXPECT_THROW(platform::JSONDecoder().decode<UserInfo>(R"({"anonymousId":"a","userId":2})"),
                 platform::DecodingError);
}

}  // namespace
}  // namespace qor
