// What a hostile server can make one load cost the host's process: memory for an answer that does
// not end, descriptors for a unit of many endpoints.
// - markupPage: a markup URL answering 256 MiB (no length announced), fetched as a banner's is;
// - trackerAnswer: a tracker's host answering 128 MiB (its length announced), fired as a format does;
// - origins: a banner of a unit naming 1,100 bid endpoints, each its own origin (distinct host
//   names, reached through connect-to rules on 55 loopback servers);
// - drip: 70 markup URLs on 14 origins, each answering a chunked byte every 0.4 s for 20 s, then
//   an unrelated markup load and a batch-file upload started together;
// - dripWave: 56 markup URLs on 56 origins, each answering 1 KiB every 4.9 s for 70 s (no window of
//   5 s without a byte), then, 1 s later, a bid request with a 2 s time-out, an unrelated markup
//   load and a batch-file upload started together.
// Counters:
// - idle_MiB: the resident set after start-up and a warm-up fetch, before the measured load;
// - peak_MiB: the highest resident set from the load until it completed, minus idle_MiB;
// - idle_fds, peak_fds, peak_sockets (origins): descriptors open before the load, and the most
//   open at once during it (sampled every millisecond), all of them and sockets alone;
// - load_wait_ms, upload_wait_ms (drip, dripWave): how long the unrelated load and the upload took;
// - bid_wait_ms, bid_failed (dripWave): how long the bid request took, and whether it failed.
// Each case runs in a process of its own, started for it; the simulated ad network in another, so
// that serving is not counted.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AdNetwork/Auction/AdNetworkApiClient.h"
#include "AdNetwork/Auction/PostBidRequest.h"
#include "AdNetwork/QOR.h"
#include "Analytics/Upload/PostBatchRequest.h"
#include "NetworkProcess.h"
#include "Networking/Client/Session/Session.h"
#include "Platform/Foundation/Bundle.h"
#include "testing/ChildProcess.h"
#include "testing/MainLoopPump.h"
#include "testing/SimulatedAdNetwork.h"
#include "testing/TestAppHome.h"

namespace {

using namespace std::chrono;
using qor::testing::LoopbackServer;
using qor::testing::ScriptedResponse;
using qor::testing::SimulatedAdNetwork;

constexpr std::size_t kMarkupPage = 256u * 1024 * 1024;
constexpr std::size_t kTrackerAnswer = 128u * 1024 * 1024;
constexpr std::size_t kOriginServers = 55;
constexpr std::size_t kHostsPerServer = 20;
constexpr std::size_t kDripOrigins = 14;
constexpr std::size_t kDripsPerOrigin = 5;
constexpr std::size_t kDripBytes = 50;  // one every 0.4 s: 20 s
constexpr std::size_t kWaveOrigins = 56;
constexpr std::size_t kWaveChunks = 15;  // 1 KiB every 4.9 s: 70 s

ScriptedResponse endless(std::size_t length, bool chunked) {
    ScriptedResponse response;
    response.generatedLength = length;
    response.chunked = chunked;
    return response;
}

// MARK: The network's process

int serveNetwork(const std::string& name) {
    auto network = SimulatedAdNetwork::start();
    auto plan = network->defaultContainer();
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    std::string connectTo = qor::testing::environmentVariable("QOR_CONNECT_TO").value_or("");
    if (name == "origins") {
        std::int64_t id = 1000;
        for (std::size_t server = 0; server < kOriginServers; ++server) {
            servers.push_back(LoopbackServer::makeHTTP({.threadCount = 8}));
            servers.back()->route(
                "POST", "/bid",
                ScriptedResponse::text(200, R"({"id":"bench","seatbid":[],"cur":"USD"})", "application/json"));
            const std::string port = std::to_string(servers.back()->port());
            connectTo += ",:" + port + ":127.0.0.1:" + port;  // any host on this port is this server
            for (std::size_t host = 0; host < kHostsPerServer; ++host, ++id) {
                plan.platforms.push_back(
                    {id, "crowd", "http://dsp-" + std::to_string(id) + ".crowd.test:" + port + "/bid", 0, 0});
                plan.inventories[0].platforms.push_back({id, std::nullopt, std::nullopt, 0, 0});
            }
        }
        setenv("QOR_CONNECT_TO", connectTo.c_str(), 1);
    }
    if (name == "drip") {
        auto drip = ScriptedResponse::text(200, std::string(kDripBytes, 'd'));
        drip.chunked = true;
        drip.chunkCount = kDripBytes;
        drip.delayBetweenChunks = milliseconds(400);
        for (std::size_t origin = 0; origin < kDripOrigins; ++origin) {
            servers.push_back(LoopbackServer::makeHTTP());
            servers.back()->route("GET", "/drip", drip);
            std::printf("drip_%zu=%s\n", origin, servers.back()->url("/drip").c_str());
        }
    }
    if (name == "dripWave") {
        auto drip = ScriptedResponse::text(200, std::string(kWaveChunks * 1024, 'd'));
        drip.chunked = true;
        drip.chunkCount = kWaveChunks;
        drip.delayBetweenChunks = milliseconds(4900);
        for (std::size_t origin = 0; origin < kWaveOrigins; ++origin) {
            servers.push_back(LoopbackServer::makeHTTP({.threadCount = 2}));
            servers.back()->route("GET", "/drip", drip);
            std::printf("wave_%zu=%s\n", origin, servers.back()->url("/drip").c_str());
        }
        servers.push_back(LoopbackServer::makeHTTP());
        servers.back()->route(
            "POST", "/bid",
            ScriptedResponse::text(200, R"({"id":"bench","seatbid":[],"cur":"USD"})", "application/json"));
        std::printf("bid=%s\n", servers.back()->url("/bid").c_str());
    }
    network->serveContainer("bench-key", plan);
    network->markupServer().route("GET", "/endless.html", endless(kMarkupPage, true));
    network->trackerServer().route("GET", "/endless", endless(kTrackerAnswer, false));
    std::printf("markup=%s\n", network->markupURL("/small.html", "<div>ad</div>").c_str());
    std::printf("endless_markup=%s\n", network->markupServer().url("/endless.html").c_str());
    std::printf("tracker=%s\n", network->trackerURL("/seen").c_str());
    std::printf("endless_tracker=https://%s/endless\n", SimulatedAdNetwork::trackerHost);
    qor::bench::announceNetworkAndServe();
    return 0;
}

// MARK: The measured process

// The descriptors open now: all of them, and sockets alone.
std::pair<std::size_t, std::size_t> openDescriptors() {
    std::size_t all = 0;
    std::size_t sockets = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        ++all;
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++sockets;
    }
    return {all > 0 ? all - 1 : 0, sockets};  // less the directory's own
}

bool fetch(bool markup, const std::string& url) {
    bool done = false;
    const auto completion = [&done](const qor::Result<std::string>&) { done = true; };
    if (markup) {
        qor::AdNetworkApiClient::shared().sendPassBack(url, completion);
    } else {
        qor::AdNetworkApiClient::shared().fireTracker(url, completion);
    }
    return qor::testing::pumpMainUntil([&] { return done; }, seconds(60));
}

bool banner() {
    bool done = false;
    qor::AdNetworkApiClient::shared().requestBannerAd(SimulatedAdNetwork::bannerUnit, std::nullopt, qor::AdType::banner,
                                                      qor::AdRequest(),
                                                      [&done](const qor::Result<qor::Bid>&) { done = true; });
    return qor::testing::pumpMainUntil([&] { return done; }, seconds(120));
}

// Starts a batch-file upload of `file` and an unrelated markup load; each notes when it ended.
void startUploadAndLoad(const std::filesystem::path& file, std::optional<steady_clock::time_point>& uploaded,
                        std::optional<steady_clock::time_point>& loaded) {
    std::ofstream(file) << R"({"batch":[],"sentAt":"2026-12-12T12:00:00.000Z","writeKey":"bench-analytics"})";
    qor::Session::sharedInstance()->upload(
        qor::PostBatchRequest::forBatchFile(), qor::CallbackQueue::currentMainOrAsync{},
        qor::platform::URL::fileURL(file.string()),
        [&uploaded](const qor::Result<std::string>&) { uploaded = steady_clock::now(); });
    qor::AdNetworkApiClient::shared().sendPassBack(
        qor::testing::environmentVariable("markup").value_or(""),
        [&loaded](const qor::Result<std::string>&) { loaded = steady_clock::now(); });
}

// The drips take what connections they may; then an unrelated markup load and a batch-file
// upload start together, and how long each took is printed.
int measureDrips(const std::filesystem::path& folder) {
    for (std::size_t origin = 0; origin < kDripOrigins; ++origin) {
        const auto url = qor::testing::environmentVariable(("drip_" + std::to_string(origin)).c_str()).value_or("");
        for (std::size_t i = 0; i < kDripsPerOrigin; ++i) {
            qor::AdNetworkApiClient::shared().sendPassBack(url, [](const qor::Result<std::string>&) {});
        }
    }
    qor::testing::pumpMainFor(milliseconds(500));
    const auto file = folder / "drip-batch";
    std::optional<steady_clock::time_point> uploaded;
    std::optional<steady_clock::time_point> loaded;
    const auto started = steady_clock::now();
    startUploadAndLoad(file, uploaded, loaded);
    if (!qor::testing::pumpMainUntil([&] { return uploaded && loaded; }, seconds(60))) return 1;
    const auto waited = [&](steady_clock::time_point end) {
        return duration<double, std::milli>(end - started).count();
    };
    std::printf("drip %f %f\n", waited(*loaded), waited(*uploaded));
    std::fflush(stdout);
    std::_Exit(0);  // the drips are still under way
}

// The drips take what connections they may; 1 s later a bid request, an unrelated markup load and
// a batch-file upload start together, and how long each took is printed.
int measureDripWave(const std::filesystem::path& folder) {
    for (std::size_t origin = 0; origin < kWaveOrigins; ++origin) {
        const auto url = qor::testing::environmentVariable(("wave_" + std::to_string(origin)).c_str()).value_or("");
        qor::AdNetworkApiClient::shared().sendPassBack(url, [](const qor::Result<std::string>&) {});
    }
    qor::testing::pumpMainFor(seconds(1));
    const auto file = folder / "wave-batch";
    std::optional<steady_clock::time_point> bid, uploaded, loaded;
    bool bidFailed = false;
    const auto started = steady_clock::now();
    qor::PostBidRequest post(qor::testing::environmentVariable("bid").value_or(""), qor::BidRequest{});
    post.timeoutValue = 2.0;
    qor::Session::sharedInstance()->send(std::move(post), qor::CallbackQueue::currentMainOrAsync{},
                                         [&](const qor::Result<qor::ReceivedBidResponse>& result) {
                                             bid = steady_clock::now();
                                             bidFailed = result.isFailure();
                                         });
    startUploadAndLoad(file, uploaded, loaded);
    if (!qor::testing::pumpMainUntil([&] { return bid && uploaded && loaded; }, seconds(90))) return 1;
    const auto waited = [&](steady_clock::time_point end) {
        return duration<double, std::milli>(end - started).count();
    };
    std::printf("wave %f %f %f %d\n", waited(*loaded), waited(*bid), waited(*uploaded), bidFailed ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);  // the drips are still under way
}

int measure(const std::string& name) {
    qor::testing::TestAppHome home("qor-remote-cost-bench");
    qor::platform::Bundle::main()->setInfoDictionary(
        qor::platform::PlistDictionary{{"CFBundleIdentifier", "io.qor.bench"}, {"CFBundleShortVersionString", "1"}});
    qor::QOR::start(std::make_shared<qor::QOR::Config>("bench-analytics", "bench-key"));
    if (!qor::testing::pumpMainUntil([] { return qor::QOR::adNetworkContainer().has_value(); }, seconds(20))) return 1;
    const bool markup = name == "markupPage";
    if (name != "origins" &&
        !fetch(markup, qor::testing::environmentVariable(markup ? "markup" : "tracker").value_or(""))) {
        return 1;
    }
    qor::testing::pumpMainFor(milliseconds(500));
    if (name == "drip") return measureDrips(home.path());
    if (name == "dripWave") return measureDripWave(home.path());
    const double idle = qor::bench::statusMiB("VmRSS:");
    const auto [idleDescriptors, idleSockets] = openDescriptors();
    std::atomic<bool> sampling{true};
    std::size_t peakDescriptors = idleDescriptors;
    std::size_t peakSockets = idleSockets;
    std::thread sampler([&] {
        while (sampling) {
            const auto [all, sockets] = openDescriptors();
            peakDescriptors = std::max(peakDescriptors, all);
            peakSockets = std::max(peakSockets, sockets);
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    qor::bench::resetPeak();
    const bool loaded =
        name == "origins"
            ? banner()
            : fetch(markup,
                    qor::testing::environmentVariable(markup ? "endless_markup" : "endless_tracker").value_or(""));
    sampling = false;
    sampler.join();
    if (!loaded) return 1;
    std::printf("figures %f %f %zu %zu %zu\n", idle, qor::bench::statusMiB("VmHWM:") - idle, idleDescriptors,
                peakDescriptors, peakSockets);
    std::fflush(stdout);
    std::_Exit(0);  // the SDK's workers may still run
}

// MARK: The benchmark's process

void remoteCost(benchmark::State& state, const std::string& name) {
    for (auto _ : state) {
        qor::bench::NetworkProcess network({"--network", name});
        if (network.variables.empty()) {
            state.SkipWithError("the simulated network did not start");
            return;
        }
        const auto outcome =
            qor::testing::runProgram({"/proc/self/exe", "--measure", name}, network.variables, minutes(3));
        std::istringstream lines(outcome.output);
        std::string line;
        double idle = -1, peak = 0;
        std::size_t idleDescriptors = 0, peakDescriptors = 0, peakSockets = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("figures ", 0) == 0)
                std::sscanf(line.c_str(), "figures %lf %lf %zu %zu %zu", &idle, &peak, &idleDescriptors,
                            &peakDescriptors, &peakSockets);
        }
        if (idle < 0) {
            state.SkipWithError(("the measured process failed: " + outcome.output.substr(0, 2000)).c_str());
            return;
        }
        state.counters["idle_MiB"] = idle;
        state.counters["peak_MiB"] = peak;
        state.counters["idle_fds"] = static_cast<double>(idleDescriptors);
        state.counters["peak_fds"] = static_cast<double>(peakDescriptors);
        state.counters["peak_sockets"] = static_cast<double>(peakSockets);
    }
}

void dripWait(benchmark::State& state, const std::string& name) {
    for (auto _ : state) {
        qor::bench::NetworkProcess network({"--network", name});
        if (network.variables.empty()) {
            state.SkipWithError("the simulated network did not start");
            return;
        }
        const auto outcome =
            qor::testing::runProgram({"/proc/self/exe", "--measure", name}, network.variables, minutes(3));
        double load = -1, upload = -1, bid = -1;
        int bidFailed = 0;
        const auto drip = outcome.output.find("drip ");
        if (drip != std::string::npos) std::sscanf(outcome.output.c_str() + drip, "drip %lf %lf", &load, &upload);
        const auto wave = outcome.output.find("wave ");
        if (wave != std::string::npos) {
            std::sscanf(outcome.output.c_str() + wave, "wave %lf %lf %lf %d", &load, &bid, &upload, &bidFailed);
        }
        if (load < 0) {
            state.SkipWithError(("the measured process failed: " + outcome.output.substr(0, 2000)).c_str());
            return;
        }
        state.counters["load_wait_ms"] = load;
        state.counters["upload_wait_ms"] = upload;
        if (bid >= 0) {
            state.counters["bid_wait_ms"] = bid;
            state.counters["bid_failed"] = bidFailed;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--network") return serveNetwork(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
    for (const char* name : {"markupPage", "trackerAnswer", "origins"}) {
        benchmark::RegisterBenchmark((std::string("remoteCost/") + name).c_str(), remoteCost, std::string(name))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (const char* name : {"drip", "dripWave"}) {
        benchmark::RegisterBenchmark((std::string("remoteCost/") + name).c_str(), dripWait, std::string(name))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
