// What following redirects costs a load: one load at a time through a URLSession, over kept-alive
// connections, of a page behind three 302s (each with the short "moved" body a web server sends)
// beside the same page asked for directly. The server runs in a child process, so the process CPU
// time counted here is the client's alone. Each run is 1,000 loads; run it with
// --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true, and compare trees by
// running each tree's program in turn.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/Net/URLSession.h"
#include "testing/LoopbackServer.h"

namespace {

using namespace qor::platform;
using qor::testing::LoopbackServer;
using qor::testing::ScriptedResponse;

constexpr std::size_t kLoadsPerRun = 1000;

std::string& serverBase() {
    static std::string base;
    return base;
}

// Forks the server before any thread exists and learns its port through a pipe.
pid_t startServerProcess() {
    int channel[2];
    if (pipe(channel) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the benchmark
        auto server = LoopbackServer::makeHTTP({.threadCount = 8, .keepAlive = true});
        const char* hops[] = {"/1", "/2", "/3", "/page"};
        for (int i = 0; i < 3; ++i) {
            auto moved =
                ScriptedResponse::text(302, "<html><body>Moved <a href=\"/\">here</a>.</body></html>\n", "text/html");
            moved.headers.emplace_back("Location", hops[i + 1]);
            server->route("GET", hops[i], moved);
        }
        server->route("GET", "/page", ScriptedResponse::text(200, R"({"status":"ok"})", "application/json"));
        const int port = server->port();
        if (write(channel[1], &port, sizeof port) != sizeof port) std::_Exit(1);
        close(channel[1]);
        while (true) pause();
    }
    close(channel[1]);
    int port = 0;
    if (read(channel[0], &port, sizeof port) != sizeof port) std::abort();
    close(channel[0]);
    serverBase() = "http://127.0.0.1:" + std::to_string(port);
    return child;
}

double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class CountingDelegate : public URLSessionDataDelegate {
public:
    void didCompleteWithError(URLSession&, URLSessionTask&, std::optional<URLError> error) override {
        {
            std::lock_guard lock(mutex_);
            ++completed_;
            if (error) ++failed_;
        }
        changed_.notify_all();
    }
    void waitFor(std::size_t completions) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return completed_ >= completions; });
    }
    std::size_t failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t completed_ = 0;
    std::size_t failed_ = 0;
};

void runLoads(benchmark::State& state, const std::string& path) {
    auto delegate = std::make_shared<CountingDelegate>();
    auto session = URLSession::make(URLSessionConfiguration(), delegate);
    URLRequest request(URL::make(serverBase() + path));
    std::size_t loads = 0;
    const double cpuStart = processCPUSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kLoadsPerRun; ++i) {
            session->dataTask(request)->resume();
            delegate->waitFor(++loads);
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["us_per_load"] = wall * 1e6 / static_cast<double>(loads);
    state.counters["cpu_us_per_load"] = (processCPUSeconds() - cpuStart) * 1e6 / static_cast<double>(loads);
    if (delegate->failed() > 0) state.SkipWithError("some loads failed");
    session->invalidateAndCancel();
}

void BM_ThreeRedirectsThenThePage(benchmark::State& state) { runLoads(state, "/1"); }
void BM_ThePageDirectly(benchmark::State& state) { runLoads(state, "/page"); }

BENCHMARK(BM_ThreeRedirectsThenThePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ThePageDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const pid_t server = startServerProcess();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
