// What damage to a finished batch file costs its events, family by family. A real five-event file
// the SDK wrote is copied many times, each copy damaged in its own way and planted as a finished
// file of a fresh write key, and a fresh Storage lists them as the next start would. Only what an
// app's start meets is used (Storage::make, read(events), the listed files' bytes and the console
// lines), so one source measures any tree of the SDK; nothing of the grammar's insides is asked.
//
//     damage_sweep [--jobs N] [--families abcdefgh] [--stride N] [--show N]
//
// --jobs: listings run at once (3); --families: the families to run (all); --stride: every Nth
// offset only, in families c, e, f and h (1: every offset); --show: tell the first N copies of each
// family that counted in any column, and the recorded files (0). Family h damages a second file,
// with every kind of event as the event calls stamp it and as a host hands it to process().
//
// The app home is a folder the program makes and removes, under $TMPDIR or else in /dev/shm where
// there is one. The ids and times of the recording are set to fixed ones of the same form, so runs
// on one machine damage the same bytes and compare one for one.
//
// The columns, over all copies of a family:
//   files        copies planted, 512 to a listing
//   untouched    events of the copies that the damage did not touch (no byte of theirs changed,
//                cut out or cut off)
//   lost         untouched events that did not arrive exactly once in the listed files (lost or twice)
//   not-events   elements of a listed file's "batch" array that are neither one of its copy's events
//                as written nor a damaged event as it now reads: an object with exactly the top-level
//                member names, in the same order, of an event the damage hit (damage inside a text left
//                it whole), at most one per event hit. A head cut short, a nested object, an object
//                missing members, one with a member renamed or an object that repeats a member name
//                (a splice of two events) all count.
//   as-planted   of those, the ones in files listed byte for byte as they were planted
//   reshaped     of the others, those that are an event the damage hit with its members or nesting
//                changed: its own message id and the metadata every event carries (an event handed
//                to process(), which has neither: its own tag)
//   splices      elements taken as a damaged event that differ from it in more than one member
//   refused      listed files the collection server would refuse: no JSON, no "batch" array or no
//                string "writeKey"
//   false-kept   "Storage: " lines that say the whole events are kept ("... is kept") while an untouched
//                event of their file was lost, that drop damaged bytes without naming them, or that
//                say what a file lacked ("Mended ...") while not every byte planted was sent
//   false-none   lines that say there is no whole event in the file (and keep none) while it had an
//                untouched one
//   silent       files that were not refused, fewer of whose elements arrived than it had events, with
//                no "Storage: " line naming them
#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QORUniversalSDK/Platform/Host/Host.h>

#include "Analytics/Analytics.h"
#include "Analytics/Storage/Storage.h"
#include "Networking/Client/Session/Session.h"
#include "QuietAnalytics.h"
#include "testing/CollectionServer.h"
#include "testing/FileHelpers.h"
#include "testing/IPEchoServer.h"
#include "testing/MainLoopPump.h"
#include "testing/ScopedEnvironment.h"

namespace {

using namespace qor;
// Member order matters: a damaged event is told by its member names in the order they were written.
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEvents = 5;
// The file with every kind of event: the four other kinds the event calls stamp, and the five kinds
// as a host hands them to Analytics::process, unstamped.
constexpr std::size_t kAllKindsEvents = kEvents + 4 + 5;
// Each copy's events are named "<copy id in 7 digits>-<index>", the index one character (1..9,
// then a..), so an event tells which copy it is of. A track carries its name as "event", a screen as
// "name", a group as "groupId", an identify and an alias as "userId".
constexpr std::size_t kTagDigits = 7;
constexpr std::uint64_t kMostCopies = 10'000'000;
constexpr std::string_view kRecordedTag = "0000000";
constexpr std::string_view kIndexes = "123456789abcdefghij";
constexpr std::string_view kFinishedSuffix = "-lumatix-events.temp";
constexpr std::string_view kOpeningText = "{ \"batch\": [";
// The events a damage reached, one bit each.
using Touched = std::uint32_t;

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The copy a batch file's name belongs to: "<id>-lumatix-events.temp" anywhere in the text.
std::optional<std::uint64_t> copyIdIn(std::string_view text) {
    const auto suffix = text.find(kFinishedSuffix);
    if (suffix == std::string_view::npos) return std::nullopt;
    auto start = suffix;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == suffix || suffix - start > 12) return std::nullopt;
    std::uint64_t id = 0;
    for (auto at = start; at < suffix; ++at) id = id * 10 + static_cast<std::uint64_t>(text[at] - '0');
    return id;
}

std::string fileName(std::uint64_t id) { return std::to_string(id) + std::string(kFinishedSuffix); }

// A fresh app home and loopback collection and IP-echo servers for the whole run, so that the SDK
// reaches nothing outside and leaves nothing behind.
// A fresh folder for the app home, made under $TMPDIR, else in memory (/dev/shm) where there is
// such a folder: every mend syncs its copy and the folder, which a disk makes the sweep wait for.
class AppHome {
public:
    AppHome() {
        std::filesystem::path base = std::filesystem::temp_directory_path();
        const char* chosen = std::getenv("TMPDIR");
        std::error_code error;
        if ((chosen == nullptr || *chosen == '\0') && std::filesystem::is_directory("/dev/shm", error) &&
            ::access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string pattern = (base / "qor-damage-sweep-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = pattern;
        variable_.emplace("QOR_APP_HOME", path_.string());
    }
    ~AppHome() {
        variable_.reset();
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    AppHome(const AppHome&) = delete;
    AppHome& operator=(const AppHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path documents() const { return path_ / "Documents"; }

private:
    std::filesystem::path path_;
    std::optional<testing::ScopedEnvironment> variable_;
};

struct Environment {
    AppHome home;
    std::unique_ptr<testing::CollectionServer> collection = testing::CollectionServer::makeHTTP();
    std::unique_ptr<testing::IPEchoServer> ipEcho = testing::IPEchoServer::makeHTTP();
    testing::ScopedEnvironment collectionURL{"QOR_COLLECTION_URL", collection->collectionURL()};
    testing::ScopedEnvironment ipEchoURL{"QOR_IP_ECHO_URL", ipEcho->baseURL()};
    Environment() { Session::setSharedInstance(Session::makeDefault()); }

    std::filesystem::path eventsFolder(const std::string& writeKey) const {
        return home.documents() / "lumatix" / writeKey;
    }
};

// The "Storage: " console lines, by the copy whose file they name: listings run side by side, and
// a line may be written on any of the SDK's threads.
class ConsoleLines {
public:
    ConsoleLines() {
        host::setConsoleWriter([this](std::string_view line) {
            if (!line.starts_with("Storage: ")) return;
            std::lock_guard lock(mutex_);
            if (const auto id = copyIdIn(line))
                byCopy_[*id].emplace_back(line);
            else
                ++unattributed_;
        });
    }
    ~ConsoleLines() { host::setConsoleWriter(nullptr); }
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    std::vector<std::string> take(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto found = byCopy_.find(id);
        if (found == byCopy_.end()) return {};
        auto lines = std::move(found->second);
        byCopy_.erase(found);
        return lines;
    }
    std::size_t unattributed() const {
        std::lock_guard lock(mutex_);
        return unattributed_;
    }
    // Lines that came after their file's listing had been counted.
    std::size_t late() const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& entry : byCopy_) count += entry.second.size();
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::vector<std::string>> byCopy_;
    std::size_t unattributed_ = 0;
};

// Five events with what a text reader trips on: text beyond ASCII, slashes, quotes and control
// characters to escape, fractions, arrays of objects, nested objects, and property objects whose
// first member is "type", as an event's is.
std::vector<std::pair<std::string, platform::AnyDictionary>> recordedEvents() {
    using platform::Any;
    using platform::AnyDictionary;
    const auto name = [](std::size_t index) { return std::string(kRecordedTag) + "-" + kIndexes[index - 1]; };
    return {
        {name(1), AnyDictionary{{"path", "a/b/c"},
                                {"greeting",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x9C\x93 \xF0\x9F\x98\x80"},
                                {"price", 12.5}}},
        {name(2), AnyDictionary{{"items", Any::Array{AnyDictionary{{"sku", "a/1"}, {"n", 1}, {"price", 0.25}},
                                                     AnyDictionary{{"sku", "b"}, {"n", 2}}}},
                                {"ratio", -0.00375}}},
        {name(3),
         AnyDictionary{{"nested", AnyDictionary{{"type", "screen"},
                                                {"flag", true},
                                                {"none", nullptr},
                                                {"deeper", AnyDictionary{{"type", "track"},
                                                                         {"list", Any::Array{1, 2.5, "x"}}}}}}}},
        {name(4), AnyDictionary{{"url", "https://shop.test/a/b?c=d&e=f"},
                                {"quote", "say \"hi\" \\ back"},
                                {"tab", "a\tb\nc"},
                                {"emptyObject", AnyDictionary{}},
                                {"emptyArray", Any::Array{}}}},
        {name(5), AnyDictionary{{"type", "not the kind"},
                                {"count", 42},
                                {"big", 1234567.875},
                                {"names", Any::Array{"Zo\xC3\xAB", "\xE6\x97\xA5\xE6\x9C\xAC"}}}},
    };
}

// A finished file as the SDK writes it: the five events tracked through a started instance, the
// file finished and listed by its storage.
std::string recordFinishedFile(const Environment& environment, bool allKinds) {
    const std::string writeKey = "recorded";
    std::string contents;
    {
        auto analytics = bench::analyticsWithoutFlushes(writeKey);
        for (const auto& [name, properties] : recordedEvents()) analytics->track(name, properties);
        if (allKinds) {
            const auto name = [](std::size_t index) { return std::string(kRecordedTag) + "-" + kIndexes[index - 1]; };
            const platform::AnyDictionary traits{
                {"plan", "pro"}, {"seats", 3}, {"tags", platform::Any::Array{"a", "b"}}};
            analytics->identify(name(6), traits);
            analytics->screen(name(7), "Main", platform::AnyDictionary{{"from", "a/b"}});
            analytics->group(name(8), traits);
            analytics->alias(name(9));
            analytics->process(TrackEvent(name(10), JSON(JSON::Object{{"sku", "x/1"}, {"n", 2}})));
            analytics->process(IdentifyEvent(name(11), JSON(JSON::Object{{"plan", "free"}})));
            analytics->process(ScreenEvent(name(12), "Side", std::nullopt));
            analytics->process(GroupEvent(name(13), JSON(JSON::Object{{"size", 12}})));
            analytics->process(AliasEvent(name(14)));
        }
        const auto finished = analytics->storage()->read(Storage::Constants::events);
        if (finished && finished->size() == 1) contents = readBytes(finished->front().path());
        testing::pumpMainUntil([&] { return analytics.use_count() == 1; });
    }
    std::filesystem::remove_all(environment.eventsFolder(writeKey));
    return contents;
}

// The ids and times of a recording are set to fixed ones of the same form and length, so that every
// run, of any tree on the same machine, damages the same bytes and its counts compare one for one:
// an id always to the same one (the anonymous id is every event's), each time to one of its own
// (two events may or may not fall in the same millisecond).
void fixChangingValues(std::string& text) {
    const std::regex changing(R"re("([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|)re"
                              R"re([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)")re");
    std::map<std::string, std::string> ids;
    std::size_t times = 0;
    std::string result;
    std::size_t copied = 0;
    const auto numbered = [](std::size_t number) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03zu", number % 1000);
        return std::string(digits);
    };
    for (auto match = std::sregex_iterator(text.begin(), text.end(), changing); match != std::sregex_iterator();
         ++match) {
        const std::string found = (*match)[1].str();
        std::string replacement;
        if (found.size() == 36) {
            auto& id = ids[found];
            if (id.empty()) id = "00000000-0000-4000-8000-000000000" + numbered(ids.size());
            replacement = id;
        } else {
            replacement = "2026-01-02T03:04:05." + numbered(++times) + "Z";
        }
        const auto at = static_cast<std::size_t>(match->position(1));
        result.append(text, copied, at - copied).append(replacement);
        copied = at + found.size();
    }
    text = result.append(text, copied);
}

// The recorded file and where its events lie.
struct Original {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // each event's first byte and one past its '}'
    std::vector<std::size_t> tagAt;                          // where each event's tag starts
    std::vector<Json> events;                                // as recorded
    std::vector<std::vector<std::string>> memberNames;       // each event's top-level members, in order

    // The events that share a byte with [from, to).
    Touched touchedBy(std::size_t from, std::size_t to) const {
        Touched touched = 0;
        for (std::size_t index = 0; index < spans.size(); ++index) {
            if (from < spans[index].second && to > spans[index].first) touched |= 1u << index;
        }
        return touched;
    }
    // A byte inside event `index`, `part` of the way through it.
    std::size_t inside(std::size_t index, double part) const {
        const auto [begin, end] = spans[index];
        return begin + 1 + static_cast<std::size_t>(part * static_cast<double>(end - begin - 2));
    }
};

std::vector<std::string> memberNamesOf(const Json& object) {
    std::vector<std::string> names;
    for (const auto& member : object.items()) names.push_back(member.key());
    return names;
}

std::optional<Original> analyse(std::string text, std::size_t events) {
    Original original;
    original.text = std::move(text);
    fixChangingValues(original.text);
    if (!original.text.starts_with(kOpeningText)) return std::nullopt;
    original.spans = testing::batchEventSpans(original.text);
    if (original.spans.size() != events) return std::nullopt;
    for (std::size_t index = 0; index < events; ++index) {
        const auto [begin, end] = original.spans[index];
        const std::string name = "\"" + std::string(kRecordedTag) + "-" + kIndexes[index] + "\"";
        const auto at = original.text.find(name, begin);
        if (at == std::string::npos || at >= end) return std::nullopt;
        original.tagAt.push_back(at + 1);
        original.events.push_back(Json::parse(original.text.substr(begin, end - begin)));
        original.memberNames.push_back(memberNamesOf(original.events.back()));
    }
    return original;
}

Touched bit(std::size_t index) { return 1u << index; }

// One damaged copy of the file.
struct Copy {
    std::uint64_t id = 0;
    std::string text;
    Touched touched = 0;
    std::string what;  // the damage, for the examples shown
};

// What the copies of a family cost, summed.
struct Tally {
    std::uint64_t files = 0;
    std::uint64_t untouched = 0;
    std::uint64_t lost = 0;       // untouched events that did not arrive exactly once
    std::uint64_t notEvents = 0;  // elements sent that are neither an event nor a damaged one as it reads
    std::uint64_t asPlanted = 0;  // of them, in files listed byte for byte as they were planted
    std::uint64_t reshaped = 0;   // of the others, an event the damage hit with other members
    std::uint64_t splices = 0;    // read as a damaged event, but more than one member differs
    std::uint64_t refused = 0;    // listed files the collection server would refuse
    std::uint64_t falseKept = 0;
    std::uint64_t falseNoWhole = 0;
    std::uint64_t silent = 0;
    // Copies that counted against a column, told in a line each (as many as were asked for).
    std::vector<std::pair<std::uint64_t, std::string>> examples;

    Tally& operator+=(const Tally& other) {
        files += other.files;
        untouched += other.untouched;
        lost += other.lost;
        notEvents += other.notEvents;
        asPlanted += other.asPlanted;
        reshaped += other.reshaped;
        splices += other.splices;
        refused += other.refused;
        falseKept += other.falseKept;
        falseNoWhole += other.falseNoWhole;
        silent += other.silent;
        examples.insert(examples.end(), other.examples.begin(), other.examples.end());
        return *this;
    }
};

// What arrived of one copy.
struct Arrived {
    std::array<int, kAllKindsEvents> events{};  // each event as written, by its tag
    int asDamaged = 0;                          // objects read as a damaged event of the copy
    int splices = 0;
    int notEvents = 0;
    int reshaped = 0;           // of them, an event the damage hit with other members
    std::string firstNotEvent;  // its start, for the examples
    bool asPlanted = false;     // the file was listed byte for byte as it was planted
    bool plantedKept = false;   // the listed file holds every byte planted, in order, but a last comma
    bool refused = false;
};

// The member that carries an event's tag, by its kind.
std::string_view tagMember(const Json& element) {
    const auto kind = element.find("type");
    if (kind == element.end() || !kind->is_string()) return "event";
    const auto text = kind->get<std::string>();
    if (text == "screen") return "name";
    if (text == "group") return "groupId";
    if (text == "identify" || text == "alias") return "userId";
    return "event";
}

// The copy's event that the element is, when it is one exactly: its index.
std::optional<std::size_t> eventOf(const Original& original, Json& element, std::uint64_t& id) {
    if (!element.is_object()) return std::nullopt;
    const auto name = element.find(tagMember(element));
    if (name == element.end() || !name->is_string()) return std::nullopt;
    const std::string text = name->get<std::string>();
    if (text.size() != kTagDigits + 2 || text[kTagDigits] != '-') return std::nullopt;
    const auto index = kIndexes.substr(0, original.events.size()).find(text[kTagDigits + 1]);
    if (index == std::string_view::npos) return std::nullopt;
    id = 0;
    for (std::size_t at = 0; at < kTagDigits; ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    // Compared under the recorded name, then given its own back.
    *name = std::string(kRecordedTag) + text.substr(kTagDigits);
    const bool same = element == original.events[index];
    *name = text;
    return same ? std::optional(index) : std::nullopt;
}

// The members in which the element differs from event `index` of copy `id`, or nothing when its
// member names are not that event's, in that order.
// Whether the element is an event the damage hit, its members or nesting changed: it carries that
// event's own message id and the metadata every event carries, or, for an event handed to process()
// (which has neither), its own tag as that event carries it.
bool reshapedHit(const Original& original, const Json& element, Touched touched, std::uint64_t id) {
    if (!element.is_object()) return false;
    const auto messageId = element.find("messageId");
    for (std::size_t index = 0; index < original.events.size(); ++index) {
        if (!(touched & (1u << index))) continue;
        const auto& event = original.events[index];
        if (event.contains("messageId")) {
            if (element.contains("_metadata") && messageId != element.end() && event.at("messageId") == *messageId)
                return true;
            continue;
        }
        char tag[kTagDigits + 1];
        std::snprintf(tag, sizeof tag, "%07llu", static_cast<unsigned long long>(id));
        const auto carried = element.find(tagMember(event));
        if (carried != element.end() && *carried == Json(std::string(tag) + "-" + kIndexes[index])) return true;
    }
    return false;
}

std::optional<std::size_t> differingMembers(const Original& original, const Json& element, std::size_t index,
                                            std::uint64_t id) {
    if (!element.is_object() || memberNamesOf(element) != original.memberNames[index]) return std::nullopt;
    std::size_t differing = 0;
    const auto tagged = tagMember(original.events[index]);
    for (const auto& member : element.items()) {
        if (member.key() == tagged) {
            char tag[kTagDigits + 1];
            std::snprintf(tag, sizeof tag, "%07llu", static_cast<unsigned long long>(id));
            differing += member.value() != Json(std::string(tag) + "-" + kIndexes[index]);
        } else {
            differing += member.value() != original.events[index].at(member.key());
        }
    }
    return differing;
}

// A file's text parsed, nothing when it is no JSON, with each element of its "batch" array marked
// when an object in it repeats a member name: the parsed value keeps only the last of them, so a
// splice of two events (the head of one, the members of the next) would read as the second whole.
struct ParsedFile {
    Json value;
    std::vector<bool> repeatsName;  // by element of the "batch" array
};

ParsedFile parseFile(const std::string& contents) {
    ParsedFile file;
    std::vector<std::size_t> names;  // member names met in each open object
    bool batchKey = false;
    bool inBatch = false;
    bool repeats = false;
    using Event = Json::parse_event_t;
    const auto noticed = [&](int depth, Event event, Json& parsed) {
        switch (event) {
            case Event::object_start:
                names.push_back(0);
                break;
            case Event::key:
                ++names.back();
                if (depth == 1) batchKey = parsed == "batch";
                break;
            case Event::object_end:
                repeats = repeats || names.back() != parsed.size();
                names.pop_back();
                break;
            case Event::array_start:
                if (depth == 1 && batchKey) {
                    inBatch = true;
                    file.repeatsName.clear();
                }
                break;
            default:
                break;
        }
        if (depth == 1 && event == Event::array_end) inBatch = false;
        // An element of the batch is done.
        if (inBatch && depth == 2 &&
            (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            file.repeatsName.push_back(repeats);
            repeats = false;
        }
        return true;
    };
    file.value = Json::parse(contents, noticed, false);
    return file;
}

// The start of an element's text, for the examples.
std::string startOf(const Json& element) {
    constexpr std::size_t kShown = 100;
    auto text = element.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kShown) text = text.substr(0, kShown) + "...";
    return text;
}

// Plants a group of copies in a fresh write key's folder, lists them with a fresh Storage and
// counts what arrived.
Tally listGroup(const Environment& environment, ConsoleLines& console, const Original& original,
                const std::vector<Copy>& group, std::uint64_t groupNumber, std::size_t show) {
    const std::string writeKey = "damage-sweep-" + std::to_string(groupNumber);
    const auto folder = environment.eventsFolder(writeKey);
    std::filesystem::create_directories(folder);
    std::unordered_map<std::uint64_t, std::size_t> position;
    for (std::size_t at = 0; at < group.size(); ++at) {
        writeBytes(folder / fileName(group[at].id), group[at].text);
        position[group[at].id] = at;
    }
    std::optional<std::vector<platform::URL>> listed;
    {
        const auto storage = Storage::make(writeKey, nullptr);
        listed = storage->read(Storage::Constants::events);
    }

    Tally tally;
    std::vector<Arrived> arrived(group.size());
    for (const auto& file : listed.value_or(std::vector<platform::URL>{})) {
        const auto id = copyIdIn(file.lastPathComponent());
        const auto own = id ? position.find(*id) : position.end();
        // A file that is no copy's (none should be listed) counts whole against the SDK.
        Arrived stray;
        Arrived& ownArrived = own != position.end() ? arrived[own->second] : stray;
        const auto contents = readBytes(file.path());
        ownArrived.asPlanted = own != position.end() && contents == group[own->second].text;
        if (own != position.end()) {
            std::string_view planted = group[own->second].text;
            if (planted.ends_with(',')) planted.remove_suffix(1);
            std::size_t at = 0;
            for (const char byte : contents) at += at < planted.size() && planted[at] == byte;
            ownArrived.plantedKept = at == planted.size();
        }
        auto [parsed, repeatsName] = parseFile(contents);
        const auto batch = parsed.is_object() ? parsed.find("batch") : parsed.end();
        const auto key = parsed.is_object() ? parsed.find("writeKey") : parsed.end();
        if (!parsed.is_object() || batch == parsed.end() || !batch->is_array() || key == parsed.end() ||
            !key->is_string()) {
            ownArrived.refused = true;
            tally.refused += own == position.end();
            continue;
        }
        for (std::size_t at = 0; at < batch->size(); ++at) {
            auto& element = (*batch)[at];
            if (at >= repeatsName.size() || repeatsName[at]) {
                if (ownArrived.notEvents++ == 0 && show > 0) ownArrived.firstNotEvent = startOf(element);
                continue;
            }
            // Only the file's own copy's events count as events: damage in a tag's digits may make
            // a damaged event read as another copy's.
            std::uint64_t tagId = 0;
            const auto index = eventOf(original, element, tagId);
            if (index && own != position.end() && tagId == group[own->second].id) {
                ++ownArrived.events[*index];
                continue;
            }
            std::optional<std::size_t> fewest;
            if (own != position.end()) {
                const auto& copy = group[own->second];
                for (std::size_t index = 0; index < original.events.size(); ++index) {
                    if (!(copy.touched & bit(index))) continue;
                    const auto differing = differingMembers(original, element, index, copy.id);
                    if (differing && (!fewest || *differing < *fewest)) fewest = differing;
                }
            }
            if (!fewest) {
                if (ownArrived.notEvents++ == 0 && show > 0) ownArrived.firstNotEvent = startOf(element);
                if (own != position.end() &&
                    reshapedHit(original, element, group[own->second].touched, group[own->second].id))
                    ++ownArrived.reshaped;
                continue;
            }
            ++ownArrived.asDamaged;
            if (*fewest > 1) ++ownArrived.splices;
        }
        if (own == position.end()) tally.notEvents += static_cast<std::uint64_t>(stray.notEvents);
    }

    for (std::size_t at = 0; at < group.size(); ++at) {
        const auto& copy = group[at];
        const auto& got = arrived[at];
        const std::size_t events = original.events.size();
        const Touched untouched = ~copy.touched & (bit(events) - 1);
        Tally one;
        // Whatever of the copy's own file was sent stands for an event that was not dropped.
        int elementsArrived = got.asDamaged + got.notEvents;
        int touchedArrived = got.asDamaged;
        for (std::size_t index = 0; index < events; ++index) {
            const int count = got.events[index];
            elementsArrived += count;
            if (untouched & bit(index)) {
                one.lost += count != 1;
            } else {
                touchedArrived += count;
            }
        }
        one.files = 1;
        one.untouched = static_cast<std::uint64_t>(std::popcount(untouched));
        one.notEvents = static_cast<std::uint64_t>(got.notEvents);
        // More objects read as the damaged events than events were damaged: the rest are none.
        const int damaged = std::popcount(copy.touched);
        if (touchedArrived > damaged) one.notEvents += static_cast<std::uint64_t>(touchedArrived - damaged);
        if (got.asPlanted) {
            one.asPlanted = one.notEvents;
        } else {
            one.reshaped = static_cast<std::uint64_t>(got.reshaped);
        }
        one.splices = static_cast<std::uint64_t>(got.splices);
        one.refused = got.refused;
        const auto lines = console.take(copy.id);
        for (const auto& line : lines) {
            // The lines the SDK prints: "Dropped damaged bytes A to B, ... of <name>[, and bytes C to D
            // unread: ...]; every whole event outside (or before) them is kept", "Mended <name>, which
            // lacked its opening text, a comma at byte N and its closing text; ...", "Set aside <name>: no whole event
            // in it; ...", "Left <name> as it is: ...". A line that says events are kept while one was lost is false,
            // and so is one that drops bytes it does not name, or says only what the file lacked of one
            // whose planted bytes were not all sent.
            const bool saysKept = line.find(" is kept") != std::string::npos;
            const bool namesNoRange = line.starts_with("Storage: Dropped damaged bytes  ") ||
                                      line.starts_with("Storage: Dropped damaged bytes of ");
            // Only the opening text, a comma or the closing text was missing: every byte planted is sent.
            const bool mendedFalsely = line.starts_with("Storage: Mended ") && !got.plantedKept;
            if ((saysKept && one.lost > 0) || namesNoRange || mendedFalsely) ++one.falseKept;
            if (line.find("no whole event") != std::string::npos && !saysKept && untouched != 0) ++one.falseNoWhole;
        }
        if (!got.refused && elementsArrived < static_cast<int>(events) && lines.empty()) one.silent = 1;
        const bool counted =
            one.lost + one.notEvents + one.splices + one.refused + one.falseKept + one.falseNoWhole + one.silent != 0;
        if (counted && tally.examples.size() < show) {
            std::string example = copy.what + "; events hit:";
            for (std::size_t index = 0; index < events; ++index) {
                if (copy.touched & bit(index)) example += " " + std::to_string(index + 1);
            }
            example += "; arrived as written:";
            for (std::size_t index = 0; index < events; ++index) example += " " + std::to_string(got.events[index]);
            example +=
                ", as damaged: " + std::to_string(got.asDamaged) + ", not events: " + std::to_string(one.notEvents);
            if (!got.firstNotEvent.empty()) example += " (" + got.firstNotEvent + ")";
            if (got.asPlanted) example += "; listed as planted";
            if (got.refused) example += "; refused";
            for (const auto& line : lines) example += "; " + line.substr(0, line.find_last_not_of('\n') + 1);
            one.examples.emplace_back(copy.id, std::move(example));
        }
        tally += one;
    }
    std::filesystem::remove_all(folder);
    return tally;
}

// Runs the listings of planted groups on worker threads while the next groups are made.
class Sweep {
public:
    // Its listings' write keys are numbered from `firstGroup` on, apart from another sweep's.
    Sweep(const Environment& environment, ConsoleLines& console, const Original& original, std::size_t jobs,
          std::size_t show, std::uint64_t firstGroup)
        : environment_(environment), console_(console), original_(original), show_(show), groupNumber_(firstGroup) {
        for (std::size_t job = 0; job < jobs; ++job) workers_.emplace_back([this] { work(); });
    }
    ~Sweep() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& worker : workers_) worker.join();
    }
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    // A copy of the file with the next copy's tag in its event names.
    Copy fresh() {
        Copy copy{nextId_++, original_.text, 0, {}};
        if (copy.id >= kMostCopies) {
            std::fprintf(stderr, "more copies than a tag tells apart\n");
            std::exit(1);
        }
        char tag[kTagDigits + 1];
        std::snprintf(tag, sizeof tag, "%07llu", static_cast<unsigned long long>(copy.id));
        for (const auto at : original_.tagAt) copy.text.replace(at, kTagDigits, tag);
        return copy;
    }

    void plant(Copy copy) {
        group_.push_back(std::move(copy));
        if (group_.size() >= kGroupSize) hand();
    }

    // Lists what is planted and waits for every listing; the family's sum.
    Tally finish() {
        if (!group_.empty()) hand();
        // The main thread runs the main queue meanwhile, for whatever the SDK puts there.
        testing::pumpMainUntil(
            [this] {
                std::lock_guard lock(mutex_);
                return queue_.empty() && busy_ == 0;
            },
            std::chrono::hours(24));
        std::lock_guard lock(mutex_);
        auto tally = std::exchange(tally_, Tally{});
        // The first copies in the order they were made, whichever listing ended first.
        std::ranges::sort(tally.examples);
        if (tally.examples.size() > show_) tally.examples.resize(show_);
        return tally;
    }

private:
    // Copies listed by one Storage: many per listing keep the sweep fast.
    static constexpr std::size_t kGroupSize = 512;

    void hand() {
        testing::pumpMainUntil(
            [this] {
                std::lock_guard lock(mutex_);
                return queue_.size() < 2 * workers_.size();
            },
            std::chrono::hours(24));
        {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(groupNumber_++, std::exchange(group_, {}));
        }
        changed_.notify_one();
    }

    void work() {
        for (;;) {
            std::pair<std::uint64_t, std::vector<Copy>> next;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                next = std::move(queue_.front());
                queue_.pop_front();
                ++busy_;
            }
            const auto tally = listGroup(environment_, console_, original_, next.second, next.first, show_);
            std::lock_guard lock(mutex_);
            tally_ += tally;
            --busy_;
        }
    }

    const Environment& environment_;
    ConsoleLines& console_;
    const Original& original_;
    const std::size_t show_;
    std::uint64_t nextId_ = 0;
    std::uint64_t groupNumber_;
    std::vector<Copy> group_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint64_t, std::vector<Copy>>> queue_;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    Tally tally_;
    std::vector<std::thread> workers_;
};

struct Family {
    char letter;
    std::string name;
    bool strided;
    // It damages the file with every kind of event.
    bool allKinds;
    std::function<void(const Original&, Sweep&, std::size_t stride)> plant;
};

std::string byteAt(std::size_t offset) { return "byte " + std::to_string(offset); }

std::string stretch(std::size_t from, std::size_t length) {
    return length == 1 ? byteAt(from) : "bytes " + std::to_string(from) + ".." + std::to_string(from + length - 1);
}

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Sets 0xFF inside the events named, `parts` of the way through each.
void setInEvents(const Original& original, Copy& copy, const std::vector<std::pair<std::size_t, double>>& where) {
    copy.what = "0xFF at";
    for (const auto& [index, part] : where) {
        const auto offset = original.inside(index, part);
        copy.text[offset] = '\xFF';
        copy.touched |= bit(index);
        copy.what += " " + std::to_string(offset);
    }
}

void plantByteSet(const Original& original, Sweep& sweep, std::size_t) {
    for (std::size_t offset = 0; offset < original.text.size(); ++offset) {
        for (unsigned value = 0; value < 256; ++value) {
            auto copy = sweep.fresh();
            if (copy.text[offset] == static_cast<char>(value)) continue;
            copy.text[offset] = static_cast<char>(value);
            copy.touched = original.touchedBy(offset, offset + 1);
            copy.what = byteAt(offset) + " set to " + hex(value);
            sweep.plant(std::move(copy));
        }
    }
}

void plantBitFlip(const Original& original, Sweep& sweep, std::size_t) {
    for (std::size_t offset = 0; offset < original.text.size(); ++offset) {
        for (unsigned flip = 0; flip < 8; ++flip) {
            auto copy = sweep.fresh();
            copy.text[offset] = static_cast<char>(copy.text[offset] ^ (1 << flip));
            copy.touched = original.touchedBy(offset, offset + 1);
            copy.what = byteAt(offset) + " bit " + std::to_string(flip) + " flipped";
            sweep.plant(std::move(copy));
        }
    }
}

// 1 to `longest` bytes cut out at the offset.
void plantCutsAt(const Original& original, Sweep& sweep, std::size_t offset, std::size_t longest) {
    for (std::size_t length = 1; length <= longest && offset + length <= original.text.size(); ++length) {
        auto copy = sweep.fresh();
        copy.text.erase(offset, length);
        copy.touched = original.touchedBy(offset, offset + length);
        copy.what = stretch(offset, length) + " cut out";
        sweep.plant(std::move(copy));
    }
}

void plantCutOut(const Original& original, Sweep& sweep, std::size_t stride) {
    for (std::size_t offset = 0; offset < original.text.size(); offset += stride)
        plantCutsAt(original, sweep, offset, 25);
}

void plantInSeveralEvents(const Original& original, Sweep& sweep, std::size_t) {
    const std::array<double, 5> parts{1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6};
    for (std::size_t first = 0; first < kEvents; ++first) {
        for (std::size_t second = first + 1; second < kEvents; ++second) {
            for (const double one : parts) {
                for (const double two : parts) {
                    auto pair = sweep.fresh();
                    setInEvents(original, pair, {{first, one}, {second, two}});
                    sweep.plant(std::move(pair));
                    for (std::size_t third = second + 1; third < kEvents; ++third) {
                        for (const double three : parts) {
                            auto triple = sweep.fresh();
                            setInEvents(original, triple, {{first, one}, {second, two}, {third, three}});
                            sweep.plant(std::move(triple));
                        }
                    }
                }
            }
        }
    }
    for (std::size_t offset = 0; offset < kOpeningText.size(); ++offset) {
        for (const double part : parts) {
            auto copy = sweep.fresh();
            setInEvents(original, copy, {{kEvents - 1, part}});
            copy.text[offset] = '\xFF';
            copy.what += " and " + std::to_string(offset);
            sweep.plant(std::move(copy));
        }
    }
}

void plantTornTail(const Original& original, Sweep& sweep, std::size_t stride) {
    const std::size_t lastBegin = original.spans.back().first;
    for (std::size_t index = 0; index < kEvents; ++index) {
        for (std::size_t end = lastBegin; end < original.text.size(); end += stride) {
            auto copy = sweep.fresh();
            setInEvents(original, copy, {{index, 0.5}});
            copy.text.resize(end);
            copy.touched |= original.touchedBy(end, original.text.size());
            copy.what += ", cut to " + std::to_string(end) + " bytes";
            sweep.plant(std::move(copy));
        }
    }
}

void plantGrammarAndZeros(const Original& original, Sweep& sweep, std::size_t stride) {
    for (std::size_t offset = 0; offset < original.text.size(); offset += stride) {
        for (const char grammar : {']', '}'}) {
            auto copy = sweep.fresh();
            if (copy.text[offset] == grammar) continue;
            copy.text[offset] = grammar;
            copy.touched = original.touchedBy(offset, offset + 1);
            copy.what = byteAt(offset) + " set to '" + grammar + "'";
            sweep.plant(std::move(copy));
        }
        for (std::size_t length = 1; length <= 8 && offset + length <= original.text.size(); ++length) {
            auto copy = sweep.fresh();
            copy.text.replace(offset, length, std::string(length, '\0'));
            copy.touched = original.touchedBy(offset, offset + length);
            copy.what = stretch(offset, length) + " zeroed";
            sweep.plant(std::move(copy));
        }
    }
}

void plantShiftedOpening(const Original&, Sweep& sweep, std::size_t) {
    const std::array<std::pair<std::string_view, std::string_view>, 2> added{
        std::pair{std::string_view("\0", 1), std::string_view("0x00")},
        std::pair{std::string_view("\xEF\xBB\xBF"), std::string_view("a byte-order mark")}};
    for (const auto& [bytes, name] : added) {
        auto copy = sweep.fresh();
        copy.text.insert(0, bytes);
        copy.what = std::string(name) + " added before the file";
        sweep.plant(std::move(copy));
    }
    for (std::size_t first = 0; first < kOpeningText.size(); ++first) {
        for (std::size_t second = first + 1; second < kOpeningText.size(); ++second) {
            auto copy = sweep.fresh();
            copy.text.erase(second, 1);
            copy.text.erase(first, 1);
            copy.what = "bytes " + std::to_string(first) + " and " + std::to_string(second) + " cut out";
            sweep.plant(std::move(copy));
        }
    }
}

// Each byte of the file with every kind of event set to one that breaks the grammar or is part of
// it, and 1..8 bytes cut out at each offset: an event handed to process() beside the damage, before
// it or after it.
void plantAllKinds(const Original& original, Sweep& sweep, std::size_t stride) {
    for (std::size_t offset = 0; offset < original.text.size(); offset += stride) {
        for (const char value : std::string_view("\xFF}],{\"\0", 7)) {
            auto copy = sweep.fresh();
            if (copy.text[offset] == value) continue;
            copy.text[offset] = value;
            copy.touched = original.touchedBy(offset, offset + 1);
            copy.what = byteAt(offset) + " set to " + hex(static_cast<unsigned char>(value));
            sweep.plant(std::move(copy));
        }
        plantCutsAt(original, sweep, offset, 8);
    }
}

std::vector<Family> families() {
    return {
        {'a', "byte set to 0..255", false, false, plantByteSet},
        {'b', "one bit flipped", false, false, plantBitFlip},
        {'c', "1..25 bytes cut out", true, false, plantCutOut},
        {'d', "0xFF in 2 or 3 events; opening+last", false, false, plantInSeveralEvents},
        {'e', "0xFF in an event, tail torn", true, false, plantTornTail},
        {'f', "']' or '}' set; 1..8 bytes zeroed", true, false, plantGrammarAndZeros},
        {'g', "0x00 or BOM before; 2 opening bytes cut", false, false, plantShiftedOpening},
        {'h', "all kinds, process() too: 7 bytes set; 1..8 cut", true, true, plantAllKinds},
    };
}

struct Options {
    std::size_t jobs = 3;
    std::string families = "abcdefgh";
    std::size_t stride = 1;
    std::size_t show = 0;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    if (argc % 2 == 0) return std::nullopt;
    Options options;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string_view name = argv[index];
        const std::string value = argv[index + 1];
        try {
            if (name == "--jobs")
                options.jobs = std::max<std::size_t>(1, std::stoul(value));
            else if (name == "--stride")
                options.stride = std::max<std::size_t>(1, std::stoul(value));
            else if (name == "--show")
                options.show = std::stoul(value);
            else if (name == "--families")
                options.families = value;
            else
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return options;
}

constexpr const char* kRowFormat = "%-44s %8s %9s %5s %10s %10s %8s %7s %7s %10s %10s %6s %7s\n";

void printRow(const std::string& family, const Tally& tally, double seconds) {
    const auto number = [](std::uint64_t value) { return std::to_string(value); };
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    std::printf(kRowFormat, family.c_str(), number(tally.files).c_str(), number(tally.untouched).c_str(),
                number(tally.lost).c_str(), number(tally.notEvents).c_str(), number(tally.asPlanted).c_str(),
                number(tally.reshaped).c_str(), number(tally.splices).c_str(), number(tally.refused).c_str(),
                number(tally.falseKept).c_str(), number(tally.falseNoWhole).c_str(), number(tally.silent).c_str(),
                time);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: damage_sweep [--jobs N] [--families abcdefgh] [--stride N] [--show N]\n");
        return 2;
    }
    const auto started = Clock::now();
    Environment environment;
    ConsoleLines console;
    const auto original = analyse(recordFinishedFile(environment, false), kEvents);
    const auto allKinds = analyse(recordFinishedFile(environment, true), kAllKindsEvents);
    if (!original || !allKinds) {
        std::fprintf(stderr, "the SDK did not write one finished file of %zu events, and one of %zu\n", kEvents,
                     kAllKindsEvents);
        return 1;
    }
    std::printf(
        "recorded files: %zu bytes, %zu events; %zu bytes, %zu events of every kind (h); 512 copies per "
        "listing, %zu listings at once\n",
        original->text.size(), kEvents, allKinds->text.size(), kAllKindsEvents, options->jobs);
    std::printf(kRowFormat, "family", "files", "untouched", "lost", "not-events", "as-planted", "reshaped", "splices",
                "refused", "false-kept", "false-none", "silent", "seconds");
    Tally total;
    std::vector<std::pair<std::string, std::vector<std::pair<std::uint64_t, std::string>>>> shown;
    for (const bool withAllKinds : {false, true}) {
        const Original& file = withAllKinds ? *allKinds : *original;
        Sweep sweep(environment, console, file, options->jobs, options->show, withAllKinds ? 1'000'000 : 0);
        for (const auto& family : families()) {
            if (family.allKinds != withAllKinds || options->families.find(family.letter) == std::string::npos) continue;
            const auto familyStarted = Clock::now();
            const std::size_t stride = family.strided ? options->stride : 1;
            family.plant(file, sweep, stride);
            auto tally = sweep.finish();
            const auto name = std::string(1, family.letter) + ". " + family.name +
                              (stride > 1 ? " (1 offset in " + std::to_string(stride) + ")" : "");
            printRow(name, tally, std::chrono::duration<double>(Clock::now() - familyStarted).count());
            shown.emplace_back(name, std::exchange(tally.examples, {}));
            total += tally;
        }
    }
    printRow("total", total, std::chrono::duration<double>(Clock::now() - started).count());
    if (const auto unattributed = console.unattributed())
        std::printf("%zu \"Storage: \" lines named no planted file\n", unattributed);
    if (const auto late = console.late()) std::printf("%zu \"Storage: \" lines came after their listing\n", late);
    // The examples tell offsets into this file.
    if (options->show > 0)
        std::printf("\nthe recorded files:\n%s\n\n%s\n", original->text.c_str(), allKinds->text.c_str());
    for (const auto& [name, examples] : shown) {
        if (examples.empty()) continue;
        std::printf("\n%s: the first copies that counted\n", name.c_str());
        for (const auto& example : examples) std::printf("  %s\n", example.second.c_str());
    }
    return 0;
}
