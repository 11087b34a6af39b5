// The kill harness of the batch files: a child process records events on an app home and is
// killed (SIGKILL) at one exact step of the storage, a fault-injection point of the test build;
// the next start on the same home must then deliver every event the child had acknowledged to
// the loopback collection server, none of them twice (except where the kill fell between the
// server's answer and the delete), and leave no stranded file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "Analytics/AnalyticsError.h"
#include "Analytics/DeliveryTestSupport.h"
#include "Analytics/Upload/QORDestination.h"
#include "Core/SDKLogCapture.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/UserDefaults.h"
#include "testing/ChildProcess.h"
#include "testing/FileHelpers.h"
#include "testing/ScopedFaultHandler.h"
#include "testing/TempDirectory.h"

namespace qor {
namespace {

using deliverytest::DeliveryEnvironment;
using testing::environmentVariable;
using testing::pumpMainUntil;

constexpr const char* kChildTest = "StorageKillChild.RecordsUntilKilled";
constexpr const char* kWriteKey = "delivery-key";

void configureForKills(Configuration::Values& values) {
    values.flushAt = 1 << 30;
    values.flushInterval = 3600;
    values.trackApplicationLifecycleEvents = false;
}

// MARK: The child

// Where the child stops: the point's name and how many times it may pass it first.
char killPoint[128];
std::atomic<int> passesLeft{0};

bool killAtPoint(const char* point) {
    if (std::strcmp(point, killPoint) == 0 && passesLeft.fetch_sub(1) == 1) ::raise(SIGKILL);
    return false;
}

void appendLine(const std::string& path, const std::string& line) {
    // Straight to the kernel: what is written survives the kill.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Orders from the parent, in the environment:
//   QOR_KILL_POINT, QOR_KILL_PASS   stop at the point the PASS-th time it is reached
//   QOR_KILL_EVENTS                 how many events to record ("<prefix><n>", n from 1)
//   QOR_KILL_PREFIX                 the names' prefix, so that runs never share a name
//   QOR_KILL_PADDING                bytes of padding per event (big events reach the size limit)
//   QOR_KILL_FLUSH_EVERY            list the finished files every so many events (0: never)
//   QOR_KILL_UPLOAD_URL             flush through the destination, uploading there, instead
//   QOR_KILL_ACKNOWLEDGED           the file that gets each event's name once `track` returned
TEST(StorageKillChild, RecordsUntilKilled) {
    const auto point = environmentVariable("QOR_KILL_POINT");
    if (!point) GTEST_SKIP() << "the child process of the StorageKill tests; it does nothing on its own";
    std::strncpy(killPoint, point->c_str(), sizeof killPoint - 1);
    passesLeft = std::stoi(environmentVariable("QOR_KILL_PASS").value_or("1"));
    const int events = std::stoi(environmentVariable("QOR_KILL_EVENTS").value_or("0"));
    const std::string prefix = environmentVariable("QOR_KILL_PREFIX").value_or("c");
    const std::string padding(std::stoul(environmentVariable("QOR_KILL_PADDING").value_or("0")), 'x');
    const int flushEvery = std::stoi(environmentVariable("QOR_KILL_FLUSH_EVERY").value_or("0"));
    const auto uploadURL = environmentVariable("QOR_KILL_UPLOAD_URL");
    const std::string acknowledged = environmentVariable("QOR_KILL_ACKNOWLEDGED").value();

    std::optional<testing::ScopedEnvironment> collection;
    if (uploadURL) collection.emplace("QOR_COLLECTION_URL", *uploadURL);
    const testing::ScopedFaultHandler faultHandler(&killAtPoint);

    auto configuration = Configuration::make(kWriteKey);
    configuration->modifyValues(configureForKills);
    auto analytics = Analytics::make(configuration);
    enginetest::drainMainQueue();
    const auto destination = analytics->find<QORDestination>();
    for (int index = 1; index <= events; ++index) {
        const std::string name = prefix + std::to_string(index);
        analytics->track(name, platform::AnyDictionary{{"padding", padding}});
        appendLine(acknowledged, name);
        if (flushEvery == 0 || index % flushEvery != 0) continue;
        if (uploadURL) {
            destination->flush();
            destination->flushQueue()->sync([] {});
            ASSERT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));
        } else {
            analytics->storage()->read(Storage::Constants::events);
        }
    }
}

// MARK: The parent

struct ChildRun {
    std::string point;
    int pass = 1;
    int events = 25;
    int flushEvery = 10;
    std::size_t padding = 0;
    bool uploads = false;
};

struct KillCase {
    std::string name;
    std::vector<ChildRun> runs;
    // The kill fell between the server's answer and the delete: that file goes out again.
    bool duplicatesAllowed = false;
    // A finished file damaged inside its second event waits in the folder: the first listing mends it.
    bool damagedFileFirst = false;
};

std::ostream& operator<<(std::ostream& out, const KillCase& killCase) { return out << killCase.name; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) result.push_back(line);
    }
    return result;
}

class StorageKill : public ::testing::TestWithParam<KillCase> {
protected:
    DeliveryEnvironment environment;
    testing::TempDirectory scratch{"qor-kill"};
};

TEST_P(StorageKill, EveryAcknowledgedEventArrivesAfterTheNextStart) {
    const auto& killCase = GetParam();
    const std::string acknowledged = scratch.file("acknowledged").string();
    if (killCase.damagedFileFirst) {
        const std::string stamp = R"("_metadata":{"bundled":[],"unbundled":[],"bundledIds":[]})";
        std::string contents = "{ \"batch\": [";
        for (const std::string name : {"planted-1", "planted-2", "planted-3"}) {
            if (name != "planted-1") contents += ',';
            contents += R"({"type":"track",)" + stamp + R"(,"event":")" + (name == "planted-2" ? "\xFF" : name) + "\"}";
        }
        contents += R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"k@ios"})";
        testing::writeFile(enginetest::eventsFolder(environment.home(), kWriteKey) / "0-lumatix-events.temp", contents);
        testing::writeFile(acknowledged, "planted-1\nplanted-3\n");
    }
    int run = 0;
    for (const auto& child : killCase.runs) {
        ++run;
        std::map<std::string, std::string> orders{
            {"QOR_KILL_POINT", child.point},
            {"QOR_KILL_PASS", std::to_string(child.pass)},
            {"QOR_KILL_EVENTS", std::to_string(child.events)},
            {"QOR_KILL_PREFIX", "run" + std::to_string(run) + "-"},
            {"QOR_KILL_PADDING", std::to_string(child.padding)},
            {"QOR_KILL_FLUSH_EVERY", std::to_string(child.flushEvery)},
            {"QOR_KILL_ACKNOWLEDGED", acknowledged},
        };
        if (child.uploads) orders["QOR_KILL_UPLOAD_URL"] = environment.collection().collectionURL();
        const auto outcome = testing::runTestChild(kChildTest, orders);
        ASSERT_TRUE(outcome.killedBy(SIGKILL)) << "run " << run << " was not stopped at " << child.point << ":\n"
                                               << outcome.output;
    }

    // The next start on the same home records a few events more, then flushes until every
    // finished file is out.
    auto analytics = environment.start(configureForKills, kWriteKey);
    const auto destination = analytics->find<QORDestination>();
    for (int index = 1; index <= 3; ++index) {
        const std::string name = "after-" + std::to_string(index);
        analytics->track(name);
        testing::writeFile(acknowledged, testing::readFile(acknowledged) + name + "\n");
    }
    for (int round = 0; round < 3; ++round) {
        destination->flush();
        destination->flushQueue()->sync([] {});
        ASSERT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));
    }

    std::multiset<std::string> received;
    for (const auto& request : environment.collection().receivedRequests()) {
        const auto body = request.bodyString();
        ASSERT_TRUE(testing::CollectionServer::isWellFormedBatch(body))
            << "the server refused a batch that is not JSON; it ends with: "
            << body.substr(body.size() > 300 ? body.size() - 300 : 0);
        for (const auto& name : deliverytest::eventNames(body)) received.insert(name);
    }
    const auto sent = lines(testing::readFile(acknowledged));
    ASSERT_FALSE(sent.empty());
    for (const auto& name : sent) {
        EXPECT_GT(received.count(name), 0u) << name << " was acknowledged and never arrived";
    }
    std::set<std::string> unique(received.begin(), received.end());
    if (!killCase.duplicatesAllowed) {
        EXPECT_EQ(unique.size(), received.size()) << "an event arrived twice";
    }

    // Nothing is stranded: every batch file went out, no temporary is left.
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(enginetest::eventsFolder(environment.home(), kWriteKey), error)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << "left in the batch folder: " << ::testing::PrintToString(left);
}

ChildRun listingKill(std::string point, int pass) { return ChildRun{std::move(point), pass, 25, 10, 0, false}; }

// Events of about 40 KB: a file reaches the size limit after a dozen, and the event that
// finds it full finishes it and starts the next one.
ChildRun sizeLimitKill(std::string point, int pass) { return ChildRun{std::move(point), pass, 40, 0, 40000, false}; }

INSTANTIATE_TEST_SUITE_P(
    Windows, StorageKill,
    ::testing::Values(
        KillCase{"ClosingWrittenNotRenamed", {listingKill("Storage.finish.closingWritten", 2)}},
        KillCase{"CounterSavedNotRenamed", {listingKill("Storage.finish.counterSaved", 2)}},
        KillCase{"RenamedBeforeAnythingElse", {listingKill("Storage.finish.renamed", 2)}},
        KillCase{"FullFileClosingWritten", {sizeLimitKill("Storage.finish.closingWritten", 1)}},
        KillCase{"FullFileRenamed", {sizeLimitKill("Storage.finish.renamed", 1)}},
        KillCase{"RenamedThenClosingWrittenInTheNextRun",
                 {listingKill("Storage.finish.renamed", 1), sizeLimitKill("Storage.finish.closingWritten", 2)}},
        KillCase{"ClosingWrittenTwice",
                 {listingKill("Storage.finish.closingWritten", 1), listingKill("Storage.finish.closingWritten", 1)}},
        KillCase{"AnsweredNotDeleted", {ChildRun{"QORDestination.upload.answered", 2, 25, 10, 0, true}}, true},
        KillCase{"MendWrittenNotInPlace", {listingKill("MendedCopy.written", 1)}, false, true},
        KillCase{"MendInPlaceFolderNotSynced", {listingKill("MendedCopy.replaced", 1)}, false, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// A kill can end a write to a regular file part of the way, so the open file may end inside the
// event it was writing (that event's `track` had not returned). The next start cuts the file back
// to its last whole event before it appends, so the batch stays one the server takes and every
// whole event arrives once. The torn event holds text that a count of braces would misread.
TEST(StorageKillLeftovers, AnOpenFileTornInsideAnEventIsCutBackToItsLastWholeEvent) {
    const std::string opening = "{ \"batch\": [";
    std::vector<std::string> events;
    for (const std::string name : {"whole-1", "whole-2", "whole-3", "torn"}) {
        TrackEvent event(name, JSON(JSON::Object{{"note", JSON("a },{\"event\":\"forged\"}, ] [ \\ text")},
                                                 {"nested", JSON(JSON::Object{{"n", JSON(12.5)}})},
                                                 {"count", JSON(1234)}}));
        event.messageId = "ID-" + name;
        events.push_back(platform::JSONEncoder().encodeToString(event));
    }
    const std::string whole = opening + events[0] + "," + events[1] + "," + events[2];
    const std::string& torn = events[3];
    // An event whose properties end with text that reads like a batch's closing text.
    TrackEvent closingLike("e", JSON(JSON::Object{{"a", JSON(JSON::Array{JSON(1)})},
                                                  {"sentAt", JSON("2026-12-12T19:36:18.123Z")},
                                                  {"writeKey", JSON("k")}}));
    const std::string closingLikeText = platform::JSONEncoder().encodeToString(closingLike);
    const std::string closingLikeEnd = "\"writeKey\":\"k\"}";
    const auto after = [&torn](const std::string& mark) { return torn.substr(0, torn.find(mark) + mark.size()); };
    struct Cut {
        std::string where;
        std::string contents;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> three{"whole-1", "whole-2", "whole-3"};
    const std::vector<Cut> cuts{
        {"nowhere: every event whole", whole + "," + torn, {"whole-1", "whole-2", "whole-3", "torn"}},
        {"inside a string, after a brace and a comma", whole + "," + after("a },{"), three},
        {"inside an escape", whole + "," + after("{\\"), three},
        {"after a nested object", whole + "," + after("12.5}"), three},
        {"after the comma before the event", whole + ",", three},
        {"after a member that reads like the closing text",
         whole + "," + closingLikeText.substr(0, closingLikeText.find(closingLikeEnd) + closingLikeEnd.size()), three},
        {"inside the opening text", opening.substr(0, 7), {}},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE("cut " + cut.where);
        DeliveryEnvironment environment;
        testing::writeFile(enginetest::eventsFolder(environment.home(), kWriteKey) / "0-lumatix-events", cut.contents);
        auto analytics = environment.start(configureForKills, kWriteKey);
        analytics->track("after-1");
        const auto destination = analytics->find<QORDestination>();
        destination->flush();
        destination->flushQueue()->sync([] {});
        ASSERT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));

        std::vector<std::string> received;
        for (const auto& post : environment.collection().answeredPosts()) {
            EXPECT_EQ(post.status, 200) << "refused: " << post.body;
            if (!testing::CollectionServer::isWellFormedBatch(post.body)) continue;
            for (const auto& name : deliverytest::eventNames(post.body)) received.push_back(name);
        }
        auto expected = cut.kept;
        expected.push_back("after-1");
        EXPECT_EQ(received, expected);
    }
}

// Starts analytics on the write key's folder as it is, records one event and uploads every
// finished file; the analytics is let go before the next start. What goes to the error handler is
// added to `errors`, when given.
void startRecordAndFlush(const std::string& writeKey, const std::string& event,
                         std::vector<std::string>* errors = nullptr) {
    auto configuration = Configuration::make(writeKey);
    configuration->modifyValues([errors](Configuration::Values& values) {
        configureForKills(values);
        if (errors)
            values.errorHandler = [errors](std::exception_ptr error) { errors->push_back(describeError(error)); };
    });
    auto analytics = Analytics::make(configuration);
    enginetest::drainMainQueue();
    analytics->track(event);
    const auto destination = analytics->find<QORDestination>();
    destination->flush();
    destination->flushQueue()->sync([] {});
    ASSERT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));
    ASSERT_TRUE(pumpMainUntil([&] { return analytics.use_count() == 1; }));
}

// An earlier version made each batch file through a temporary and a rename; a process killed
// between the two left "<n>-lumatix-events.XXXXXX" behind for ever, holding the opening text at
// most, as one killed while it writes a damaged finished file's mended copy leaves
// "<n>-lumatix-events.temp.mend.XXXXXX". The next start removes them; a file named like the
// earlier temporaries that holds events is somebody's copy, and it stays, as every other file does,
// byte for byte, start after start.
TEST(StorageKillLeftovers, TemporariesOfAnInterruptedCreateAreRemovedAtStart) {
    DeliveryEnvironment environment;
    const auto folder = enginetest::eventsFolder(environment.home(), kWriteKey);
    const std::string batch =
        R"({ "batch": [{"type":"track","event":"kept"}],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"k@ios"})";
    testing::writeFile(folder / "3-lumatix-events.Ab12Cd", "");
    testing::writeFile(folder / "12-lumatix-events.zZ09xY", "{ \"batch\": [");
    testing::writeFile(folder / "4-lumatix-events.temp.Qw34Er", "{ \"batch\": [");
    testing::writeFile(folder / "5-lumatix-events.temp.mend.Qw34Er", batch);
    const std::map<std::string, std::string> foreign{{"notes.txt", "not ours to judge"},
                                                     {"7-lumatix-events.temp.backup", batch},
                                                     {"8-lumatix-events.backup", R"({ "batch": [{"type":"t"})"}};
    for (const auto& [name, contents] : foreign) testing::writeFile(folder / name, contents);
    for (const std::string event : {"after-1", "after-2"}) startRecordAndFlush(kWriteKey, event);

    for (const std::string left : {"3-lumatix-events.Ab12Cd", "12-lumatix-events.zZ09xY",
                                   "4-lumatix-events.temp.Qw34Er", "5-lumatix-events.temp.mend.Qw34Er"}) {
        EXPECT_FALSE(std::filesystem::exists(folder / left)) << left;
    }
    for (const auto& [name, contents] : foreign) EXPECT_EQ(testing::readFile(folder / name), contents) << name;
    std::vector<std::string> received;
    for (const auto& post : environment.collection().answeredPosts()) {
        for (const auto& name : deliverytest::eventNames(post.body)) received.push_back(name);
    }
    EXPECT_EQ(received, (std::vector<std::string>{"after-1", "after-2"}));
}

// A kill can stop a write at any byte. For every cut of a batch file that was written whole but
// not yet renamed, from its first byte to its last (inside the opening text, inside each event,
// inside the closing text), one start each: the start returns, and every event that was whole
// before the cut arrives once, beside the event of the new run. The events hold text that reads
// like the closing text, in a string and as the last members of an object. A finished file is
// synced before its rename, so only something outside (a copy, a restore, a disk fault) leaves one
// cut: planted finished, each cut is sent with its whole events too, none is refused, the whole
// file goes byte for byte, and one with no whole event is set aside with one console line.
TEST(StorageKillLeftovers, AFileCutAtAnyByteStartsAndSendsItsWholeEventsOnce) {
    const std::vector<std::pair<std::string, std::string>> events{
        {"w1", R"({"type":"track","event":"w1","properties":{"n":-12.5e3,"t":[true,null]}})"},
        {"w2", R"({"type":"track","event":"w2","properties":{"s":"],\"sentAt\":\"\u0041"}})"},
        {"w3",
         R"({"type":"track","event":"w3","properties":{"a":[1],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"k"}})"},
    };
    std::string contents = "{ \"batch\": [";
    std::vector<std::size_t> ends;
    for (const auto& [name, text] : events) {
        if (!ends.empty()) contents += ',';
        contents += text;
        ends.push_back(contents.size());
    }
    contents += R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"cut@ios"})";

    DeliveryEnvironment environment;
    std::size_t answered = 0;
    for (const std::string planted : {"0-lumatix-events", "0-lumatix-events.temp"}) {
        const bool finished = planted.ends_with(".temp");
        for (std::size_t cut = 1; cut <= contents.size(); ++cut) {
            SCOPED_TRACE(planted + " cut after byte " + std::to_string(cut) + ": " + contents.substr(0, cut));
            const std::string writeKey = "cut-" + std::to_string(finished) + "-" + std::to_string(cut);
            testing::writeFile(enginetest::eventsFolder(environment.home(), writeKey) / planted,
                               contents.substr(0, cut));
            test::SDKLogCapture console;
            startRecordAndFlush(writeKey, "after");

            std::vector<std::string> expected{"after"};
            for (std::size_t index = 0; index < events.size(); ++index) {
                if (ends[index] <= cut) expected.push_back(events[index].first);
            }
            const auto posts = environment.collection().answeredPosts();
            std::vector<std::string> received;
            bool sentAsItWas = false;
            for (; answered < posts.size(); ++answered) {
                const auto& post = posts[answered];
                EXPECT_EQ(post.status, 200) << "refused: " << post.body;
                sentAsItWas |= post.body == contents;
                if (!testing::CollectionServer::isWellFormedBatch(post.body)) continue;
                for (const auto& name : deliverytest::eventNames(post.body)) received.push_back(name);
            }
            std::sort(expected.begin(), expected.end());
            std::sort(received.begin(), received.end());
            ASSERT_EQ(received, expected);
            EXPECT_EQ(sentAsItWas, cut == contents.size());
            const auto setAside = std::ranges::count_if(
                console.lines(), [](const std::string& line) { return line.starts_with("Storage: Set aside "); });
            EXPECT_EQ(setAside, finished && cut < ends[0] ? 1 : 0);
        }
    }
}

// What is named like a batch file but is not a regular file is never opened: opening a pipe
// blocks until its other end is opened, a link could lead anywhere. Each is set aside with one
// console line, its number is not used, and the events of the run go on and are uploaded.
TEST(StorageKillLeftovers, OnlyRegularFilesInTheBatchFolderAreOpened) {
    DeliveryEnvironment environment;
    testing::TempDirectory elsewhere{"qor-elsewhere"};
    const auto folder = enginetest::eventsFolder(environment.home(), kWriteKey);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / "5-lumatix-events").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "6-lumatix-events.temp").c_str(), 0600), 0);
    const std::string open = R"({ "batch": [{"event":"linked"})";
    const std::string finished = open + R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"k@ios"})";
    testing::writeFile(elsewhere.file("open"), open);
    testing::writeFile(elsewhere.file("finished"), finished);
    std::filesystem::create_symlink(elsewhere.file("open"), folder / "7-lumatix-events");
    std::filesystem::create_symlink(elsewhere.file("finished"), folder / "8-lumatix-events.temp");

    test::SDKLogCapture console;
    auto analytics = environment.start(configureForKills, kWriteKey);
    const auto destination = analytics->find<QORDestination>();
    for (const std::string name : {"after-1", "after-2"}) {
        analytics->track(name);
        destination->flush();
        destination->flushQueue()->sync([] {});
        ASSERT_TRUE(pumpMainUntil([&] { return destination->pendingUploads() == 0; }));
    }

    std::vector<std::string> received;
    for (const auto& post : environment.collection().answeredPosts()) {
        for (const auto& name : deliverytest::eventNames(post.body)) received.push_back(name);
    }
    EXPECT_EQ(received, (std::vector<std::string>{"after-1", "after-2"}));
    // Each named by its name, as every console line names a file: never by its folder (the user's home).
    std::vector<std::string> setAside;
    for (const auto& line : console.lines()) {
        if (line.starts_with("Storage: Set aside ")) setAside.push_back(line);
    }
    std::sort(setAside.begin(), setAside.end());
    EXPECT_EQ(setAside, (std::vector<std::string>{
                            "Storage: Set aside 5-lumatix-events: not a regular file that can be read\n",
                            "Storage: Set aside 6-lumatix-events.temp: not a regular file that can be read\n",
                            "Storage: Set aside 7-lumatix-events: not a regular file that can be read\n",
                            "Storage: Set aside 8-lumatix-events.temp: not a regular file that can be read\n",
                        }));
    EXPECT_EQ(testing::readFile(elsewhere.file("open")), open);
    EXPECT_EQ(testing::readFile(elsewhere.file("finished")), finished);
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "5-lumatix-events"));
}

// A batch file is known by its exact name: "07-lumatix-events" is no batch file of the SDK's, and
// nothing read in it may act on "7-lumatix-events". Beside it, every whole event of the SDK's file
// arrives; alone, it is left as it is like any foreign entry, start after start, with no failure
// reported and no line.
TEST(StorageKillLeftovers, OnlyTheNamesTheSDKWritesAreBatchFiles) {
    const std::string opening = "{ \"batch\": [";
    const std::string seven = opening + R"({"event":"s1"},{"event":"s2"},{"event":"s3"})";
    const std::string padded = opening + R"({"event":"p"})";
    const std::string paddedFinished = padded + R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"k@ios"})";
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside 7-lumatix-events" : "alone");
        DeliveryEnvironment environment;
        const auto folder = enginetest::eventsFolder(environment.home(), kWriteKey);
        testing::writeFile(folder / "07-lumatix-events", padded);
        testing::writeFile(folder / "007-lumatix-events.temp", paddedFinished);
        testing::writeFile(folder / "+8-lumatix-events", padded);
        if (beside) testing::writeFile(folder / "7-lumatix-events", seven);

        std::vector<std::string> errors;
        test::SDKLogCapture console;
        for (const std::string event : {"after-1", "after-2"}) startRecordAndFlush(kWriteKey, event, &errors);

        std::vector<std::string> received;
        for (const auto& post : environment.collection().answeredPosts()) {
            EXPECT_EQ(post.status, 200) << "refused: " << post.body;
            for (const auto& name : deliverytest::eventNames(post.body)) received.push_back(name);
        }
        std::sort(received.begin(), received.end());
        std::vector<std::string> expected{"after-1", "after-2"};
        if (beside) expected.insert(expected.end(), {"s1", "s2", "s3"});
        EXPECT_EQ(received, expected);
        EXPECT_EQ(testing::readFile(folder / "07-lumatix-events"), padded);
        EXPECT_EQ(testing::readFile(folder / "007-lumatix-events.temp"), paddedFinished);
        EXPECT_EQ(testing::readFile(folder / "+8-lumatix-events"), padded);
        EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
        for (const auto& line : console.lines()) EXPECT_EQ(line.find("07-"), std::string::npos) << line;
    }
}

// The batch counter never names a file the reader would refuse, and no sum on it overflows: from a
// counter at the highest numbers a name can carry, or a finished file named at one, every event
// arrives once, start after start; past the highest, numbering starts again at the lowest number
// no file takes, with one line.
TEST(StorageKillLeftovers, TheCounterNeverNamesAFileTheReaderRefuses) {
    constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
    const std::string finished =
        R"({ "batch": [{"type":"track","event":"planted"}],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"k@ios"})";
    for (const std::int64_t number : {(std::int64_t{1} << 62) - 1, std::int64_t{1} << 62, kHighest - 1, kHighest}) {
        for (const bool plantedFile : {false, true}) {
            SCOPED_TRACE((plantedFile ? "a finished file named " : "a counter at ") + std::to_string(number));
            DeliveryEnvironment environment;
            const auto folder = enginetest::eventsFolder(environment.home(), kWriteKey);
            if (plantedFile) {
                testing::writeFile(folder / (std::to_string(number) + "-lumatix-events.temp"), finished);
            } else {
                const auto defaults = platform::UserDefaults::make(std::string("io.qor.storage.") + kWriteKey);
                defaults->set(platform::PlistValue(number), "lumatix.events");
                defaults->synchronize();
            }
            std::vector<std::string> errors;
            test::SDKLogCapture console;
            for (const std::string event : {"after-1", "after-2", "after-3"})
                startRecordAndFlush(kWriteKey, event, &errors);

            std::vector<std::string> received;
            for (const auto& post : environment.collection().answeredPosts()) {
                EXPECT_EQ(post.status, 200) << "refused: " << post.body;
                for (const auto& name : deliverytest::eventNames(post.body)) received.push_back(name);
            }
            std::sort(received.begin(), received.end());
            std::vector<std::string> expected{"after-1", "after-2", "after-3"};
            if (plantedFile) expected.push_back("planted");
            EXPECT_EQ(received, expected);
            EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
            std::error_code error;
            EXPECT_TRUE(std::filesystem::is_empty(folder, error)) << "a file was left behind";
            const auto restarts = std::ranges::count_if(console.lines(), [](const std::string& line) {
                return line.starts_with("Storage: Batch numbers start again at 0: ");
            });
            // A file at the highest number leaves the counter where it is: below it, and free.
            const bool reachesHighest = number == kHighest - 1 || (number == kHighest && !plantedFile);
            EXPECT_EQ(restarts, reachesHighest ? 1 : 0);
        }
    }
}

}  // namespace
}  // namespace qor
