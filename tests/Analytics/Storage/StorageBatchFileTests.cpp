#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Analytics/AnalyticsError.h"
#include "Analytics/EngineTestSupport.h"
#include "Analytics/Storage/Storage.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "testing/FileHelpers.h"
#include "testing/ScopedEnvironment.h"
#include "testing/ScopedFaultHandler.h"
#include "testing/TestAppHome.h"
#include "testing/TextShapes.h"

namespace qor {
namespace {

using testing::bytesReadByProcess;
using testing::readFile;
using testing::TestAppHome;
using testing::writeFile;
using Constants = Storage::Constants;

const std::string kOpening = "{ \"batch\": [";

TrackEvent makeEvent(const std::string& name) {
    TrackEvent event(name, JSON(JSON::Object{{"path", JSON("a/b")}}));
    event.messageId = "ID-" + name;
    return event;
}

std::string textOf(const TrackEvent& event) { return platform::JSONEncoder().encodeToString(event); }

// An event's text of exactly `length` bytes: what an earlier run left in a file must be whole
// events, since a start cuts anything after the last whole one away.
std::string paddingEvent(std::size_t length) { return "{\"p\":\"" + std::string(length - 8, 'x') + "\"}"; }

// Splits a finished file into its events text and the closing members.
struct FinishedFile {
    std::string batchText;
    std::string sentAt;
    std::string writeKey;
};

FinishedFile parseFinished(const std::string& contents) {
    FinishedFile result;
    EXPECT_EQ(contents.substr(0, kOpening.size()), kOpening);
    const std::string sentAtMarker = "],\"sentAt\":\"";
    const auto sentAt = contents.rfind(sentAtMarker);
    EXPECT_NE(sentAt, std::string::npos);
    result.batchText = contents.substr(kOpening.size(), sentAt - kOpening.size());
    const auto afterSentAt = sentAt + sentAtMarker.size();
    result.sentAt = contents.substr(afterSentAt, 24);
    const std::string keyMarker = "\",\"writeKey\":\"";
    EXPECT_EQ(contents.substr(afterSentAt + 24, keyMarker.size()), keyMarker);
    const auto keyStart = afterSentAt + 24 + keyMarker.size();
    EXPECT_EQ(contents.substr(contents.size() - 2), "\"}");
    result.writeKey = contents.substr(keyStart, contents.size() - 2 - keyStart);
    return result;
}

class StorageBatchFileTest : public ::testing::Test {
protected:
    TestAppHome home;
    std::filesystem::path folder = enginetest::eventsFolder(home, "abc");
    std::shared_ptr<Storage> storage = Storage::make("abc", nullptr);
};

TEST_F(StorageBatchFileTest, EventsAreAppendedWithOneCommaBetweenThemAndFinishedWithTheClosingText) {
    const auto first = makeEvent("one");
    storage->write(Constants::events, first);
    EXPECT_EQ(readFile(folder / "0-lumatix-events"), kOpening + textOf(first));

    const auto second = makeEvent("two");
    storage->write(Constants::events, second);
    EXPECT_EQ(readFile(folder / "0-lumatix-events"), kOpening + textOf(first) + "," + textOf(second));
    // Slashes in texts are escaped, as the batch files have always been written.
    EXPECT_NE(textOf(first).find("a\\/b"), std::string::npos);

    const auto files = storage->read(Constants::events);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().lastPathComponent(), "0-lumatix-events.temp");
    EXPECT_FALSE(std::filesystem::exists(folder / "0-lumatix-events"));

    const std::string contents = readFile(folder / "0-lumatix-events.temp");
    const auto finished = parseFinished(contents);
    EXPECT_EQ(finished.batchText, textOf(first) + "," + textOf(second));
    EXPECT_TRUE(testing::isISOTimestamp(finished.sentAt)) << finished.sentAt;
    EXPECT_EQ(finished.writeKey, "abc@ios");
    // The whole file is one JSON object with its members in order.
    const auto parsed = nlohmann::ordered_json::parse(contents);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"batch", "sentAt", "writeKey"}));
    EXPECT_EQ(parsed["batch"].size(), 2u);
    EXPECT_EQ(storage->userDefaults()->integerForKey("lumatix.events"), 1);
}

// Two storages of one write key append to one file: each measures the file as it is now, not
// as it last wrote it, so the comma stays right and a file the other filled past the limit is
// finished before the next event.
TEST_F(StorageBatchFileTest, EachStorageMeasuresASharedOpenFileAsItIsNow) {
    auto other = Storage::make("abc", nullptr);
    const auto one = makeEvent("one");
    storage->write(Constants::events, one);
    auto big = makeEvent("big");
    big.properties = JSON(JSON::Object{{"pad", JSON(std::string(Storage::maxFileSize, 'x'))}});
    other->write(Constants::events, big);
    EXPECT_EQ(readFile(folder / "0-lumatix-events"), kOpening + textOf(one) + "," + textOf(big));

    const auto two = makeEvent("two");
    storage->write(Constants::events, two);
    EXPECT_EQ(parseFinished(readFile(folder / "0-lumatix-events.temp")).batchText, textOf(one) + "," + textOf(big));
    EXPECT_EQ(readFile(folder / "1-lumatix-events"), kOpening + textOf(two));
}

TEST_F(StorageBatchFileTest, AnEventOfAnyKindIsWrittenAsItsOwnKindAndAnUnwritableOneLeavesNoTrace) {
    const auto first = makeEvent("one");
    storage->write(Constants::events, AnyRawEvent(first));
    // A name that is not UTF-8 cannot become JSON text: nothing of it, not even the comma,
    // reaches the file.
    storage->write(Constants::events, AnyRawEvent(makeEvent("bad\xff")));
    const auto third = makeEvent("three");
    storage->write(Constants::events, AnyRawEvent(third));
    EXPECT_EQ(readFile(folder / "0-lumatix-events"), kOpening + textOf(first) + "," + textOf(third));
}

TEST_F(StorageBatchFileTest, AFileTakesEventsUntilItReachesTheSizeLimit) {
    // A file left at 474999 bytes by an earlier run takes one more event, however big.
    const std::string padding = paddingEvent(Storage::maxFileSize - 1 - kOpening.size());
    writeFile(folder / "0-lumatix-events", kOpening + padding);
    const auto big = makeEvent(std::string(2000, 'x'));
    storage->write(Constants::events, big);
    EXPECT_EQ(readFile(folder / "0-lumatix-events"), kOpening + padding + "," + textOf(big));
    EXPECT_FALSE(std::filesystem::exists(folder / "0-lumatix-events.temp"));

    // Now past the limit: the next event finishes the file and opens number 1.
    const auto next = makeEvent("next");
    storage->write(Constants::events, next);
    EXPECT_TRUE(std::filesystem::exists(folder / "0-lumatix-events.temp"));
    EXPECT_EQ(readFile(folder / "1-lumatix-events"), kOpening + textOf(next));
    EXPECT_EQ(storage->userDefaults()->integerForKey("lumatix.events"), 1);
    const auto finished = parseFinished(readFile(folder / "0-lumatix-events.temp"));
    EXPECT_EQ(finished.batchText, padding + "," + textOf(big));
}

TEST_F(StorageBatchFileTest, AFileOfExactlyTheLimitIsFinishedBeforeTheEvent) {
    writeFile(folder / "0-lumatix-events", kOpening + paddingEvent(Storage::maxFileSize - kOpening.size()));
    // Opened by this run first, so the finish has a stream to close.
    storage->write(Constants::events, makeEvent("a"));
    EXPECT_TRUE(std::filesystem::exists(folder / "0-lumatix-events.temp"));
    EXPECT_EQ(readFile(folder / "1-lumatix-events"), kOpening + textOf(makeEvent("a")));
}

TEST_F(StorageBatchFileTest, FinishedFilesAreListedInTextOrderAndOthersAreSkipped) {
    const std::string finished = kOpening + "],\"sentAt\":\"2024-01-01T00:00:00.000Z\",\"writeKey\":\"abc\"}";
    writeFile(folder / "2-lumatix-events.temp", finished);
    writeFile(folder / "10-lumatix-events.temp", finished);
    writeFile(folder / ".hidden.temp", "{}");
    writeFile(folder / "3-lumatix-events.tmp", "{}");
    const auto files = storage->read(Constants::events);
    ASSERT_TRUE(files.has_value());
    std::vector<std::string> names;
    for (const auto& url : *files) names.push_back(url.lastPathComponent());
    EXPECT_EQ(names, (std::vector<std::string>{"10-lumatix-events.temp", "2-lumatix-events.temp"}));

    storage->remove(files->front());
    EXPECT_FALSE(std::filesystem::exists(folder / "10-lumatix-events.temp"));
    storage->remove(files->front());  // a second removal is no failure
    EXPECT_FALSE(storage->read(Constants::userId).has_value());
}

// The reads of finished files that the storage has not read through yet: counted, and held while
// `holdReads` is set.
std::atomic<int> readsOfUnknownFiles{0};
std::atomic<bool> holdReads{false};

bool countAndHoldReads(const char* point) {
    if (std::strcmp(point, "FinishedFileCheck.reading") != 0) return false;
    ++readsOfUnknownFiles;
    while (holdReads.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
}

// A backlog that an earlier run left (finished files at the size limit) is read through once, by
// the first listing, and no event waits for that read. The listings after it read none of it
// again, whatever they list: files this run finishes are known whole without a read. A file changed
// from outside is read again, and only it.
TEST_F(StorageBatchFileTest, ABacklogIsReadThroughOnceAndNoEventWaitsForIt) {
    constexpr std::size_t kBacklog = 6;
    const std::string closing = "],\"sentAt\":\"2024-01-01T00:00:00.000Z\",\"writeKey\":\"abc\"}";
    const std::string full = kOpening + paddingEvent(Storage::maxFileSize) + closing;
    for (std::size_t number = 0; number < kBacklog; ++number)
        writeFile(folder / (std::to_string(number) + "-lumatix-events.temp"), full);
    const testing::ScopedFaultHandler faults(&countAndHoldReads);
    readsOfUnknownFiles = 0;

    holdReads = true;
    auto firstListing = std::async(std::launch::async, [this] { return storage->read(Constants::events); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readsOfUnknownFiles == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(readsOfUnknownFiles, 0) << "the backlog was not read by a step of its own";
    // The read is held: an event is written all the same.
    auto writing = std::async(std::launch::async, [this] { storage->write(Constants::events, makeEvent("during")); });
    const bool written = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    holdReads = false;
    EXPECT_TRUE(written) << "an event waited for the read of the backlog";
    writing.get();
    EXPECT_EQ(firstListing.get()->size(), kBacklog);
    EXPECT_EQ(readsOfUnknownFiles, static_cast<int>(kBacklog));

    const auto readBefore = bytesReadByProcess();
    ASSERT_GT(readBefore, 0u) << "the system tells no bytes read";
    for (std::size_t round = 0; round < 10; ++round) {
        storage->write(Constants::events, makeEvent("round-" + std::to_string(round)));
        ASSERT_EQ(storage->read(Constants::events)->size(), kBacklog + 1 + round);
    }
    const auto readInRounds = bytesReadByProcess() - readBefore;
    EXPECT_LT(readInRounds, Storage::maxFileSize) << "the listings read the backlog again";
    EXPECT_EQ(readsOfUnknownFiles, static_cast<int>(kBacklog));

    // A file whose bytes changed since it was read is read again, and written again with its whole event.
    const auto changed = folder / "2-lumatix-events.temp";
    writeFile(changed, full + ",{\"torn");
    EXPECT_EQ(storage->read(Constants::events)->size(), kBacklog + 10);
    EXPECT_EQ(readsOfUnknownFiles, static_cast<int>(kBacklog) + 1);
    EXPECT_EQ(parseFinished(readFile(changed)).batchText, paddingEvent(Storage::maxFileSize));
}

TEST_F(StorageBatchFileTest, ACounterAndAnOpenFileSurviveARestart) {
    storage->write(Constants::events, makeEvent("a"));
    ASSERT_EQ(storage->read(Constants::events)->size(), 1u);
    const auto first = makeEvent("first");
    storage->write(Constants::events, first);
    ASSERT_TRUE(std::filesystem::exists(folder / "1-lumatix-events"));

    // A new run: the counter is read back and the open file 1 is appended to.
    storage.reset();
    auto restarted = Storage::make("abc", nullptr);
    // Before an event of this run the file left open is not finished, so not listed.
    EXPECT_EQ(restarted->read(Constants::events)->size(), 1u);
    const auto second = makeEvent("second");
    restarted->write(Constants::events, second);
    EXPECT_EQ(readFile(folder / "1-lumatix-events"), kOpening + textOf(first) + "," + textOf(second));

    const auto files = restarted->read(Constants::events);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[1].lastPathComponent(), "1-lumatix-events.temp");
    EXPECT_EQ(parseFinished(readFile(folder / "1-lumatix-events.temp")).batchText,
              textOf(first) + "," + textOf(second));
    EXPECT_EQ(restarted->userDefaults()->integerForKey("lumatix.events"), 2);
}

TEST_F(StorageBatchFileTest, AFileLeftWithoutEventsGetsNoCommaBeforeItsFirstEvent) {
    // An earlier run stopped right after making the file, before or after its opening text.
    writeFile(folder / "0-lumatix-events", kOpening);
    const auto event = makeEvent("first");
    storage->write(Constants::events, event);
    EXPECT_EQ(readFile(folder / "0-lumatix-events"), kOpening + textOf(event));

    storage->read(Constants::events);
    writeFile(folder / "1-lumatix-events", "");
    auto restarted = Storage::make("abc", nullptr);
    restarted->write(Constants::events, event);
    EXPECT_EQ(readFile(folder / "1-lumatix-events"), kOpening + textOf(event));
}

TEST_F(StorageBatchFileTest, TheFinishCallbackReceivesTheRenamedFile) {
    std::vector<std::string> finished;
    storage->setOnFinish([&finished](const platform::URL& url) { finished.push_back(url.lastPathComponent()); });
    storage->write(Constants::events, makeEvent("a"));
    storage->read(Constants::events);
    storage->read(Constants::events);  // nothing open: nothing more finished
    EXPECT_EQ(finished, (std::vector<std::string>{"0-lumatix-events.temp"}));
}

TEST_F(StorageBatchFileTest, DefaultsValuesKeepTheirKindsAndAbsentValuesRemoveThem) {
    storage->write(Constants::userId, std::string("user-1"));
    EXPECT_EQ(storage->readUserId(), "user-1");
    EXPECT_FALSE(storage->read<std::int64_t>(Constants::userId).has_value());
    storage->write(Constants::userId, std::optional<std::string>());
    EXPECT_FALSE(storage->readUserId().has_value());

    JSON traits(JSON::Object{{"age", JSON(0.1)}, {"vip", JSON(true)}, {"none", JSON()}, {"zip", JSON("01234")}});
    storage->write(Constants::traits, traits);
    ASSERT_TRUE(storage->readTraits().has_value());
    EXPECT_EQ(*storage->readTraits(), traits);
    EXPECT_EQ((*storage->readTraits())["vip"]->kind(), JSON::Kind::boolean);
    EXPECT_EQ((*storage->readTraits())["none"]->kind(), JSON::Kind::null);
    EXPECT_TRUE(storage->userDefaults()->dataForKey("lumatix.traits").has_value());

    Settings settings("abc", "https://host/v1/b");
    storage->write(Constants::settings, settings);
    EXPECT_EQ(storage->readSettings(), settings);

    // Values reach the suite's file, so another run reads them.
    storage.reset();
    auto restarted = Storage::make("abc", nullptr);
    EXPECT_EQ(restarted->readSettings(), settings);
    EXPECT_EQ(*restarted->readTraits(), traits);
}

TEST(StorageWithoutDocuments, EventsAreDroppedAndReportedWithoutACrash) {
    TestAppHome home;
    // The app home is a plain file: no folder can be made under it.
    const auto blocked = home.path() / "blocked";
    writeFile(blocked, "x");
    testing::ScopedEnvironment blockedHome("QOR_APP_HOME", blocked.string());

    std::vector<std::string> errors;
    auto config = enginetest::configuration("key");
    config->modifyValues([&errors](Configuration::Values& values) {
        values.errorHandler = [&errors](std::exception_ptr error) { errors.push_back(describeError(error)); };
    });
    enginetest::SystemLogCapture log;
    auto analytics = Analytics::make(config);
    analytics->storage()->write(Storage::Constants::events, makeEvent("lost"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("storageUnableToCreate(", 0), 0u) << errors[0];
    EXPECT_EQ(log.count("Storage: Output stream is nil for file://"), 1u);
    EXPECT_TRUE(analytics->storage()->read(Storage::Constants::events)->empty());
    enginetest::drainMainQueue();
}

}  // namespace
}  // namespace qor
