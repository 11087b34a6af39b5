/*
 * Tests of the SDK's start-up, driven through QOR::start. Start fills the shared Analytics and
 * AdController at once, takes its keys from a passed Config or the Info.plist's QORSDKConfig
 * dictionary, and downloads the ad-network container in the background. Because of that download,
 * every check of the container or the capping config pumps the main run loop first. Further cases
 * cover how the environment picks the URL prefix, failed downloads, escaping and cutting server
 * text in console lines, a host console writer, blacklisting and a second start. The rest covers
 * forwarding of analytics calls, planted disk entries checked in child processes, and death tests
 * for use before start.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "AdNetwork/AdController.h"
#include "AdNetwork/Container/CappingManager.h"
#include "AdNetwork/EngineHarness.h"
#include "Analytics/Storage/Storage.h"
#include "Platform/Foundation/AppDirectories.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Host/Host.h"
#include "testing/ChildProcess.h"
#include "testing/FileHelpers.h"
#include "testing/ScopedEnvironment.h"

namespace qor::enginetest {
namespace {

using StartupTest = EngineTest;

// Counts only exact matches, so the expected text must carry its trailing "\n", and a line that
// merely starts with it is not counted.
std::size_t countLines(const test::SDKLogCapture& log, const std::string& line) {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Starts from the fixture's appInfo() and only sets the QORSDKConfig entry, so every other app key
// stays as the fixture gives it.
platform::PlistDictionary infoWithConfig(platform::PlistDictionary config) {
    auto info = appInfo();
    info["QORSDKConfig"] = platform::PlistValue(std::move(config));
    return info;
}

// With a Config passed in, the analytics write key comes from its first argument, and the
// container is requested under its second, the ad-network key.
TEST_F(StartupTest, StartWithConfigFillsTheSlotsAndDownloadsTheContainerOfTheAdNetworkKey) {
    test::SDKLogCapture log;
    network().serveContainer("ad-key", network().defaultContainer());
    QOR::start(std::make_shared<QOR::Config>("analytics-key", "ad-key"));

    // The download is asynchronous: nothing is there until the main run loop turns.
    EXPECT_FALSE(QOR::adNetworkContainer().has_value());
    // Analytics and AdController are set as soon as start returns; only the container and the
    // capping config wait for the download.
    EXPECT_EQ(Analytics::sharedInstance()->configuration()->values().writeKey, "analytics-key");
    EXPECT_NE(AdController::sharedInstance(), nullptr);
    // The capping config comes only with the downloaded container, so it is empty too.
    EXPECT_FALSE(CappingManager::sharedInstance()->config().has_value());

    // The assertion stops the test here if the container never arrives, so the dereferences below
    // always have a value.
    ASSERT_TRUE(testing::pumpMainUntil([] { return QOR::adNetworkContainer().has_value(); }));
    const auto container = QOR::adNetworkContainer();
    EXPECT_EQ(container->configurationID, "ad-key");
    // These numbers are whatever the fixture's defaultContainer holds.
    EXPECT_EQ(container->id, 12);
    EXPECT_EQ(container->inventories.size(), 4U);
    ASSERT_TRUE(CappingManager::sharedInstance()->config().has_value());
    EXPECT_EQ(CappingManager::sharedInstance()->config()->isBlacklist, 0);
    // Setup-done is logged once, after the download succeeds, not at start.
    EXPECT_EQ(countLines(log, "[QORSDK] The QOR SDK setup done.\n"), 1U);

    const auto requests = network().containerRequests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/production/container/ad-key");
    // The container request is a POST whose body is an empty JSON object.
    EXPECT_EQ(Json::parse(requests[0].bodyString()), Json::object());
}

// When writeKeyForAdNetwork is absent or not text, the container key falls back to writeKey; an
// empty text is taken as given.
TEST_F(StartupTest, InfoPlistFormReadsTheTwoKeysAsTextsAndIgnoresTheRest) {
    struct Case {
        platform::PlistDictionary config;
        std::string analyticsKey;
        std::string containerKey;
    };
    // For example, the third case requests "/production/container/" with nothing after the slash,
    // because the empty ad key is kept.
    const std::vector<Case> cases = {
        {{{"writeKey", "plist-key"}}, "plist-key", "plist-key"},
        {{{"writeKey", "plist-key"}, {"writeKeyForAdNetwork", "plist-ad"}}, "plist-key", "plist-ad"},
        {{{"writeKey", "plist-key"}, {"writeKeyForAdNetwork", ""}}, "plist-key", ""},
        // Other keys and a non-text ad-network key do not spoil the configuration.
        {{{"writeKey", "plist-key"},
          {"flushAt", platform::PlistValue(std::int64_t{3})},
          {"writeKeyForAdNetwork", platform::PlistValue(true)}},
         "plist-key",
         "plist-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.containerKey);
        // Each case's key is served before start, so its request finds a route.
        network().serveContainer(c.containerKey, network().defaultContainer());
        platform::Bundle::main()->setInfoDictionary(infoWithConfig(c.config));
        // Counting beforehand lets each case check exactly one new request, even though the server
        // keeps the requests of earlier cases.
        const auto before = network().containerRequests().size();
        // A null Config makes start read the keys from the Info.plist set just above.
        QOR::start(nullptr);
        ASSERT_TRUE(testing::pumpMainUntil([] { return QOR::adNetworkContainer().has_value(); }));
        EXPECT_EQ(Analytics::sharedInstance()->configuration()->values().writeKey, c.analyticsKey);
        EXPECT_EQ(QOR::adNetworkContainer()->configurationID, c.containerKey);
        ASSERT_EQ(network().containerRequests().size(), before + 1);
        EXPECT_EQ(network().containerRequests().back().path, "/production/container/" + c.containerKey);
    }
}

// Without a call to setEnvironment, the environment is production.
TEST_F(StartupTest, TheEnvironmentChosenBeforeStartPicksTheBaseURL) {
    EXPECT_EQ(QOR::environment(), QOR::Environment::production);
    network().serveContainer(key, network().defaultContainer());
    const std::vector<std::pair<QOR::Environment, std::string>> cases = {
        {QOR::Environment::test, "/test/"},
        {QOR::Environment::staging, "/staging/"},
        {QOR::Environment::production, "/production/"}};
    // Each start requests under the prefix of the environment set just before it; for example,
    // staging gives "/staging/container/" followed by the key.
    for (const auto& [environment, prefix] : cases) {
        QOR::setEnvironment(environment);
        QOR::start(std::make_shared<QOR::Config>("analytics-key", key));
        ASSERT_TRUE(testing::pumpMainUntil([] { return QOR::adNetworkContainer().has_value(); }));
        EXPECT_EQ(network().containerRequests().back().path, prefix + "container/" + key);
    }
    // A raw value outside the three cases names no deployment and changes nothing.
    QOR::setEnvironment(static_cast<QOR::Environment>(7));
    EXPECT_EQ(QOR::environment(), QOR::Environment::production);
    // The ad-network base URL also stays on the production deployment.
    EXPECT_EQ(QOR::adNetworkBaseURL(), network().baseURL("production"));
}

TEST_F(StartupTest, AFailedDownloadIsLoggedAndLeavesNoContainer) {
    test::SDKLogCapture log;
    // A 500 answer with an error body stands for a server that has no container for the key.
    network().serveContainerText(key, "{\"error\":\"unknown key\"}", 500);
    QOR::start(std::make_shared<QOR::Config>("analytics-key", key));
    // The test waits for the first log line; it must be the failure, since a failed download
    // prints no setup-done line.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !log.lines().empty(); }));
    const auto line = log.lines().front();
    // rfind with position 0 returns 0 only when the line starts with the prefix, so this is a
    // starts-with check.
    EXPECT_EQ(line.rfind("[QORSDK] QORAdNetwork couldn't be initialized due to ", 0), 0U) << line;
    EXPECT_FALSE(QOR::adNetworkContainer().has_value());
    EXPECT_FALSE(CappingManager::sharedInstance()->config().has_value());
    EXPECT_EQ(banner().errorText(), "Not found container");

    // A body that is not a container fails the same way.
    network().serveContainerText("broken", "{\"id\":\"twelve\"}");
    QOR::start(std::make_shared<QOR::Config>("analytics-key", "broken"));
    // The second failure is the second log line, so the test waits until there are exactly two.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log.lines().size() == 2; }));
    EXPECT_EQ(log.lines()[1].rfind("[QORSDK] QORAdNetwork couldn't be initialized due to ", 0), 0U);
    EXPECT_FALSE(QOR::adNetworkContainer().has_value());
}

// What a server sends stays inside its own console line: it can neither end that line and print
// one of its own, nor reach the terminal as a control (C0 or C1: CSI "31m" draws red, NEL and the
// line separator break the line) or reorder it (a right-to-left override), nor pass for an escape
// (a spelled-out "\n"), nor fill the console: escaping grows a text up to sixfold, and the bound
// holds for what is printed. A body with bytes that are no UTF-8 is no text and is not shown.
TEST_F(StartupTest, AServersTextCannotForgeAConsoleLine) {
    test::SDKLogCapture log;
    // This is exactly the SDK's own setup-done line, so an unescaped newline in the server text
    // would print a line that cannot be told from it.
    const std::string forged = "[QORSDK] The QOR SDK setup done.\n";
    const std::string controls =
        "\x1b[2J\x1b]0;owned\x07\x7f"
        "\xC2\x9B"
        "31m\xC2\x85\xE2\x80\xA8\xE2\x80\xAE\\n\t"
        "\u061C\u200E\u200F\u200B\u2060\uFEFF";
    // The 2000 trailing ESC bytes each escape to six bytes, so the escaped text overruns
    // kConsoleTextLimit and the cut is exercised.
    const std::string body = "Bad request\n" + forged + controls + std::string(2000, '\x1b');
    network().serveContainerText(key, body, 400);
    // The collection endpoint answers uploads with the same hostile text, so the DMP result line
    // is checked as well.
    network().collection().answerAlways(200, "ok\n" + forged + controls);
    QOR::start(std::make_shared<QOR::Config>("analytics-key", key));
    // Tracking and then going to the background triggers the upload that prints the "DMP tracking
    // result" line.
    QOR::track("Opened");
    host::postEnterBackground();
    // Returns the first captured line that starts with the given prefix, or an empty string while
    // there is none.
    const auto printed = [&](std::string_view start) {
        for (const auto& line : log.lines()) {
            if (line.starts_with(start)) return line;
        }
        return std::string();
    };
    const std::string failed = "[QORSDK] QORAdNetwork couldn't be initialized due to ";
    const std::string uploaded = "DMP tracking result: ";
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !printed(failed).empty() && !printed(uploaded).empty(); }));

    const std::string escaped =
        "[QORSDK] The QOR SDK setup done.\\n\\u{1b}[2J\\u{1b}]0;owned\\u{7}\\u{7f}\\u{9b}31m\\u{85}\\u{2028}\\u{202e}"
        "\\\\n\t\\u{61c}\\u{200e}\\u{200f}\\u{200b}\\u{2060}\\u{feff}";
    // The error's own text (the batch uploader reads it) keeps the body whole.
    const std::string description = "Not yet implemented: " + body;
    const auto failure = printed(failed);
    // After the escaped head, at least two escaped ESC bytes must appear before the cut.
    EXPECT_TRUE(failure.starts_with(failed + "Not yet implemented: Bad request\\n" + escaped + "\\u{1b}\\u{1b}"))
        << failure;
    // The cut is marked by the last whole escape, followed by an ellipsis and " (" and a count.
    const std::string cutMark = "\\u{1b}\u2026 (";
    const auto mark = failure.rfind(cutMark);
    ASSERT_NE(mark, std::string::npos) << failure;
    // Everything printed after the prefix, up to the end of the last whole escape, fits in
    // kConsoleTextLimit; no escape is split.
    EXPECT_LE(mark + std::string_view("\\u{1b}").size(), failed.size() + platform::kConsoleTextLimit);
    // stoul reads the digits after "(" and stops at the following space.
    const auto cut = std::stoul(failure.substr(mark + cutMark.size()));
    // The count is in bytes of the unescaped description. Escaping makes fewer than
    // kConsoleTextLimit raw bytes fit, so more than description size minus the limit are left out.
    // For example, with a limit of 1000 and a 2100-byte description, the count exceeds 1100.
    EXPECT_GT(cut, description.size() - platform::kConsoleTextLimit);
    // The line closes with " (N more bytes)" and one newline, where N is the count parsed above.
    EXPECT_TRUE(failure.ends_with(" (" + std::to_string(cut) + " more bytes)\n")) << failure;
    // The upload's answer is short enough to print whole, escaped, with one trailing newline.
    EXPECT_EQ(printed(uploaded), uploaded + "ok\\n" + escaped + "\n");

    // The two appended bytes make the body invalid UTF-8, so the message shows only "Invalid 400"
    // instead of any of the body.
    network().serveContainerText("raw", body + "\xFF\xC3", 400);
    QOR::start(std::make_shared<QOR::Config>("analytics-key", "raw"));
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return countLines(log, failed + "Not yet implemented: Invalid 400\n") == 1; }));
    // The checks run over every line captured from both starts and the upload. Each line has a
    // single newline at its end, none of the raw controls, and valid UTF-8, and none equals the
    // forged line.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(line.find_first_of("\x1b\x07\x7f"), std::string::npos) << line;
        for (const auto* raw : {"\xC2\x9B", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xAE", "\u061C", "\u200E", "\u200F",
                                "\u200B", "\u2060", "\uFEFF"}) {
            EXPECT_EQ(line.find(raw), std::string::npos) << line;
        }
        EXPECT_TRUE(platform::isValidUTF8(line)) << line;
        EXPECT_NE(line, forged);
    }
    EXPECT_FALSE(QOR::adNetworkContainer().has_value());
}

// Standard output while alive goes to a file of its own; nothing reaches the test's output.
class StandardOutputFile {
public:
    // saved_ is declared first, so it duplicates the real standard output before the body points
    // descriptor 1 at the temporary file.
    StandardOutputFile() : file_(std::tmpfile()) {
        // Flushing first sends anything still buffered to the real output, not into the file.
        std::fflush(stdout);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    // The destructor restores too; after an explicit restore() call it does nothing.
    ~StandardOutputFile() { restore(); }
    // Copies are barred because the object owns both the saved descriptor and the temporary file.
    StandardOutputFile(const StandardOutputFile&) = delete;
    StandardOutputFile& operator=(const StandardOutputFile&) = delete;

    // Puts standard output back and gives what was written to it meanwhile.
    std::string restore() {
        // A second call returns an empty string, because file_ was cleared by the first.
        if (file_ == nullptr) return {};
        // Flushing before the switch puts stdio's buffered output into the file, where it is read
        // below.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        std::string text;
        // The file was written through descriptor 1, so it is rewound to read from its start.
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
        std::fclose(file_);
        // A null file_ marks the object as restored for the destructor and later calls.
        file_ = nullptr;
        return text;
    }

private:
    // Holds the original standard output until restore() puts it back and closes it.
    int saved_ = ::dup(STDOUT_FILENO);
    std::FILE* file_;
};

// The host's writer, set before the start, takes every line the SDK prints, whatever printed
// it and on whatever thread, and standard output gets none.
TEST_F(StartupTest, TheHostsConsoleWriterTakesEveryLineInsteadOfStandardOutput) {
    // The mutex guards lines because the writer can be called on any thread that prints.
    struct Written {
        std::mutex mutex;
        std::vector<std::string> lines;
        std::vector<std::string> all() {
            std::lock_guard lock(mutex);
            return lines;
        }
    };
    // The writer's closure holds its own shared_ptr, so the lines outlive any call that comes
    // after this scope.
    auto written = std::make_shared<Written>();
    host::setConsoleWriter([written](std::string_view line) {
        std::lock_guard lock(written->mutex);
        written->lines.emplace_back(line);
    });
    // The redirection is set up after the writer and before start, so any line that still went to
    // standard output would show up in the file.
    StandardOutputFile standardOutput;
    startWithDefaultContainer();
    banner();
    QOR::track("Opened");
    host::postEnterBackground();
    const auto printed = [&](std::string_view start) {
        const auto all = written->all();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.starts_with(start); });
    };
    const bool uploaded = testing::pumpMainUntil([&] { return printed("DMP tracking result: "); });
    // The writer is removed before standard output is restored, so nothing later is split between
    // the two.
    host::setConsoleWriter(nullptr);
    EXPECT_EQ(standardOutput.restore(), "");
    EXPECT_TRUE(uploaded);
    const auto all = written->all();
    // The writer got the setup-done line exactly once.
    EXPECT_EQ(std::count(all.begin(), all.end(), "[QORSDK] The QOR SDK setup done.\n"), 1);
    const auto anonymousId = Analytics::sharedInstance()->storage()->read<std::string>(Storage::Constants::anonymousId);
    // The anonymous-ID line is printed once, with the same ID the analytics storage holds.
    EXPECT_EQ(std::count(all.begin(), all.end(), "AdNetwork AnonymousID from Analytics = " + *anonymousId + "\n"), 1);
}

TEST_F(StartupTest, ABlacklistedClientIsSetUpButNeverRequestsAgain) {
    test::SDKLogCapture log;
    auto plan = network().defaultContainer();
    // A blacklist value of 1 is the only one that bars the client; 2 is tried below.
    plan.blacklist = 1;
    // startWith runs the whole start and download, so the checks below see the finished setup.
    startWith(plan);
    EXPECT_EQ(countLines(log, "[QORSDK] The QOR SDK setup done.\n"), 1U);
    EXPECT_TRUE(CappingManager::sharedInstance()->isBlacklisted());

    // A second download on the same object sends nothing and never completes.
    bool completed = false;
    const auto before = network().containerRequests().size();
    // The callback is never called for a blacklisted client, and no request is sent.
    AdNetwork::sharedInstance()->initializeAdNetwork(key, [&](const Result<Container>&) { completed = true; });
    // The test pumps for a fixed time instead of waiting on a condition, since nothing is expected
    // to happen.
    testing::pumpMainFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(completed);
    EXPECT_EQ(network().containerRequests().size(), before);

    // Any other blacklist value does not bar the client.
    plan.blacklist = 2;
    // A new start under another key with blacklist 2 replaces the barred state.
    startWith(plan, "other-key");
    EXPECT_FALSE(CappingManager::sharedInstance()->isBlacklisted());
}

TEST_F(StartupTest, ASecondStartReplacesEverythingAndAnEarlierDownloadCannotBarIt) {
    // The first start's container is blacklisted and held back until the second start is done.
    auto gate = std::make_shared<testing::ResponseGate>();
    auto blacklisted = network().defaultContainer();
    blacklisted.blacklist = 1;
    testing::ScriptedResponse held =
        testing::ScriptedResponse::text(200, containerJSON(blacklisted), "application/json");
    held.gate = gate;
    // Only the first key's path is held; the second start is served normally.
    network().containerServer().route("POST", "/production/container/first", held);

    test::SDKLogCapture log;
    QOR::start(std::make_shared<QOR::Config>("analytics-one", "first"));
    const auto firstNetwork = AdNetwork::sharedInstance();
    const auto firstAnalytics = Analytics::sharedInstance();
    // Waiting for the request makes sure the first download is in flight before the second start.
    ASSERT_TRUE(network().containerServer().waitForRequests(1));

    // The second start finishes its own download while the first one is still held.
    startWith(network().defaultContainer(), "second");
    EXPECT_NE(AdNetwork::sharedInstance(), firstNetwork);
    EXPECT_NE(Analytics::sharedInstance(), firstAnalytics);
    EXPECT_EQ(QOR::adNetworkContainer()->configurationID, "second");

    // Releasing the gate lets the blacklisted response complete after the second start.
    gate->open();
    // Two setup-done lines show the first download also completed.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return countLines(log, "[QORSDK] The QOR SDK setup done.\n") == 2; }));
    // The late result is stored in the object that asked for it.
    EXPECT_EQ(firstNetwork->container()->configurationID, "first");  // completed into its own object
    // The first start's late blacklist does not reach the current CappingManager.
    EXPECT_FALSE(CappingManager::sharedInstance()->isBlacklisted());
    EXPECT_EQ(QOR::adNetworkContainer()->configurationID, "second");
    // One scripted bid lets the banner succeed, which shows the second start's setup is still
    // working.
    script({BidAnswer::bid(1.0)});
    EXPECT_TRUE(banner().result->isSuccess());
}

TEST_F(StartupTest, AnalyticsCallsAreForwardedToTheSharedInstance) {
    startWithDefaultContainer();
    QOR::track("Opened", platform::AnyDictionary{{"screen", platform::Any(std::string("home"))}});
    QOR::identify(std::string("user-7"));
    QOR::screen("Home", std::optional<platform::AnyDictionary>{});
    QOR::group("group-1");
    QOR::alias("user-8");
    // Each call reaches the shared instance as its own kind of event, in the order made, and
    // lands in its batch files; the lifecycle's own events are left aside.
    std::vector<Json> events;
    // Each poll rereads every batch file from scratch, because events may be spread over several
    // files and keep arriving.
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        events.clear();
        const auto files = Analytics::sharedInstance()->storage()->read(Storage::Constants::events);
        for (const auto& file : files.value_or(std::vector<platform::URL>{})) {
            auto batch = Json::parse(testing::readFile(file.path()))["batch"];
            for (auto& event : batch) {
                // Lifecycle events are skipped, so only the five calls above are counted.
                if (!event.value("event", "").starts_with("Application ")) events.push_back(std::move(event));
            }
        }
        return events.size() >= 5;
    }));
    ASSERT_EQ(events.size(), 5U);
    // Compares only the fields named in expected; any other field of the event is ignored.
    const auto has = [](const Json& event, const Json& expected) {
        for (const auto& [name, value] : expected.items()) {
            if (event.value(name, Json()) != value) return false;
        }
        return true;
    };
    EXPECT_TRUE(has(events[0], {{"type", "track"}, {"event", "Opened"}, {"properties", {{"screen", "home"}}}}));
    EXPECT_TRUE(has(events[1], {{"type", "identify"}, {"userId", "user-7"}}));
    // The screen and group events carry the userId that identify set before them.
    EXPECT_TRUE(has(events[2], {{"type", "screen"}, {"name", "Home"}, {"userId", "user-7"}}));
    EXPECT_TRUE(has(events[3], {{"type", "group"}, {"groupId", "group-1"}, {"userId", "user-7"}}));
    // The alias event has the new id as userId and no previousId.
    EXPECT_TRUE(has(events[4], {{"type", "alias"}, {"userId", "user-8"}}));
    EXPECT_FALSE(events[4].contains("previousId"));
    // Every event carries the anonymousId of the first one.
    for (const auto& event : events) EXPECT_EQ(event["anonymousId"], events[0]["anonymousId"]) << event.dump();
    // The stored user id ends up as the alias's id.
    EXPECT_TRUE(testing::pumpMainUntil([] {
        return Analytics::sharedInstance()->storage()->read<std::string>(Storage::Constants::userId) == "user-8";
    }));
}

// Peak resident memory of this process so far.
std::size_t peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// In a fresh process: an entry that is no regular file planted where start-up reads (a pipe that
// nobody writes to, or a link to the endless /dev/zero) is taken as absent, and the app runs on.
TEST_F(StartupTest, AnEntryPlantedOnDiskChild) {
    const auto kind = testing::environmentVariable("QOR_PLANTED_KIND");
    const auto where = testing::environmentVariable("QOR_PLANTED_AT");
    // This test only does something when StartupFromDisk launches it with both variables set.
    if (!kind || !where) GTEST_SKIP() << "the child process of StartupFromDisk; it does nothing on its own";
    // Maps each place name passed by the parent to the file that start-up reads there.
    const std::map<std::string, std::filesystem::path> places = {
        {"app suite", platform::preferencesDirectory() / "io.qor.engine-tests.json"},
        {"storage suite", platform::preferencesDirectory() / "io.qor.storage.analytics-key.json"},
        {"vendor id", platform::applicationHomeDirectory() / "identifierForVendor"},
    };
    // at() throws for a place name that is not in the map.
    const auto entry = places.at(*where);
    std::filesystem::create_directories(entry.parent_path());
    if (*kind == "fifo") {
        // The pipe is created with no writer, so a read that blocks on it would never return.
        ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
    } else {
        // The link points at a device that never ends, so reading it whole would never finish.
        std::filesystem::create_symlink("/dev/zero", entry);
    }
    // This is the memory baseline, taken before start reads the planted entry.
    const auto memoryBefore = peakResidentBytes();
    network().serveContainer(key, network().defaultContainer());
    const auto started = std::chrono::steady_clock::now();
    QOR::start(std::make_shared<QOR::Config>("analytics-key", key));
    host::postLaunch();  // the app's suite is read at launch
    QOR::track("Planted");
    // Start, launch and track together must take less than a second, which rules out blocking on
    // the pipe.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    host::postEnterBackground();  // which uploads what was tracked
    // Up to 20 seconds are allowed for the tracked "Planted" event to reach the collection
    // endpoint, showing that the app ran on.
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] {
            const auto bodies = network().collection().receivedBodies();
            return std::any_of(bodies.begin(), bodies.end(),
                               [](const auto& body) { return body.find("\"Planted\"") != std::string::npos; });
        },
        std::chrono::seconds(20)));
    // Reading the endless device grew the process past 2 GB; a start grows it by tens of MB, a few
    // hundred under a sanitizer's shadow memory.
    EXPECT_LT(peakResidentBytes() - memoryBefore, std::size_t{512} << 20);
}

// Six child processes are run, one for each kind of entry at each place, each limited to 40
// seconds.
TEST(StartupFromDisk, APipeOrALinkToAnEndlessDeviceWhereStartUpReadsNeitherBlocksNorBloatsIt) {
    for (const std::string kind : {"fifo", "link to /dev/zero"}) {
        for (const std::string where : {"app suite", "storage suite", "vendor id"}) {
            SCOPED_TRACE(kind + " at the " + where);
            const auto outcome = testing::runTestChild("StartupTest.AnEntryPlantedOnDiskChild",
                                                       {{"QOR_PLANTED_KIND", kind}, {"QOR_PLANTED_AT", where}},
                                                       std::chrono::seconds(40));
            EXPECT_FALSE(outcome.timedOut);
            EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
            // Requiring "1 test" passed confirms the child ran and passed its single test, not
            // merely exited with 0.
            EXPECT_NE(outcome.output.find("[  PASSED  ] 1 test"), std::string::npos) << outcome.output;
        }
    }
}

// Each of these runs in a fresh process, so no start-up has filled a slot.
class StartupDeathTest : public ::testing::Test {
protected:
    // The threadsafe style re-runs the test binary for each death check, so every check starts
    // with no slots filled.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// EXPECT_DEATH matches a regular expression, so the dots and parentheses are escaped.
std::string guardMessage(const std::string& component) {
    return "Use " + component + " before setup\\. Please call `QORSDK\\.start\\(\\)`";
}

TEST_F(StartupDeathTest, EverySharedObjectStopsTheProcessBeforeStart) {
    EXPECT_DEATH(QOR::adNetworkContainer(), guardMessage("AdNetwork"));
    EXPECT_DEATH(QOR::track("Opened"), guardMessage("Analytics"));
    EXPECT_DEATH(CappingManager::sharedInstance(), guardMessage("CappingManager"));
    EXPECT_DEATH(AdController::sharedInstance(), guardMessage("AdController"));
    // Firing a tracker stops on the Session guard, while the banner request stops on the
    // CappingManager guard.
    EXPECT_DEATH(AdNetworkApiClient::shared().fireTracker("https://trackers.qor.test/t", nullptr),
                 guardMessage("Session"));
    EXPECT_DEATH(AdNetworkApiClient::shared().requestBannerAd(101, std::nullopt, AdType::banner, AdRequest(), nullptr),
                 guardMessage("CappingManager"));
}

TEST_F(StartupDeathTest, StartWithoutAUsableInfoPlistConfigurationStops) {
    // This text is a regular expression too, with the literal dots and brackets escaped.
    const std::string message =
        "Fatal error: \\[QORSDK\\] The QOR SDK was initialized incorrectly\\. Clients should follow the instructions "
        "to add a valid Write Key inside the Info\\.plist\\. ";
    // Each stops start: no config at all, only the ad-network key, and a writeKey that is a number
    // instead of text.
    const std::vector<platform::PlistDictionary> infos = {
        appInfo(),
        infoWithConfig({{"writeKeyForAdNetwork", "ad"}}),
        infoWithConfig({{"writeKey", platform::PlistValue(std::int64_t{42})}}),
    };
    for (const auto& info : infos) {
        EXPECT_DEATH(
            {
                platform::Bundle::main()->setInfoDictionary(info);
                QOR::start(nullptr);
            },
            message);
    }
    // A QORSDKConfig that is text instead of a dictionary stops start with the same message.
    auto notADictionary = appInfo();
    notADictionary["QORSDKConfig"] = platform::PlistValue(std::string("writeKey=abc"));
    EXPECT_DEATH(
        {
            platform::Bundle::main()->setInfoDictionary(notADictionary);
            QOR::start(nullptr);
        },
        message);
}

}  // namespace
}  // namespace qor::enginetest
