/*
 * Provides the mobile-first-view format on top of the shared full-screen loader and presenter.
 * loadAd ignores its size and close-button arguments; it loads into the format's shared slots and
 * returns a new MobileFirstViewAd on success. present supplies a factory that builds a
 * MobilefirstviewAdView, and it maps both the view's close and any presentation failure to the
 * ad's delegate.
 */
#include "Views/MobileFirstViewAd.h"

#include <utility>

#include "Platform/Support/Console.h"
#include "Views/DelegateCall.h"
#include "Views/FullScreenSlots.h"

namespace qor {

void MobileFirstViewAd::loadAd(const std::optional<AdSize>& /*adSize*/, std::optional<AdType> adType,
                               std::int64_t adUnitID, std::optional<bool> /*showCLoseAd*/,
                               const std::optional<AdRequest>& context, CompletionHandler completionHandler) {
    loadFullScreenAd(FullScreenFormat::mobileFirstView, adUnitID, adType, context,
                     [completionHandler = std::move(completionHandler)](const std::optional<FullScreenAdError>& error) {
                         if (!completionHandler) return;
                         // On failure the handler receives no ad, only the error.
                         if (error) return completionHandler(nullptr, error);
                         // Each successful load returns a new instance; because the slots are
                         // shared per format, any instance presents the most recently loaded ad.
                         completionHandler(make(), std::nullopt);
                     });
}

std::shared_ptr<MobileFirstViewAd> MobileFirstViewAd::make() {
    return std::make_shared<MobileFirstViewAd>(platform::ConstructionKey<MobileFirstViewAd>{});
}

void MobileFirstViewAd::present(std::shared_ptr<platform::UIViewController> rootController) {
    // Both closures hold the ad strongly, and the controller keeps the close closure, so the ad
    // outlives its own presentation.
    auto ad = shared_from_this();
    presentFullScreenAd(
        FullScreenFormat::mobileFirstView, std::move(rootController),
        [ad] {
            auto controller = std::make_shared<MobilefirstviewAdView>();
            controller->setOnCloseAdCompleted(
                [ad] { callDelegate(ad->delegate(), &MobileFirstViewAdDelegate::adDidDismissScreentContent, ad); });
            return controller;
        },
        [ad](const std::string& message) {
            callDelegate(ad->delegate(), &MobileFirstViewAdDelegate::mobilefirstviewAdDidFailToPresentContentWithError,
                         ad, message);
        });
}

// Plain console lines, without the SDK's log prefix.
void MobilefirstviewAdView::adViewDidFailLoad(const std::string& message) {
    platform::writeConsoleLine("Ad did fail to load with error: ", message);
}

void MobilefirstviewAdView::adViewDidLoad() { platform::writeConsoleLine("Ad Loaded"); }

void MobilefirstviewAdView::adViewDidClose() {
    // Keeps the controller alive through its own dismissal.
    const auto self = shared_from_this();
    dismiss(false);
    // The delegate hears of the dismissal only after the unanimated dismiss has been issued.
    runOnCloseAdCompleted();
}

}  // namespace qor
