// After the quick start: a native ad, whose title, texts and images the app lays out itself.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string_view>

#include <QORUniversalSDK/QORUniversalSDK.h>

using namespace qor;
using namespace std::chrono_literals;

// Hears how the load ends; the SDK calls it on the main thread (at once, on the loading thread,
// when the load fails its checks before any request).
struct NativeDelegate : NativeAdLoaderDelegate {
    void nativeAdLoader(std::int64_t, const std::shared_ptr<NativeAd>& ad) override {
        end("a native ad: \"" + ad->title().value_or("") + "\", image " + ad->mainImageUrl().value_or("none"));
    }
    void nativeAdLoader(std::int64_t, const QORSDKError& error) override { end(std::string("no ad: ") + error.what()); }
    void end(const std::string& what) {
        std::cout << what << "\n";
        answered = true;
    }
    bool answered = false;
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

    // The loader asks for the assets the unit's settings name; it fires the ad's load trackers.
    const auto loader = NativeAdLoader::make(104);
    const auto delegate = std::make_shared<NativeDelegate>();
    loader->setDelegate(delegate);
    loader->loadNativeAd(AdRequest());
    host::mainRunLoop().runUntil([&] { return delegate->answered; }, 10s);
    const auto auctionEventsSent = platform::RunLoop::Clock::now() + 6s;

    // It leaves as the quick start does, once the recorded events and the auction's have gone.
    host::postEnterBackground();
    host::mainRunLoop().runUntil([] { return uploaded.load(); }, 10s);
    host::mainRunLoop().runUntil(auctionEventsSent);
}
