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
    setConsoleWriter(std::move(previous));

    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "fixed\t\\ a\tb\\\\n\\x{ff}\\x{c3}(\\u{2066}) one\ntwo\\r\\u{1b}\n");
    std::string escapes;
    for (int i = 0; i < 170; ++i) escapes += "\\u{1b}";  // 1,020 bytes: one more would pass 1,024
    EXPECT_EQ(lines[1], "esc: " + escapes + "\u2026 (854 more bytes)\n");
    EXPECT_EQ(lines[2], accents.substr(0, kConsoleTextLimit - 1) + "\u2026 (178 more bytes)\n");  // no cut character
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
