// A finished batch file is never changed by the SDK after its rename, so damage in it came from
// outside (a disk fault, a restore). Damage inside one event costs that event alone when the
// file's structure still shows where the event ends: the whole events before and after it arrive
// once, and no upload is refused for what the SDK itself would never have written.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Analytics/AnalyticsError.h"
#include "Analytics/DeliveryTestSupport.h"
#include "Analytics/Upload/QORDestination.h"
#include "Core/SDKLogCapture.h"
#include "Platform/UIKit/UIApplication.h"
#include "testing/ChildProcess.h"
#include "testing/FileHelpers.h"
#include "testing/ScopedFaultHandler.h"

namespace qor {
namespace {

using deliverytest::DeliveryEnvironment;
using testing::pumpMainUntil;

const std::string kOpening = "{ \"batch\": [";
// What every event the SDK's event calls write carries, before the members of its kind.
const std::string kStamp = R"("_metadata":{"bundled":[],"unbundled":[],"bundledIds":[]})";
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
// file (listing them `listings` times) and lets the analytics go. The names of the events the
// server took, with every post answered 200.
std::vector<std::string> startRecordAndFlush(DeliveryEnvironment& environment, const std::string& writeKey,
                                             int listings = 1) {
    const auto before = environment.collection().answeredPosts().size();
    {
        auto analytics = startAnalytics(writeKey);
        analytics->track("after");
        const auto destination = analytics->find<QORDestination>();
        for (int listing = 0; listing < listings; ++listing) {
            destination->flush();
            destination->flushQueue()->sync([] {});
            // A file of megabytes takes its time to go up under a sanitizer on a busy machine.
            EXPECT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }, std::chrono::seconds(60)));
        }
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

std::size_t linesStartingWith(const test::SDKLogCapture& console, std::string_view start) {
    return static_cast<std::size_t>(
        std::ranges::count_if(console.lines(), [start](const std::string& line) { return line.starts_with(start); }));
}

std::size_t droppedLines(const test::SDKLogCapture& console) { return linesStartingWith(console, kDroppedLine); }

// A finished file as the SDK writes it: three events with text beyond ASCII, escaped slashes,
// fractions and objects nested in arrays; with `allKinds`, instead, the four other kinds, and the five
// as a host hands them to Analytics::process.
std::string recordFinishedFile(const DeliveryEnvironment& environment, bool allKinds = false) {
    const std::string writeKey = "source";
    std::string contents;
    {
        auto analytics = startAnalytics(writeKey);
        // The file with every kind leaves out these tracks, which the other sweeps damage.
        const auto tracks =
            allKinds ? std::vector<std::string>{} : std::vector<std::string>{"00000-1", "00000-2", "00000-3"};
        for (const std::string& name : tracks) {
            analytics->track(name,
                             platform::AnyDictionary{
                                 {"path", "a/b/c"},
                                 {"greeting",
                                  "Gr\xC3\xBC\xC3\x9F"
                                  "e \xE2\x9C\x93 \xF0\x9F\x98\x80"},
                                 {"price", 12.5},
                                 // Objects nested in an event that begin as an event does, or carry
                                 // what every event carries, are still no events.
                                 {"items", platform::Any::Array{platform::AnyDictionary{{"type", "a"}, {"n", 1}},
                                                                platform::AnyDictionary{{"_metadata", "b"}, {"n", 2}}}},
                                 {"nested", platform::AnyDictionary{{"flag", true}, {"none", nullptr}}},
                                 // An event that ends in a list: bytes cut from its end leave the
                                 // events after it in the list.
                                 {"last", platform::Any::Array{platform::AnyDictionary{{"type", "b"}}}},
                             });
        }
        if (allKinds) {
            // Each kind as the event calls stamp it, and as a host hands it to process() unstamped.
            const platform::AnyDictionary traits{{"plan", "pro"}, {"seats", 3}};
            analytics->identify("user-1", traits);
            analytics->screen("Home", "Main", platform::AnyDictionary{{"from", "a/b"}});
            analytics->group("group-1", traits);
            analytics->alias("user-2");
            analytics->process(TrackEvent("handed-track", JSON(JSON::Object{{"sku", JSON("x/1")}})));
            analytics->process(IdentifyEvent("handed-user", JSON(JSON::Object{{"plan", JSON("free")}})));
            analytics->process(ScreenEvent("handed-screen", std::nullopt, std::nullopt));
            analytics->process(GroupEvent("handed-group", std::nullopt));
            analytics->process(AliasEvent("handed-alias"));
        }
        const auto finished = analytics->storage()->read(Storage::Constants::events);
        EXPECT_TRUE(finished && finished->size() == 1);
        if (finished && !finished->empty()) contents = testing::readFile(finished->front().path());
        EXPECT_TRUE(pumpMainUntil([&] { return analytics.use_count() == 1; }));
    }
    std::filesystem::remove_all(enginetest::eventsFolder(environment.home(), writeKey));
    return contents;
}

// Every byte of a real three-event finished file set to 0xFF in turn, which no UTF-8 text holds:
// every event the byte is not inside arrives once, with no upload refused, and the damage is dropped
// with one console line (the opening text is put back when it was hit, and a closing text of the
// SDK's own when that was). The copies carry
// the offset in their event names, so the server tells them apart; the copies of a group are
// planted side by side and uploaded by one start, which keeps the whole sweep to a few seconds.
TEST(StorageDamage, AByteDamagedInPlaceCostsOnlyTheEventItHit) {
    DeliveryEnvironment environment;
    const std::string original = recordFinishedFile(environment);
    ASSERT_TRUE(original.starts_with(kOpening)) << original;
    const auto spans = testing::batchEventSpans(original);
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
            ++expectedLines;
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

// A real finished file damaged at every offset, in each way a disk fault, a stray write or a bad
// copy can: one byte set to a byte no UTF-8 text holds, a control character or a character of the
// grammar, or one bit flipped; a second damaged place in the last event, or the file torn inside
// it, or a ']' before it, or the end of the list that ends the second event cut (the events after
// it then read inside that list); a zeroed run, or bytes cut out; bytes before the opening text, or
// cut from it; and a file with every kind of event, the event calls' and those a host hands to
// Analytics::process unstamped, damaged where any of them stands. The files the
// storage then lists read as the server takes them and hold every event the damage did not touch
// exactly once, and nothing else but an event it hit, as it now reads (a byte changed inside a text
// may leave it whole, with the same members): never an object nested in an event, nor the head of
// one that the damage closed early. Each damaged file gets one console line at most, and one
// whenever what is sent is not the file as it was. The copies of a stretch of offsets are planted
// side by side, each named by its offset.
struct Layout {
    std::string original;
    std::vector<std::pair<std::size_t, std::size_t>> events;  // where each begins and ends
    std::size_t middleOf(std::size_t event) const { return (events[event].first + events[event].second) / 2; }
};

// A damaged copy, and the stretches of the original it touched.
struct Edit {
    std::string contents;
    std::vector<std::pair<std::size_t, std::size_t>> touched;
};

struct Damage {
    std::string name;
    // Nothing when it does not apply at the offset, or changes nothing there.
    std::function<std::optional<Edit>(const Layout&, std::size_t offset)> apply;
    // It may leave an event whole with other members or nesting.
    bool reshapes = false;
    // It damages the file with every kind of event, the event calls' and those handed to process().
    bool allKinds = false;
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class StorageDamageSweep : public ::testing::TestWithParam<Damage> {};

void collectNested(const nlohmann::json& value, std::vector<nlohmann::json>& nested) {
    for (const auto& member : value) {
        if (!member.is_structured()) continue;
        nested.push_back(member);
        collectNested(member, nested);
    }
}

// Whether `element` may be `event` as damage left it: its members, one of whose names may read
// otherwise. The head of an event that damage closed early lacks some; a nested object is another.
// Bytes cut out of an event may leave it whole with two members run together or its nesting changed:
// it is still the event that carries its own message id and nearly all its members.
bool mayBeDamaged(const nlohmann::json& event, const nlohmann::json& element, bool reshaped) {
    if (!element.is_object()) return false;
    // An event handed to process() carries no message id: its name tells it.
    const auto identity = [](const nlohmann::json& object) {
        for (const char* name : {"messageId", "event", "name", "userId", "groupId"}) {
            if (object.contains(name)) return object.at(name);
        }
        return nlohmann::json();
    };
    if (reshaped && element.size() + 2 >= event.size() && identity(element) == identity(event)) return true;
    if (element.size() != event.size()) return false;
    const auto names = [](const nlohmann::json& object) {
        std::vector<std::string> all;
        for (const auto& [name, member] : object.items()) all.push_back(name);
        return all;
    };
    std::vector<std::string> others;
    std::ranges::set_difference(names(element), names(event), std::back_inserter(others));
    return others.size() <= 1;
}

TEST_P(StorageDamageSweep, AtEveryOffsetOnlyTheEventsItHitAreLost) {
    DeliveryEnvironment environment;
    Layout layout{recordFinishedFile(environment, GetParam().allKinds), {}};
    layout.events = testing::batchEventSpans(layout.original);
    ASSERT_EQ(layout.events.size(), GetParam().allKinds ? 9u : 3u) << layout.original;
    std::vector<nlohmann::json> events, nested;
    for (const auto& [begin, end] : layout.events) {
        events.push_back(nlohmann::json::parse(layout.original.substr(begin, end - begin)));
        collectNested(events.back(), nested);
    }
    std::map<std::string, std::vector<std::size_t>> faults;  // the offsets of each
    constexpr std::size_t kGroup = 256;
    for (std::size_t first = 0; first < layout.original.size(); first += kGroup) {
        const std::string writeKey = "sweep-" + std::to_string(first);
        const auto folder = enginetest::eventsFolder(environment.home(), writeKey);
        std::map<std::size_t, std::pair<std::string, std::vector<bool>>> planted;  // offset: the copy, the events hit
        for (std::size_t offset = first; offset < std::min(first + kGroup, layout.original.size()); ++offset) {
            const auto edit = GetParam().apply(layout, offset);
            if (!edit || edit->contents == layout.original) continue;
            std::vector<bool> hit;
            for (const auto& event : layout.events) {
                hit.push_back(std::ranges::any_of(edit->touched, [&](auto range) {
                    return range.first < event.second && range.second > event.first;
                }));
            }
            testing::writeFile(folder / (std::to_string(offset) + "-lumatix-events.temp"), edit->contents);
            planted.emplace(offset, std::pair(edit->contents, std::move(hit)));
        }
        test::SDKLogCapture console;
        const auto storage = Storage::make(writeKey, nullptr);
        const auto listed = storage->read(Storage::Constants::events);
        for (const auto& [offset, copy] : planted) {
            const auto& [contents, hit] = copy;
            const auto name = std::to_string(offset) + "-lumatix-events.temp";
            const auto lines = std::ranges::count_if(console.lines(), [&name](const std::string& line) {
                return line.starts_with("Storage: ") && line.find(" " + name) != std::string::npos;
            });
            const auto file =
                std::ranges::find_if(*listed, [&](const auto& url) { return url.lastPathComponent() == name; });
            const auto sent = file == listed->end() ? std::string() : testing::readFile(file->path());
            if (lines > 1 || (lines == 0 && sent != contents)) faults["not one line"].push_back(offset);
            if (std::ranges::any_of(console.lines(), [&name](const std::string& line) {
                    return line.starts_with(std::string(kDroppedLine) + " of " + name);
                }))
                faults["a line naming no range"].push_back(offset);
            if (file == listed->end()) {
                if (std::ranges::find(hit, false) != hit.end()) faults["not listed"].push_back(offset);
                continue;
            }
            if (!testing::CollectionServer::isWellFormedBatch(sent)) {
                faults["refused by the server"].push_back(offset);
                continue;
            }
            std::vector<int> received(events.size(), 0);
            std::vector<bool> hitLeft = hit;
            const auto batch = nlohmann::json::parse(sent).at("batch");
            for (const auto& element : batch) {
                const auto index = static_cast<std::size_t>(std::ranges::find(events, element) - events.begin());
                if (index < events.size()) {
                    ++received[index];
                    continue;
                }
                if (std::ranges::find(nested, element) != nested.end())
                    faults["a nested object sent"].push_back(offset);
                // Only an event the damage hit, as it now reads.
                std::size_t asRead = 0;
                while (asRead < events.size() &&
                       !(hitLeft[asRead] && mayBeDamaged(events[asRead], element, GetParam().reshapes)))
                    ++asRead;
                if (asRead == events.size()) {
                    faults["an object sent that is no event"].push_back(offset);

                } else {
                    hitLeft[asRead] = false;
                }
            }
            for (std::size_t index = 0; index < events.size(); ++index) {
                if (!hit[index] && received[index] != 1) faults["an untouched event lost or twice"].push_back(offset);
                if (hit[index] && received[index] > 1) faults["an event sent twice"].push_back(offset);
            }
        }
        std::filesystem::remove_all(folder);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// At each offset, `length` bytes (none: an insertion) replaced by `change` of what they were, when
// `applies` there; the bytes before the first event count as touched by what touches the opening.
Damage splice(std::string name, std::size_t length, std::function<std::string(std::string)> change,
              bool reshapes = false, std::function<bool(std::size_t)> applies = {}) {
    return {std::move(name),
            [=](const Layout& layout, std::size_t offset) -> std::optional<Edit> {
                if (offset + length > layout.original.size() || (applies && !applies(offset))) return std::nullopt;
                Edit edit{layout.original, {{offset, std::max(offset + length, offset + 1)}}};
                edit.contents.replace(offset, length, change(layout.original.substr(offset, length)));
                return edit;
            },
            reshapes};
}

// 0xFF at the offset, and a second damage: the stretch `where` names replaced by `with`, or the
// file torn there (to its end).
Damage withAnother(std::string name, std::function<std::pair<std::size_t, std::size_t>(const Layout&)> where,
                   std::string with, bool torn = false) {
    return {std::move(name), [=](const Layout& layout, std::size_t offset) -> std::optional<Edit> {
                const auto [begin, end] = where(layout);
                if (!torn && offset >= begin && offset < end) return std::nullopt;
                Edit edit{layout.original, {{offset, offset + 1}, {begin, torn ? layout.original.size() : end}}};
                // The byte first: the stretch after it stays where it was.
                edit.contents[offset] = '\xFF';
                if (torn) {
                    edit.contents.resize(std::max(begin, offset + 1));
                } else {
                    edit.contents.replace(begin, end - begin, with);
                }
                return edit;
            }};
}

std::vector<Damage> everyDamage() {
    std::vector<Damage> damages;
    for (const char byte : std::string_view("\xFF\0 \",{}]#", 9))
        damages.push_back(splice("set_to_byte_" + std::to_string(static_cast<unsigned char>(byte)), 1,
                                 [byte](std::string) { return std::string(1, byte); }));
    for (int bit = 0; bit < 8; ++bit)
        damages.push_back(splice("bit_" + std::to_string(bit) + "_flipped", 1, [bit](std::string was) {
            return std::string(1, static_cast<char>(was[0] ^ (1 << bit)));
        }));
    const auto middleOfTheLast = [](const Layout& layout) {
        const auto middle = layout.middleOf(layout.events.size() - 1);
        return std::pair(middle, middle + 1);
    };
    damages.push_back(withAnother("and_the_last_event_damaged", middleOfTheLast, "\xFF"));
    damages.push_back(withAnother("and_the_file_torn_inside_the_last_event", middleOfTheLast, "", true));
    // A ']' that no closing text follows, in place of the comma before the last event; the end of the
    // list that ends the second event cut, which leaves the events after it in that list.
    damages.push_back(withAnother(
        "and_a_bracket_before_the_last_event",
        [](const Layout& layout) {
            const auto comma = layout.events[layout.events.size() - 2].second;
            return std::pair(comma, comma + 1);
        },
        "]"));
    damages.push_back(withAnother(
        "and_the_end_of_the_second_event_s_list_cut",
        [](const Layout& layout) { return std::pair(layout.events[1].second - 3, layout.events[1].second); }, ""));
    damages.push_back(splice("four_bytes_zeroed", 4, [](std::string) { return std::string(4, '\0'); }));
    for (const auto& [name, length] : {std::pair{"two", 2}, {"three", 3}, {"seven", 7}})
        damages.push_back(splice(
            std::string(name) + "_bytes_cut_out", length, [](std::string) { return ""; }, true));
    // The opening text not where it should be: a byte or a byte-order mark before it, two bytes cut
    // from it.
    const auto atTheStart = [](std::size_t offset) { return offset == 0; };
    damages.push_back(splice(
        "a_zero_byte_before_the_file", 0, [](std::string) { return std::string(1, '\0'); }, false, atTheStart));
    damages.push_back(splice(
        "a_byte_order_mark_before_the_file", 0, [](std::string) { return "\xEF\xBB\xBF"; }, false, atTheStart));
    damages.push_back(splice(
        "two_bytes_cut_from_the_opening_text", 2, [](std::string) { return ""; }, false,
        [](std::size_t offset) { return offset + 2 <= kOpening.size(); }));
    // An object that wraps every event and the closing text is no event: an object opened after the
    // opening text, or bytes of it written twice, and never closed.
    damages.push_back(splice(
        "an_object_opened_after_the_opening_text", 1, [](std::string was) { return was + R"({"x":[)"; }, false,
        [](std::size_t offset) { return offset + 1 == kOpening.size(); }));
    for (const std::size_t length : {8, 128})
        damages.push_back(splice(
            std::to_string(length) + "_bytes_from_7_written_twice", length, [](std::string was) { return was + was; },
            false, [](std::size_t offset) { return offset == 7; }));
    // The file with every kind of event: a byte that breaks the grammar in each, a '}' in place of
    // each comma, bytes cut out; the first in two halves of the file, each a test's time.
    for (const auto& [name, half] : {std::pair{"set_to_byte_255", 1},
                                     {"set_to_byte_255", 2},
                                     {"set_to_byte_125", 0},
                                     {"three_bytes_cut_out", 0}}) {
        auto damage = *std::ranges::find(damages, std::string_view(name), &Damage::name);
        damage.name = "all_kinds_" + damage.name + (half == 0 ? "" : "_half_" + std::to_string(half));
        damage.allKinds = true;
        damage.apply = [apply = damage.apply, half = half](const Layout& layout, std::size_t offset) {
            const bool second = 2 * offset >= layout.original.size();
            return half == 0 || second == (half == 2) ? apply(layout, offset) : std::nullopt;
        };
        damages.push_back(std::move(damage));
    }
    return damages;
}

INSTANTIATE_TEST_SUITE_P(Damages, StorageDamageSweep, ::testing::ValuesIn(everyDamage()),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// What the SDK never writes reads as damage: an element of the array that is not an object (or is
// an empty one), a number no double holds, text that is not UTF-8, an escaped surrogate without its other half.
// Each costs the event that holds it alone, with one line; what the SDK does write (the same
// kinds of text in their valid forms) is sent byte for byte.
TEST(StorageDamage, WhatTheSDKNeverWritesIsDroppedAloneAndWhatItWritesIsSentAsItIs) {
    const std::string closing = R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"damage@ios"})";
    const std::string before = R"({"type":"track",)" + kStamp + R"(,"event":"before","properties":{"n":-12.5e3}})";
    const std::string after = R"({"type":"track",)" + kStamp + R"(,"event":"behind","properties":{"u":"\/x"}})";
    struct Case {
        std::string what;
        std::string element;
        bool dropped;
    };
    const std::vector<Case> cases{
        {"a number", "42", true},
        {"a text", R"("text")", true},
        {"an array", R"([{"type":"track","name":"inner"}])", true},
        {"an object with no member", "{}", true},
        {"a number past a double's range", R"({"event":"x","n":1e999})", true},
        {"a number below a double's least", R"({"event":"x","n":-1e-400})", true},
        {"an overlong UTF-8 form", "{\"event\":\"x\",\"s\":\"\xC0\xAF\"}", true},
        {"a surrogate in UTF-8", "{\"event\":\"x\",\"s\":\"\xED\xA0\x80\"}", true},
        {"a lone escaped surrogate", R"({"event":"x","s":"\ud800 "})", true},
        {"an escaped low surrogate first", R"({"event":"x","s":"\udc00\ud800"})", true},
        {"valid forms of each",
         "{\"type\":\"track\",\"event\":\"valid\",\"s\":\"\\ud83d\\ude00 \xF0\x9F\x98\x80 \xE2\x82\xAC "
         "\\u00e9\",\"max\":1."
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

// An event as the SDK writes one, its kind first, with a padding value in `lists` lists; with
// `endsInList`, its properties end in a list that holds an object beginning as an event does.
std::string eventText(const std::string& name, std::size_t padding = 8, bool endsInList = false,
                      std::size_t lists = 0) {
    return R"({"type":"track",)" + kStamp + R"(,"event":")" + name + R"(","properties":{"p":)" +
           std::string(lists, '[') + '"' + std::string(padding, 'x') + '"' + std::string(lists, ']') +
           (endsInList ? R"(,"last":[{"type":"b"}]}})" : R"(}})");
}

const std::string kClosing = R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"damage@ios"})";

// How damagedFile damages an event: one byte inside it set to 0xFF, which no UTF-8 text holds; its
// last three bytes cut (the end of a list that ends it, and of the objects around it, which leaves
// every later event inside that list); or the whole event replaced by 20 KB of texts that each begin
// as the closing text does and go on as none does, by 500 KB of texts that each begin as an event
// does, or by objects nested 1,000 deep that begin as events do, left open around a list that
// every later event reads as in.
enum class Hit { aByte, itsListEnd, closingTextsBegun, eventsBegun, nestedLeftOpen };

// A file of events, the `damaged` ones hit so.
std::string damagedFile(const std::vector<std::string>& events, const std::vector<std::size_t>& damaged,
                        Hit hit = Hit::aByte) {
    std::string contents = kOpening;
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (index != 0) contents += ',';
        contents += events[index];
        if (std::ranges::find(damaged, index) == damaged.end()) continue;
        if (hit == Hit::itsListEnd) {
            contents.resize(contents.size() - 3);
        } else if (hit == Hit::nestedLeftOpen) {
            contents.resize(contents.size() - events[index].size());
            for (int depth = 0; depth < 1000; ++depth) contents += R"({"type":"identify","traits":)";
            contents += R"({"l":[{"type":"b"})";
        } else if (hit == Hit::closingTextsBegun || hit == Hit::eventsBegun) {
            contents.resize(contents.size() - events[index].size());
            const bool closing = hit == Hit::closingTextsBegun;
            for (const auto begun = contents.size(); contents.size() < begun + (closing ? 20'000 : 500'000);)
                contents += closing ? R"(],"sentAt":")" : R"({"type":")";
        } else {
            contents[contents.size() - events[index].size() / 2] = '\xFF';
        }
    }
    return contents + kClosing;
}

// The point whose call fails, and how many of its calls pass first; whether one failed. The reads
// and copies of finished files begun meanwhile are counted, and the open's look at what it opened
// fails only on the thread of the last read begun: the process opens other files meanwhile.
const char* failingPoint = "";
std::atomic<int> callsBeforeFailing{0};
std::atomic<bool> failedACall{false};
std::atomic<int> readsBegun{0}, copiesBegun{0};
std::atomic<std::thread::id> readingThread;

bool failOneCall(const char* point) {
    if (std::strcmp(point, "FinishedFileCheck.reading") == 0) {
        ++readsBegun;
        readingThread = std::this_thread::get_id();
    }
    copiesBegun += std::strcmp(point, "MendedCopy.create") == 0 ? 1 : 0;
    if (std::strcmp(point, failingPoint) != 0) return false;
    if (std::strcmp(point, "RegularFile.fstat") == 0 && readingThread.load() != std::this_thread::get_id())
        return false;
    if (callsBeforeFailing.fetch_sub(1) != 0) return false;
    failedACall = true;
    return true;
}

// A mend writes the file again as a copy with only its whole events, piece by piece whatever the
// file's size (only an event of megabytes makes one larger than a batch), and the copy takes the
// file's place only once it is whole on the disk. Damage in several events costs those alone, in any
// number of places, and so does the end of a list cut from any number of events, which leaves every
// event after each one inside it, objects nested in each other that begin as events do, left open,
// or texts that begin as the closing text or an event does: the search reads the whole file within
// its budget. An event
// written without a kind (a host may hand Analytics::process one) is kept like any other once the
// read has resumed, and any number of events handed over unstamped right after the damage are
// kept. Where any call on the mend's way fails (a full disk, here a limit on the
// size of the files the process writes; or each call of the read and the copy in turn, made to
// fail) the file is left as it was, with one line naming the call, and the next start mends it:
// nothing is cut back or set aside for a failed call, which could not be undone.
TEST(StorageDamage, AMendCostsOnlyTheEventsItHitWhateverTheSizeTheRoomOrAFailedCall) {
    struct Case {
        std::size_t events, padding, lastPadding;
        std::vector<std::size_t> damaged;
        // What fails in a first start: "" nothing, "file size" a limit, else the point of a call.
        std::string failing;
        int callsBefore = 0;
        std::optional<std::size_t> kindless;
        // Events 1 to this written as a host hands them to Analytics::process: a kind, no stamp.
        std::size_t handed = 0;
        // How the damaged ones are hit; every event ends in a list where it is its end.
        Hit hit = Hit::aByte;
        // The lists each event's padding stands in: 1,000 nest it deeper than the JSON read takes,
        // as a host's properties may.
        std::size_t lists = 0;
    };
    // Every other event damaged, from the first, in this many places: past any count of places, any
    // count of events handed over unstamped, every untouched event is kept.
    const auto everyOther = [](std::size_t places) {
        std::vector<std::size_t> damaged;
        for (std::size_t place = 0; place < places; ++place) damaged.push_back(2 * place);
        return damaged;
    };
    // This many places spread evenly through this many events.
    const auto spread = [](std::size_t places, std::size_t events) {
        std::vector<std::size_t> damaged;
        for (std::size_t place = 1; place <= places; ++place) damaged.push_back(place * events / (places + 1));
        return damaged;
    };
    std::vector<Case> cases{{3, 8, 6000, {0}, "file size", 0, {}},
                            {3, 8, 6000, {1}, "file size", 0, {}},
                            {17'000, 960, 960, {8'500}, "", 0, {}},
                            {5, 8, 8, {1, 3}, "", 0, {}},
                            {5, 8, 8, {0, 2, 4}, "", 0, {}},
                            {7, 8, 8, {0}, "", 0, 5},
                            {1000, 8, 8, everyOther(65), "", 0, {}},
                            {1000, 8, 8, everyOther(70), "", 0, {}},
                            {1000, 8, 8, everyOther(200), "", 0, {}},
                            {200, 8, 8, everyOther(100), "", 0, {}},
                            {18, 8, 8, {0}, "", 0, {}, 16},
                            {42, 8, 8, {0}, "", 0, {}, 40},
                            {1000, 200, 200, spread(16, 1000), "", 0, {}, 0, Hit::itsListEnd},
                            {1000, 200, 200, spread(40, 1000), "", 0, {}, 0, Hit::itsListEnd},
                            {1000, 200, 200, spread(200, 1000), "", 0, {}, 0, Hit::itsListEnd},
                            {5, 8, 8, {1, 3}, "", 0, {}, 0, Hit::aByte, 1000},
                            {1000, 200, 200, spread(4, 1000), "", 0, {}, 0, Hit::closingTextsBegun},
                            {1000, 200, 200, spread(4, 1000), "", 0, {}, 0, Hit::eventsBegun},
                            {1000, 200, 200, spread(16, 1000), "", 0, {}, 0, Hit::nestedLeftOpen}};
    for (const char* point :
         {"BatchReading.open", "BatchReading.read", "MendedCopy.open", "MendedCopy.read", "MendedCopy.create",
          "MendedCopy.write", "MendedCopy.sync", "MendedCopy.rename", "RegularFile.fstat"}) {
        for (int calls = 0; calls < 3; ++calls) cases.push_back({3, 8, 8, {1}, point, calls, {}});
    }
    DeliveryEnvironment environment;
    int row = 0;
    for (const auto& [count, padding, lastPadding, damaged, failing, callsBefore, kindless, handed, hit, lists] :
         cases) {
        SCOPED_TRACE(std::to_string(count) + " events, damage (" + std::to_string(static_cast<int>(hit)) + ") in " +
                     ::testing::PrintToString(damaged) + ", failing " + failing + " after " +
                     std::to_string(callsBefore));
        std::vector<std::string> events;
        std::vector<std::string> expected{"after"};
        for (std::size_t index = 0; index < count; ++index) {
            const std::string name = "e" + std::to_string(index);
            if (index == kindless || (index >= 1 && index <= handed)) {
                events.push_back(R"({)" + std::string(index == kindless ? "" : R"("type":"track",)") + R"("event":")" +
                                 name + R"("})");
            } else {
                events.push_back(
                    eventText(name, index + 1 == count ? lastPadding : padding, hit == Hit::itsListEnd, lists));
            }
            if (std::ranges::find(damaged, index) == damaged.end()) expected.push_back(name);
        }
        std::sort(expected.begin(), expected.end());
        const std::string writeKey = "mend-" + std::to_string(row++);
        const auto file = enginetest::eventsFolder(environment.home(), writeKey) / "0-lumatix-events.temp";
        const std::string contents = damagedFile(events, damaged, hit);
        testing::writeFile(file, contents);
        if (!failing.empty()) {
            test::SDKLogCapture console;
            std::vector<std::string> received;
            failingPoint = failing.c_str();
            callsBeforeFailing = callsBefore;
            failedACall = false;
            readsBegun = copiesBegun = 0;
            readingThread = std::thread::id();
            const testing::ScopedFaultHandler faults(&failOneCall);
            // Listed three times, the file is read and copied once: nothing changed meanwhile that
            // could let its mend succeed.
            if (failing == "file size") {
                // Room for this start's own files, not for the copy.
                struct rlimit before {};
                ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
                struct rlimit limited = before;
                limited.rlim_cur = 4096;
                const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
                received = startRecordAndFlush(environment, writeKey, 3);
                ::setrlimit(RLIMIT_FSIZE, &before);
                std::signal(SIGXFSZ, signalBefore);
            } else {
                received = startRecordAndFlush(environment, writeKey, 3);
                // Past the calls the mend makes: it was mended in this start.
                if (!failedACall) {
                    EXPECT_GT(callsBefore, 0) << "no call reached " << failing;
                    continue;
                }
            }
            EXPECT_EQ(received, std::vector<std::string>{"after"});
            EXPECT_EQ(testing::readFile(file), contents);
            EXPECT_EQ(readsBegun, 1);
            EXPECT_LE(copiesBegun, 1);
            const std::string call = failing == "file size"         ? "write"
                                     : failing == "MendedCopy.sync" ? "fsync"
                                                                    : failing.substr(failing.find('.') + 1);
            EXPECT_EQ(linesStartingWith(console, "Storage: Left 0-lumatix-events.temp as it is: "), 1u);
            EXPECT_TRUE(std::ranges::any_of(console.lines(),
                                            [&](const std::string& line) {
                                                return line.starts_with("Storage: Left ") &&
                                                       line.find("(" + call) != std::string::npos;
                                            }))
                << "no line names the failed call, " << call;
            EXPECT_EQ(linesStartingWith(console, "Storage: Set aside "), 0u);
            EXPECT_EQ(droppedLines(console), 0u);
        }
        test::SDKLogCapture console;
        const auto received = startRecordAndFlush(environment, writeKey);
        EXPECT_TRUE(received == expected) << received.size() << " received, not the " << expected.size()
                                          << " untouched events and the new one, once each";
        EXPECT_EQ(droppedLines(console), 1u);
        EXPECT_EQ(std::ranges::count_if(console.lines(),
                                        [](const std::string& line) { return line.find(" unread: ") != line.npos; }),
                  0)
            << "the search spent its budget";
    }
}

// A damaged file whose mend finds no room, on a small disk where bursts of events come and go:
// the copy must not take the room the events' own files need, nor be written again at each
// listing while nothing has changed that could let it succeed. Only a real full disk shows what a
// failing copy costs, so the child process records on a tmpfs of its own. The room left holds
// every event of the bursts even were none of them uploaded, and not the copy.
constexpr const char* kSmallDiskChild = "StorageDamageChild.RecordsBurstsOnASmallDisk";
constexpr std::uint64_t kSmallDisk = 16 << 20;
constexpr std::uint64_t kRoomLeft = 6'000'000;
constexpr int kBursts = 4, kBurstEvents = 1250;

std::uint64_t freeBytes(const std::filesystem::path& folder) { return std::filesystem::space(folder).available; }

// The parent's collection server is in QOR_SMALL_DISK_UPLOAD_URL, the small disk is the app home.
// Plants a finished file of about 8 MB of events as the SDK writes them, one byte of the middle one
// damaged, fills the disk but for kRoomLeft, then tracks the bursts with a flush every 20 events,
// each burst uploaded before the next: no append fails and the damaged file stays as it was. Reports
// "small disk: written <bytes written in the bursts> planted <the damaged file's size> reads <of
// finished files begun> copies <begun>".
TEST(StorageDamageChild, RecordsBurstsOnASmallDisk) {
    const auto uploadURL = testing::environmentVariable("QOR_SMALL_DISK_UPLOAD_URL");
    if (!uploadURL) GTEST_SKIP() << "the child process of the small disk test; it does nothing on its own";
    const testing::ScopedEnvironment collection("QOR_COLLECTION_URL", *uploadURL);
    const std::filesystem::path home = testing::environmentVariable("QOR_APP_HOME").value();
    // The filler takes what is free: never on a real disk.
    ASSERT_LE(std::filesystem::space(home).capacity, kSmallDisk) << home << " is not the small disk";
    const std::string writeKey = "small-disk";
    const auto folder = home / "Documents" / "lumatix" / writeKey;
    const auto planted = folder / "0-lumatix-events.temp";
    std::vector<std::string> events;
    for (int index = 0; index < 8'000; ++index) events.push_back(eventText("planted-" + std::to_string(index), 900));
    const std::string contents = damagedFile(events, {events.size() / 2});
    testing::writeFile(planted, contents);
    ASSERT_GT(freeBytes(home), kRoomLeft);
    testing::writeFile(home / "filler", std::string(freeBytes(home) - kRoomLeft, '\0'));

    std::mutex mutex;
    std::vector<std::string> failures;
    auto configuration = Configuration::make(writeKey);
    configuration->modifyValues([&](Configuration::Values& values) {
        noAutomaticFlush(values);
        values.flushAt = 20;
        values.errorHandler = [&](std::exception_ptr error) {
            const std::lock_guard guard(mutex);
            failures.push_back(describeError(error));
        };
    });
    const auto writtenBefore = testing::bytesWrittenByProcess();
    failingPoint = "none";
    readsBegun = copiesBegun = 0;
    const testing::ScopedFaultHandler counting(&failOneCall);
    {
        auto analytics = Analytics::make(configuration);
        enginetest::drainMainQueue();
        const auto destination = analytics->find<QORDestination>();
        // A flush finishes the open file; one that finds uploads under way lists nothing.
        const auto onlyPlantedLeft = [&] {
            return std::distance(std::filesystem::directory_iterator(folder), {}) == 1;
        };
        for (int burst = 0; burst < kBursts; ++burst) {
            for (int index = 1; index <= kBurstEvents; ++index)
                analytics->track("burst-" + std::to_string(burst * kBurstEvents + index));
            for (int round = 0; round < 20 && !onlyPlantedLeft(); ++round) {
                destination->flush();
                destination->flushQueue()->sync([] {});
                ASSERT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));
            }
        }
        ASSERT_TRUE(pumpMainUntil([&] { return analytics.use_count() == 1; }));
    }
    std::cout << "small disk: written " << testing::bytesWrittenByProcess() - writtenBefore << " planted "
              << contents.size() << " reads " << readsBegun << " copies " << copiesBegun << std::endl;
    const std::lock_guard guard(mutex);
    EXPECT_TRUE(failures.empty()) << failures.size() << " appends failed, the first: " << failures.front();
    EXPECT_TRUE(testing::readFile(planted) == contents) << "the damaged file was changed";
}

TEST(StorageDamage, ADamagedFileWithNoRoomForItsMendCostsNoEventAndIsCopiedAtMostOnce) {
    DeliveryEnvironment environment;
    std::string refusal;
    const auto outcome = testing::runTestChildOnTmpfs(
        kSmallDiskChild, environment.home().path(), kSmallDisk,
        {{"QOR_SMALL_DISK_UPLOAD_URL", environment.collection().collectionURL()}}, refusal);
    if (!outcome) GTEST_SKIP() << "this machine gives a child process no small disk of its own: " << refusal;
    ASSERT_EQ(outcome->exitCode, 0) << outcome->output;
    unsigned long long written = 0, planted = 0;
    int reads = 0, copies = 0;
    const auto report = outcome->output.find("small disk: ");
    ASSERT_NE(report, std::string::npos) << outcome->output;
    ASSERT_EQ(std::sscanf(outcome->output.c_str() + report, "small disk: written %llu planted %llu reads %d copies %d",
                          &written, &planted, &reads, &copies),
              4);
    // The room never came back: one read, and no copy begun.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(copies, 0);

    std::map<std::string, int> arrived;
    std::uint64_t burstBytes = 0;
    for (const auto& post : environment.collection().answeredPosts()) {
        if (!testing::CollectionServer::isWellFormedBatch(post.body)) continue;
        for (const auto& name : eventNames(post.body)) ++arrived[name];
        if (post.body.find("\"burst-") != std::string::npos) burstBytes += post.body.size();
    }
    int once = 0;
    for (int index = 1; index <= kBursts * kBurstEvents; ++index)
        once += arrived["burst-" + std::to_string(index)] == 1;
    EXPECT_EQ(once, kBursts * kBurstEvents) << "of the events tracked arrived exactly once";
    // Each event is written once, to its file; the rest (the counter, console lines) is small
    // beside it. One copy of the damaged file may be tried.
    EXPECT_LE(written, 2 * burstBytes + planted) << "bytes written in the bursts, whose batches took " << burstBytes;
}

// Checks of finished files this process has not read through: counted, and the second of a start
// held while `holdSecondCheck` is set.
std::atomic<int> checks{0};
std::atomic<bool> holdSecondCheck{false};

bool countAndHoldSecondCheck(const char* point) {
    if (std::strcmp(point, "FinishedFileCheck.reading") != 0) return false;
    if (++checks == 2) {
        while (holdSecondCheck.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Only the entries of the hostile file "0-..." are left in the folder: every other batch is gone.
bool onlyHostileFileLeft(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.path().filename().string().starts_with("0-lumatix-events.temp")) return false;
    }
    return !error;
}

// A file that can never be mended (half an event, damage, then no event: objects nested two
// million deep) is read once: it is set aside under a name no batch file has (past the files of its
// name set aside before, however many), with one line, and no later start reads it. Its read holds
// up no other file's upload, no accepted batch's delete and no flush: the intact file beside it,
// read first as the smaller, is taken by the server, and it and the start's own batch are deleted,
// while that read is held, at each start; so are the events of a later flush and of one the app's
// move to the background asks for.
TEST(StorageDamage, AFileThatCannotBeMendedIsReadOnceAndHoldsUpNoUpload) {
    DeliveryEnvironment environment;
    const std::string writeKey = "hostile";
    const auto folder = enginetest::eventsFolder(environment.home(), writeKey);
    std::string hostile = kOpening + eventText("half").substr(0, 20) + "\xFF";
    for (int depth = 0; depth < 2'000'000; ++depth) hostile += R"({"k":[1,)";
    testing::writeFile(folder / "0-lumatix-events.temp", hostile + kClosing);
    const std::string earlier = kOpening + "set aside before";
    testing::writeFile(folder / "0-lumatix-events.temp.set-aside", earlier);
    for (int index = 2; index <= 100; ++index)
        testing::writeFile(folder / ("0-lumatix-events.temp.set-aside-" + std::to_string(index)), earlier);
    const testing::ScopedFaultHandler faults(&countAndHoldSecondCheck);
    for (const std::string intact : {"intact-1", "intact-2"}) {
        SCOPED_TRACE(intact);
        testing::writeFile(folder / "1-lumatix-events.temp", kOpening + eventText(intact) + kClosing);
        checks = 0;
        holdSecondCheck = true;
        test::SDKLogCapture console;
        {
            auto analytics = startAnalytics(writeKey);
            const auto destination = analytics->find<QORDestination>();
            analytics->track("own");
            destination->flush();
            const bool taken = pumpMainUntil([&] {
                const auto posts = environment.collection().answeredPosts();
                return std::ranges::any_of(
                    posts, [&](const auto& post) { return post.body.find(intact) != std::string::npos; });
            });
            const bool deleted = pumpMainUntil([&] { return onlyHostileFileLeft(folder); });
            EXPECT_TRUE(taken) << "the intact file waited for the other's read";
            EXPECT_TRUE(deleted) << "an accepted batch stayed on disk while the other file was read";
            // Only the read is pending now; the flushes asked for meanwhile are not lost.
            EXPECT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() <= 1; }));
            analytics->track(intact + " fresh");
            destination->flush();
            EXPECT_TRUE(pumpMainUntil([&] { return onlyHostileFileLeft(folder); }));
            analytics->track(intact + " backgrounded");
            platform::UIApplication::shared()->postEnterBackground();
            EXPECT_TRUE(pumpMainUntil([&] {
                const auto bodies = environment.collection().receivedBodies();
                return std::ranges::count_if(bodies, [&](const std::string& body) {
                           return body.find(intact + " fresh") != std::string::npos ||
                                  body.find(intact + " backgrounded") != std::string::npos;
                       }) == 2;
            })) << "a flush asked for while the other file was read was lost";
            platform::UIApplication::shared()->postEnterForeground();
            holdSecondCheck = false;
            destination->flushQueue()->sync([] {});
            EXPECT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));
            EXPECT_TRUE(pumpMainUntil([&] { return analytics.use_count() == 1; }));
        }
        const bool first = intact == "intact-1";
        EXPECT_EQ(checks, first ? 2 : 1);
        EXPECT_EQ(linesStartingWith(console, "Storage: Set aside 0-lumatix-events.temp: no whole event in it"),
                  first ? 1u : 0u);
        EXPECT_FALSE(std::filesystem::exists(folder / "0-lumatix-events.temp"));
        EXPECT_EQ(testing::readFile(folder / "0-lumatix-events.temp.set-aside"), earlier);
        EXPECT_TRUE(testing::readFile(folder / "0-lumatix-events.temp.set-aside-101") == hostile + kClosing);
    }
}

}  // namespace
}  // namespace qor
