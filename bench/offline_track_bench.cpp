// Tracking while the collection endpoint cannot be reached (a device offline), and while it answers
// (a loopback collection server of this program's), with the default flush policy (a flush every 20
// events), on the main thread as an app tracks:
// - fresh: from a fresh app home, `track` as fast as it goes;
// - backlog: 200 finished batch files at the size limit already in the batch folder, the same;
// - backlogPaced: the same backlog, one event every 50 ms (the main run loop runs in the pause);
// - online, onlineBacklog: as fresh and backlog, every upload taken by the server.
// Figures, one line a row: events acknowledged, events a second, the longest `track` call and how
// many took over 10 ms, the bytes the process read over the run (rchar of /proc/self/io: every
// read, the page cache's too), and the bytes read per flush in the run's second half (once what
// is read once, at the start, is behind). Each row runs in a process of its own, started by this
// program.
//
//   offline_track_bench [seconds per row, default 10]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <QORUniversalSDK/Platform/Host/Host.h>

#include "Analytics/Analytics.h"
#include "Analytics/Storage/Storage.h"
#include "Networking/Client/Session/Session.h"
#include "testing/CollectionServer.h"
#include "testing/FileHelpers.h"
#include "testing/MainLoopPump.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDirectory.h"

namespace {

using namespace std::chrono;
using namespace qor;

constexpr const char* kWriteKey = "offline-bench";
constexpr int kBacklogFiles = 200;
constexpr int kFlushAt = 20;
// Nothing listens on port 1 of the loopback: every upload fails at once, as offline.
constexpr const char* kUnreachable = "http://127.0.0.1:1/v1/b";

// A finished batch file as the SDK writes one, just past the size limit.
void writeBacklog(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::string padding(900, 'p');
    for (int file = 0; file < kBacklogFiles; ++file) {
        std::string text = "{ \"batch\": [";
        for (int event = 0; text.size() < Storage::maxFileSize; ++event) {
            if (event != 0) text += ',';
            text += R"({"event":"backlog-)" + std::to_string(file) + "-" + std::to_string(event) +
                    R"(","type":"track","messageId":"M-)" + std::to_string(event) + R"(","properties":{"padding":")" +
                    padding + "\"}}";
        }
        text += R"(],"sentAt":"2026-12-12T19:36:18.123Z","writeKey":"offline-bench@ios"})";
        std::ofstream(folder / (std::to_string(file) + "-lumatix-events.temp"), std::ios::binary) << text;
    }
}

int runRow(const std::string& row, seconds runFor) {
    // The app home is the parent's, which removes it.
    const std::filesystem::path home = std::getenv("QOR_APP_HOME");
    const char* server = std::getenv("QOR_BENCH_COLLECTION_URL");
    testing::ScopedEnvironment collection{"QOR_COLLECTION_URL", server ? server : kUnreachable};
    testing::ScopedEnvironment ipEcho{"QOR_IP_ECHO_URL", kUnreachable};
    // The failed uploads' lines would cost more than the tracking.
    host::setConsoleWriter([](std::string_view) {});
    Session::setSharedInstance(Session::makeDefault());
    if (row != "fresh" && row != "online") writeBacklog(home / "Documents" / "lumatix" / kWriteKey);
    const bool paced = row == "backlogPaced";

    auto configuration = Configuration::make(kWriteKey);
    configuration->modifyValues([](Configuration::Values& values) {
        values.flushAt = kFlushAt;
        values.trackApplicationLifecycleEvents = false;
    });
    auto analytics = Analytics::make(configuration);
    testing::pumpMainFor(milliseconds(50));  // the destination takes its policy on the main queue

    const platform::AnyDictionary properties{{"screen", "checkout"}, {"items", 3}, {"total", 42.5}};
    const std::uint64_t readBefore = testing::bytesReadByProcess();
    const auto start = steady_clock::now();
    auto lastPump = start;
    nanoseconds longest{0};
    std::uint64_t events = 0;
    std::uint64_t over10ms = 0;
    std::uint64_t eventsAtHalf = 0;
    std::uint64_t readAtHalf = 0;
    while (steady_clock::now() - start < runFor) {
        const auto before = steady_clock::now();
        analytics->track("Product Viewed", properties);
        const auto after = steady_clock::now();
        longest = std::max(longest, after - before);
        over10ms += after - before > milliseconds(10) ? 1 : 0;
        ++events;
        if (eventsAtHalf == 0 && after - start >= runFor / 2) {
            eventsAtHalf = events;
            readAtHalf = testing::bytesReadByProcess();
        }
        if (paced) {
            testing::pumpMainFor(milliseconds(50));
        } else if (after - lastPump > milliseconds(20)) {
            testing::pumpMainFor(milliseconds(0));
            lastPump = after;
        }
    }
    const double elapsed = duration_cast<duration<double>>(steady_clock::now() - start).count();
    const std::uint64_t readAtEnd = testing::bytesReadByProcess();
    const double flushesInSecondHalf =
        std::max(1.0, static_cast<double>(events / kFlushAt) - static_cast<double>(eventsAtHalf / kFlushAt));
    std::printf(
        "%-13s events %8llu  events/s %7.0f  longest track %7.2f ms  over 10 ms %4llu  read %8.1f MB  "
        "read/flush (2nd half) %8.1f KB\n",
        row.c_str(), static_cast<unsigned long long>(events), static_cast<double>(events) / elapsed,
        duration_cast<duration<double, std::milli>>(longest).count(), static_cast<unsigned long long>(over10ms),
        static_cast<double>(readAtEnd - readBefore) / 1e6,
        static_cast<double>(readAtEnd - readAtHalf) / flushesInSecondHalf / 1e3);
    std::fflush(stdout);
    // The process ends here: the run's queues and uploads are not waited for.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--row") return runRow(argv[2], seconds(std::stoi(argv[3])));
    const std::string perRow = argc > 1 ? argv[1] : "10";
    for (const std::string row : {"fresh", "backlog", "backlogPaced", "online", "onlineBacklog"}) {
        const testing::TempDirectory home{"qor-offline-bench"};
        const testing::ScopedEnvironment appHome{"QOR_APP_HOME", home.path().string()};
        const auto server = row.starts_with("online") ? testing::CollectionServer::makeHTTP() : nullptr;
        const testing::ScopedEnvironment collection{"QOR_BENCH_COLLECTION_URL",
                                                    server ? std::optional(server->collectionURL()) : std::nullopt};
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/proc/self/exe", argv[0], "--row", row.c_str(), perRow.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "row %s failed\n", row.c_str());
            return 1;
        }
    }
    return 0;
}
