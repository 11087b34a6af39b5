// The quick start: the SDK started with a config in code, one banner and one analytics event.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string_view>

#include <QORUniversalSDK/QORUniversalSDK.h>

using namespace qor;
using namespace std::chrono_literals;

// Hears how the banner's load ends; the SDK calls it on the main thread.
struct BannerDelegate : AdViewDelegate {
    void adView(const std::shared_ptr<AdView>&) override { end("the banner shows an ad"); }
    void adViewDidFailLoad(const std::shared_ptr<AdView>&, const std::string& why) override { end("no ad: " + why); }
    void end(const std::string& what) {
        std::cout << what << "\n";
        answered = true;
    }
    bool answered = false;
};

std::atomic<bool> uploaded = false;

int main() {
    // The app's version and build feed the lifecycle events: without a build, every launch
    // records "Application Installed".
    host::setInfoDictionary(platform::PlistDictionary{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "1"}});
    // Every line the SDK prints, from any thread; "DMP tracking result: " tells how an upload went.
    host::setConsoleWriter([](std::string_view line) {
        std::cout << line;
        if (line.starts_with("DMP tracking result: ")) uploaded = true;
    });
    QOR::start(std::make_shared<QOR::Config>("your-write-key", std::nullopt));
    host::postLaunch();
    QOR::track("Quick Start Opened", platform::AnyDictionary{{"screen", "home"}});
    // The container (the ad units and their endpoints) downloads in the background; loads need it.
    host::mainRunLoop().runUntil([] { return QOR::adNetworkContainer().has_value(); }, 10s);

    const auto banner = AdView::make({{0, 0}, {320, 50}});
    const auto delegate = std::make_shared<BannerDelegate>();
    banner->setAdType(AdType::banner);
    banner->setAdSize(AdSize::banner());
    banner->setUnitID(101);
    banner->setDelegate(delegate);
    banner->loadAd(AdRequest());
    // Every SDK callback runs inside the main run loop: an app runs it for good with run().
    host::mainRunLoop().runUntil([&] { return delegate->answered; }, 10s);
    // The auction's events (its bid requests, answers and winner) wait in memory and go out 5 s
    // after the latest one, from the main run loop: an app that exits sooner sends none.
    const auto auctionEventsSent = platform::RunLoop::Clock::now() + 6s;

    // Going to the background sends the recorded analytics events now rather than within 30 s.
    host::postEnterBackground();
    host::mainRunLoop().runUntil([] { return uploaded.load(); }, 10s);
    host::mainRunLoop().runUntil(auctionEventsSent);
}
