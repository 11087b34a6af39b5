// A finished batch file is never changed by the SDK after its rename, so damage in it came from
// outside (a disk fault, a restore). Damage inside one event costs that event alone when the
// file's structure still shows where the event ends: the whole events before and after it arrive
// once, and no upload is refused for what the SDK itself would never have written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Analytics/DeliveryTestSupport.h"
#include "Analytics/Upload/QORDestination.h"
#include "Core/SDKLogCapture.h"
#include "testing/FileHelpers.h"

namespace qor {
namespace {

using deliverytest::DeliveryEnvironment;
using testing::pumpMainUntil;

const std::string kOpening = "{ \"batch\": [";
constexpr std::string_view kDroppedLine = "Storage: Dropped damaged bytes ";

void noAutomaticFlush(Configuration::Values& values) {
    values.flushAt = 1 << 30;
    values.flushInterval = 3600;
    values.trackApplicationLifecycleEvents = false;
}

std::shared_ptr<Analytics> startAnalytics(const std::string& writeKey) {
    auto configuration = Configuration::make(writeKey);
    configuration->modifyValues(noAutomaticFlush);
    auto analytics = Analytics::make(configuration);
    enginetest::drainMainQueue();
    return analytics;
}

// The "event" names of a batch body; an element that is no event is named so.
std::vector<std::string> eventNames(const std::string& body) {
    std::vector<std::string> names;
    const auto parsed = nlohmann::json::parse(body);
    for (const auto& element : parsed.at("batch")) {
        const auto name = element.is_object() ? element.find("event") : element.end();
        names.push_back(name != element.end() && name->is_string() ? name->get<std::string>() : "(no event)");
    }
    return names;
}

// Starts analytics on the write key's folder as it is, records one event, uploads every finished
// file and lets the analytics go. The names of the events the server took, with every post
// answered 200.
std::vector<std::string> startRecordAndFlush(DeliveryEnvironment& environment, const std::string& writeKey) {
    const auto before = environment.collection().answeredPosts().size();
    {
        auto analytics = startAnalytics(writeKey);
        analytics->track("after");
        const auto destination = analytics->find<QORDestination>();
        destination->flush();
        destination->flushQueue()->sync([] {});
        EXPECT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));
        EXPECT_TRUE(pumpMainUntil([&] { return analytics.use_count() == 1; }));
    }
    std::vector<std::string> received;
    const auto posts = environment.collection().answeredPosts();
    for (auto post = posts.begin() + static_cast<std::ptrdiff_t>(before); post != posts.end(); ++post) {
        EXPECT_EQ(post->status, 200) << "refused: " << post->body;
        if (!testing::CollectionServer::isWellFormedBatch(post->body)) continue;
        for (const auto& name : eventNames(post->body)) received.push_back(name);
    }
    std::sort(received.begin(), received.end());
    return received;
}

std::size_t droppedLines(const test::SDKLogCapture& console) {
    return static_cast<std::size_t>(
        std::ranges::count_if(console.lines(), [](const std::string& line) { return line.starts_with(kDroppedLine); }));
}

// A finished file as the SDK writes it: three events with text beyond ASCII, escaped slashes,
// fractions and objects nested in arrays.
std::string recordFinishedFile(const DeliveryEnvironment& environment) {
    const std::string writeKey = "source";
    std::string contents;
    {
        auto analytics = startAnalytics(writeKey);
        for (const std::string name : {"00000-1", "00000-2", "00000-3"}) {
            analytics->track(name, platform::AnyDictionary{
                                       {"path", "a/b/c"},
                                       {"greeting",
                                        "Gr\xC3\xBC\xC3\x9F"
                                        "e \xE2\x9C\x93 \xF0\x9F\x98\x80"},
                                       {"price", 12.5},
                                       {"items", platform::Any::Array{platform::AnyDictionary{{"sku", "a"}, {"n", 1}},
                                                                      platform::AnyDictionary{{"sku", "b"}, {"n", 2}}}},
                                       {"nested", platform::AnyDictionary{{"flag", true}, {"none", nullptr}}},
                                   });
        }
        const auto finished = analytics->storage()->read(Storage::Constants::events);
        EXPECT_TRUE(finished && finished->size() == 1);
        if (finished && !finished->empty()) contents = testing::readFile(finished->front().path());
        EXPECT_TRUE(pumpMainUntil([&] { return analytics.use_count() == 1; }));
    }
    std::filesystem::remove_all(enginetest::eventsFolder(environment.home(), writeKey));
    return contents;
}

// Where each top-level event of a batch begins and ends (one past its '}').
std::vector<std::pair<std::size_t, std::size_t>> eventSpans(const std::string& contents) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    int depth = 0;
    bool inString = false;
    for (std::size_t at = kOpening.size(); at < contents.size() && depth >= 0; ++at) {
        const char c = contents[at];
        if (inString) {
            if (c == '\\') ++at;
            inString = c != '"';
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (depth++ == 0) spans.emplace_back(at, 0);
        } else if (c == '}' || c == ']') {
            if (--depth == 0) spans.back().second = at + 1;
        }
    }
    return spans;
}

// Every byte of a real three-event finished file set to 0xFF in turn, which no UTF-8 text holds:
// every event the byte is not inside arrives once, with no upload refused. Damage before the
// events' array ends is dropped with one console line (the opening text is put back when it was
// hit); damage in the closing text is cut back to the events, as a cut file is. The copies carry
// the offset in their event names, so the server tells them apart; the copies of a group are
// planted side by side and uploaded by one start, which keeps the whole sweep to a few seconds.
TEST(StorageDamage, AByteDamagedInPlaceCostsOnlyTheEventItHit) {
    DeliveryEnvironment environment;
    const std::string original = recordFinishedFile(environment);
    ASSERT_TRUE(original.starts_with(kOpening)) << original;
    const auto spans = eventSpans(original);
    ASSERT_EQ(spans.size(), 3u) << original;
    const std::size_t arrayEnd = spans.back().second;
    ASSERT_EQ(original[arrayEnd], ']');
    std::vector<std::size_t> namesAt;
    for (auto at = original.find("\"00000-"); at != std::string::npos; at = original.find("\"00000-", at + 1)) {
        namesAt.push_back(at + 1);
    }
    ASSERT_EQ(namesAt.size(), 3u);

    constexpr std::size_t kGroup = 128;
    for (std::size_t first = 0; first < original.size(); first += kGroup) {
        const std::string writeKey = "damage-" + std::to_string(first);
        const auto folder = enginetest::eventsFolder(environment.home(), writeKey);
        std::vector<std::string> expected{"after"};
        std::size_t expectedLines = 0;
        for (std::size_t offset = first; offset < std::min(first + kGroup, original.size()); ++offset) {
            std::string copy = original;
            const std::string tag = std::string(5 - std::to_string(offset).size(), '0') + std::to_string(offset);
            for (std::size_t index = 0; index < 3; ++index) {
                copy.replace(namesAt[index], tag.size(), tag);
                if (offset < spans[index].first || offset >= spans[index].second)
                    expected.push_back(tag + "-" + std::to_string(index + 1));
            }
            copy[offset] = '\xFF';
            testing::writeFile(folder / (std::to_string(offset - first) + "-lumatix-events.temp"), copy);
            if (offset < arrayEnd) ++expectedLines;
        }
        SCOPED_TRACE("bytes " + std::to_string(first) + " on, of:\n" + original);
        test::SDKLogCapture console;
        const auto received = startRecordAndFlush(environment, writeKey);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(received, expected);
        EXPECT_EQ(droppedLines(console), expectedLines);
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_empty(folder, error)) << "a file was left behind";
    }
}

// What the SDK never writes reads as damage: an element of the array that is not an object (or is
// an empty one), a number no double holds, text that is not UTF-8, an escaped surrogate without its other half.
// Each costs the event that holds it alone, with one line; what the SDK does write (the same
// kinds of text in their valid forms) is sent byte for byte.
TEST(StorageDamage, WhatTheSDKNeverWritesIsDroppedAloneAndWhatItWritesIsSentAsItIs) {
    const std::string closing = R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"damage@ios"})";
    const std::string before = R"({"event":"before","n":-12.5e3})";
    const std::string after = R"({"event":"behind","u":"\/x"})";
    struct Case {
        std::string what;
        std::string element;
        bool dropped;
    };
    const std::vector<Case> cases{
        {"a number", "42", true},
        {"a text", R"("text")", true},
        {"an array", R"([{"event":"inner"}])", true},
        {"an object with no member", "{}", true},
        {"a number past a double's range", R"({"event":"x","n":1e999})", true},
        {"a number below a double's least", R"({"event":"x","n":-1e-400})", true},
        {"an overlong UTF-8 form", "{\"event\":\"x\",\"s\":\"\xC0\xAF\"}", true},
        {"a surrogate in UTF-8", "{\"event\":\"x\",\"s\":\"\xED\xA0\x80\"}", true},
        {"a lone escaped surrogate", R"({"event":"x","s":"\ud800 "})", true},
        {"an escaped low surrogate first", R"({"event":"x","s":"\udc00\ud800"})", true},
        {"valid forms of each",
         "{\"event\":\"valid\",\"s\":\"\\ud83d\\ude00 \xF0\x9F\x98\x80 \xE2\x82\xAC \\u00e9\",\"max\":1."
         "7976931348623157e308,\"least\":5e-324,\"zero\":-0}",
         false},
    };
    DeliveryEnvironment environment;
    int index = 0;
    for (const auto& damage : cases) {
        for (const bool last : {false, true}) {
            SCOPED_TRACE(damage.what + (last ? " as the last element" : " between events"));
            const std::string writeKey = "element-" + std::to_string(index++);
            const std::string contents = kOpening + before + "," + damage.element + (last ? "" : "," + after) + closing;
            const auto file = enginetest::eventsFolder(environment.home(), writeKey) / "0-lumatix-events.temp";
            testing::writeFile(file, contents);
            test::SDKLogCapture console;
            const auto posts = environment.collection().answeredPosts().size();
            const auto received = startRecordAndFlush(environment, writeKey);

            std::vector<std::string> expected{"after", "before"};
            if (!last) expected.push_back("behind");
            if (!damage.dropped) expected.push_back("valid");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(received, expected);
            EXPECT_EQ(droppedLines(console), damage.dropped ? 1u : 0u);
            if (!damage.dropped) {
                const auto answered = environment.collection().answeredPosts();
                EXPECT_TRUE(std::ranges::any_of(answered.begin() + static_cast<std::ptrdiff_t>(posts), answered.end(),
                                                [&](const auto& post) { return post.body == contents; }));
            }
        }
    }
}

}  // namespace
}  // namespace qor
