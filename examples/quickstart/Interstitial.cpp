// After the quick start: an interstitial, loaded and then presented over the app's screen.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string_view>

#include <QORUniversalSDK/QORUniversalSDK.h>

using namespace qor;
using namespace std::chrono_literals;

// Hears what becomes of the presented ad; the SDK calls it on the main thread.
struct PresentedAd : InterstitialAdDelegate {
    void interstitialAdDidFailToPresentContentWithError(const std::shared_ptr<InterstitialAd>&,
                                                        const std::string& why) override {
        std::cout << "not presented: " << why << "\n";
    }
    void adDidDismissScreentContent(const std::shared_ptr<InterstitialAd>&) override { std::cout << "closed\n"; }
};

std::atomic<bool> uploaded = false;

int main() {
    host::setInfoDictionary(platform::PlistDictionary{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "1"}});
    host::setConsoleWriter([](std::string_view line) {
        std::cout << line;
        if (line.starts_with("DMP tracking result: ")) uploaded = true;
    });
    QOR::start(std::make_shared<QOR::Config>("your-write-key", std::nullopt));
    host::postLaunch();
    host::mainRunLoop().runUntil([] { return QOR::adNetworkContainer().has_value(); }, 10s);

    const auto screen = std::make_shared<platform::UIViewController>();  // the app's screen
    bool failed = false;
    // The unit's own size; the handler runs on the main thread (at once, on this one, when the
    // load fails its checks before any request).
    InterstitialAd::loadAd(std::nullopt, std::nullopt, 102, std::nullopt, std::nullopt,
                           [&](std::shared_ptr<InterstitialAd> ad, const std::optional<FullScreenAdError>& error) {
                               if (error) {
                                   std::cout << "no ad: " << error->localizedDescription() << "\n";
                                   failed = true;
                                   return;
                               }
                               ad->setDelegate(std::make_shared<PresentedAd>());
                               ad->present(screen);
                           });
    host::mainRunLoop().runUntil([&] { return failed || screen->presentedViewController() != nullptr; }, 10s);
    if (screen->presentedViewController()) std::cout << "the interstitial is presented\n";
    const auto auctionEventsSent = platform::RunLoop::Clock::now() + 6s;

    // It leaves as the quick start does, once the recorded events and the auction's have gone.
    host::postEnterBackground();
    host::mainRunLoop().runUntil([] { return uploaded.load(); }, 10s);
    host::mainRunLoop().runUntil(auctionEventsSent);
}
