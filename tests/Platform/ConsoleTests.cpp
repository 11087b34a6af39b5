// The console's line writer and its replaceable host writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Support/Console.h"

namespace qor::platform {
namespace {

using namespace std::chrono_literals;

// Every text but a string literal of the SDK's own is escaped, whatever it holds, and takes a
// bounded part of the line however much escaping grows it; a multi-line text keeps its line feeds.
TEST(Console, EscapesEveryTextButTheSDKsOwnFixedOnesAndBoundsWhatItPrints) {
    std::vector<std::string> lines;
    auto previous = setConsoleWriter([&lines](std::string_view line) { lines.emplace_back(line); });
    const std::string text = "a\tb\\n\xFF\xC3(\xE2\x81\xA6)";  // a tab, a spelled-out escape, no UTF-8, an isolate
    writeConsoleLine("fixed\t\\ ", text, " ", MultiLineText{"one\ntwo\r\x1b"});
    writeConsoleLine("esc: ", std::string(1024, '\x1b'));
    std::string accents = "a";
    for (int i = 0; i < 600; ++i) accents += "\xC3\xA9";
    writeConsoleLine("", accents);
    // Each of Unicode's invisible format characters (the first and last of each run of them, and
    // the bidi marks) is escaped; visible characters beside them are not.
    writeConsoleLine(
        "",
        std::string(
            "\u00AC\u00AD\u00AE\u0600\u0605\u061C\u06DD\u070F\u0890\u0891\u08E2\u180E\u200A\u200B\u200E\u200F"
            "\u2010\u202A\u202E\u2060\u2064\u2066\u206F\u2070\uFEFF\uFFF9\uFFFB\uFFFC\U000110BD\U000110CD"
            "\U00013430\U0001343F\U0001BCA0\U0001BCA3\U0001D173\U0001D17A\U000E0001\U000E0020\U000E007F\U000E0100"));
    setConsoleWriter(std::move(previous));

    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "fixed\t\\ a\tb\\\\n\\x{ff}\\x{c3}(\\u{2066}) one\ntwo\\r\\u{1b}\n");
    std::string escapes;
    for (int i = 0; i < 170; ++i) escapes += "\\u{1b}";  // 1,020 bytes: one more would pass 1,024
    EXPECT_EQ(lines[1], "esc: " + escapes + "\u2026 (854 more bytes)\n");
    EXPECT_EQ(lines[2], accents.substr(0, kConsoleTextLimit - 1) + "\u2026 (178 more bytes)\n");  // no cut character
    EXPECT_EQ(lines[3],
              "\u00AC\\u{ad}\u00AE\\u{600}\\u{605}\\u{61c}\\u{6dd}\\u{70f}\\u{890}\\u{891}\\u{8e2}\\u{180e}\u200A"
              "\\u{200b}\\u{200e}\\u{200f}\u2010\\u{202a}\\u{202e}\\u{2060}\\u{2064}\\u{2066}\\u{206f}\u2070"
              "\\u{feff}\\u{fff9}\\u{fffb}\uFFFC\\u{110bd}\\u{110cd}\\u{13430}\\u{1343f}\\u{1bca0}\\u{1bca3}"
              "\\u{1d173}\\u{1d17a}\\u{e0001}\\u{e0020}\\u{e007f}\U000E0100\n");
}

// A host that replaces its writer while holding the lock its writer takes (to keep lines whole),
// with a line being written on another thread: the replacement returns at once instead of waiting
// for that line, which waits for the host's lock. The writer waits a bounded time only so that a
// regression fails instead of hanging.
TEST(Console, ReplacingTheWriterNeverWaitsForTheHost) {
    // The host's own lock, which its writer waits for.
    struct HostLock {
        std::mutex mutex;
        std::condition_variable released;
        bool held = false;
    } host;
    std::promise<void> entered;
    std::atomic<bool> signalled = false;
    std::atomic<bool> gaveUp = false;
    auto previous = setConsoleWriter([&](std::string_view) {
        if (!signalled.exchange(true)) entered.set_value();
        std::unique_lock lock(host.mutex);
        if (!host.released.wait_for(lock, 10s, [&] { return !host.held; })) gaveUp = true;
    });
    std::unique_lock lock(host.mutex);
    host.held = true;
    lock.unlock();
    std::thread writing([] { writeConsoleLine("a line"); });
    entered.get_future().wait();
    setConsoleWriter(std::move(previous));  // while holding the host's lock
    lock.lock();
    host.held = false;
    lock.unlock();
    host.released.notify_all();
    writing.join();
    EXPECT_FALSE(gaveUp) << "the replacement waited for a line that waited for the host";
}

}  // namespace
}  // namespace qor::platform
