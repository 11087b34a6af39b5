// What following a redirect costs a load through URLSession: sequential GETs over a kept-alive
// connection to a loopback server, answered at once ("direct"), or after one 302 whose Location is
// a plain path ("plain"), after three 302s in a row ("three_hops"), or after one whose Location
// carries characters that web pages leave as they are, a tracker's
// unfilled macro and separators ("web characters": "/next?id={id}|x^y"). Counters per load: the
// wall time (us_per_load), the process's CPU (cpu_us_per_load; the server's threads included)
// and the loads that failed (failed_per_batch). Run with --benchmark_repetitions=7
// --benchmark_enable_random_interleaving=true, and compare builds of two trees alternately.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Net/URLSession.h"
#include "testing/LoopbackServer.h"

namespace {

using namespace qor::platform;
using qor::testing::LoopbackServer;
using qor::testing::ScriptedResponse;

constexpr int kLoadsPerBatch = 200;

LoopbackServer& server() {
    static auto* made = [] {
        auto* loopback = LoopbackServer::makeHTTP({.keepAlive = true}).release();
        loopback->route("GET", "/next", ScriptedResponse::text(200, "here"));
        for (const auto& [path, location] : {std::pair{"/plain", "/next"},
                                             {"/web", "/next?id={id}|x^y"},
                                             {"/one", "/two"},
                                             {"/two", "/three"},
                                             {"/three", "/next"}}) {
            auto moved = ScriptedResponse::text(302, "moved");
            moved.headers.emplace_back("Location", location);
            loopback->route("GET", path, moved);
        }
        return loopback;
    }();
    return *made;
}

double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One load, waited for; whether it failed.
bool load(URLSession& session, const URL& url) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool failed = false;
    session
        .dataTask(URLRequest(url),
                  [&](std::optional<Data>, std::shared_ptr<URLResponse>, std::optional<URLError> error) {
                      std::lock_guard lock(mutex);
                      failed = error.has_value();
                      done = true;
                      changed.notify_all();
                  })
        ->resume();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
    return failed;
}

void redirectLoads(benchmark::State& state, const char* path) {
    const URL url = URL::make(server().url(path)).value();
    auto session = URLSession::make(URLSessionConfiguration());
    (void)load(*session, url);  // the connection, made once
    double wall = 0, cpu = 0, failed = 0, batches = 0;
    for (auto _ : state) {
        const double cpuStart = processCPUSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kLoadsPerBatch; ++i) failed += load(*session, url) ? 1 : 0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpu += processCPUSeconds() - cpuStart;
        ++batches;
    }
    const double loads = batches * kLoadsPerBatch;
    state.counters["us_per_load"] = wall * 1e6 / loads;
    state.counters["cpu_us_per_load"] = cpu * 1e6 / loads;
    state.counters["failed_per_batch"] = failed / batches;
    session->invalidateAndCancel();
}

BENCHMARK_CAPTURE(redirectLoads, direct, "/next")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(redirectLoads, plain, "/plain")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(redirectLoads, three_hops, "/one")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(redirectLoads, web_characters, "/web")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
