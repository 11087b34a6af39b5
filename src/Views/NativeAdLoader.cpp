/*
 * Loads native ads for one ad unit. The unit's asset requests are read from the container and sent
 * with a native bid request. The bid's markup is then decoded into a native response, and the
 * resulting NativeAd goes to the delegate. After that, the first impression image tracker and the
 * bid's viewable tracker are fired. Every failure reaches the delegate as a QORSDKError. The
 * delegate is guarded by a mutex, and the load callback holds the loader strongly until the result
 * arrives.
 */
#include "Views/NativeAdLoader.h"

#include "AdNetwork/AdController.h"
#include "AdNetwork/Auction/AdNetworkApiClient.h"
#include "AdNetwork/Auction/NativeAssetRequests.h"
#include "AdNetwork/Container/AdNetwork.h"
#include "Platform/Foundation/WholeLink.h"
#include "Views/DelegateCall.h"
#include "Views/NativeTrackers.h"

namespace qor {

std::shared_ptr<NativeAdLoader> NativeAdLoader::make(std::int64_t adUnitID) {
    return std::make_shared<NativeAdLoader>(platform::ConstructionKey<NativeAdLoader>{}, adUnitID);
}

// Returns a copy taken under the lock, so delegate calls run without holding it.
std::shared_ptr<NativeAdLoaderDelegate> NativeAdLoader::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void NativeAdLoader::setDelegate(std::shared_ptr<NativeAdLoaderDelegate> delegate) {
    std::lock_guard lock(mutex_);
    // Swapping moves the old delegate into the parameter, which is released after the lock is
    // dropped.
    std::swap(delegate_, delegate);
}

void NativeAdLoader::loadNativeAd(const AdRequest& adRequest) {
    const auto assets = assetRequestsForUnit();
    // Without asset requests no bid is requested; the failure is reported as a core error.
    if (!assets) {
        reportFailure(QORSDKError::generalError{QORSDKError::GeneralErrorReason::coreError{noAssetsMessage}});
        return;
    }
    AdController::sharedInstance();  // the start-up guard
    AdNetworkApiClient::shared().requestNativeAd(
        adUnitID_, *assets, adRequest,
        [self = shared_from_this()](const Result<Bid>& result) { self->handleLoadResult(result); });
}

void NativeAdLoader::performTracker(const std::string& url, const std::string& requestId, AdTrackerType type) const {
    // URLs that do not match a whole link are dropped silently.
    if (!matchesWholeLink(url)) return;
    fireTracker(url, requestId, type);
}

std::optional<std::vector<Asset::Request>> NativeAdLoader::assetRequestsForUnit() const {
    return qor::assetRequestsForUnit(AdNetwork::sharedInstance()->container(), adUnitID_);
}

void NativeAdLoader::handleLoadResult(const Result<Bid>& result) {
    if (const auto* error = result.errorIf()) {
        // Only the error's description survives; it is rewrapped as a core error, falling back to
        // unknownErrorMessage.
        const auto text = error->errorDescription().value_or(unknownErrorMessage);
        reportFailure(QORSDKError::generalError{QORSDKError::GeneralErrorReason::coreError{text}});
        return;
    }
    const Bid& bid = result.value();
    const auto response = decodeNativeAdResponse(bid.adMarkup);
    if (const auto* error = response.errorIf()) {
        // Decoding errors reach the delegate unchanged.
        reportFailure(*error);
        return;
    }
    const auto nativeAd = NativeAd::make(bid.requestId, response.value());
    // The delegate gets the ad before any tracker fires.
    callDelegate(delegate(), [&](NativeAdLoaderDelegate& target) { target.nativeAdLoader(adUnitID_, nativeAd); });
    fireLoadTrackers(response.value().eventTrackers, bid.requestId,
                     bid.ext ? bid.ext->viewable : std::optional<std::string>());
}

void NativeAdLoader::fireLoadTrackers(const std::optional<std::vector<EventTracker>>& eventTrackers,
                                      const std::optional<std::string>& requestId,
                                      const std::optional<std::string>& viewableURL) {
    if (eventTrackers) {
        // Only the first impression image tracker counts, even when it has no URL.
        for (const auto& tracker : *eventTrackers) {
            if (tracker.eventType != EventTracker::EventType::impression ||
                tracker.method != EventTracker::EventMethod::image) {
                continue;
            }
            // An impression image tracker counts as rendered.
            if (tracker.url) fireTracker(*tracker.url, requestId, AdTrackerType::rendered);
            break;
        }
    }
    // The viewable URL, taken from the bid's ext when present, fires only if it matches a whole
    // link.
    if (viewableURL && matchesWholeLink(*viewableURL)) fireTracker(*viewableURL, requestId, AdTrackerType::viewable);
}

bool NativeAdLoader::matchesWholeLink(std::string_view text) { return platform::isWholeLink(text); }

void NativeAdLoader::reportFailure(const QORSDKError& error) const {
    callDelegate(delegate(), [&](NativeAdLoaderDelegate& target) { target.nativeAdLoader(adUnitID_, error); });
}

}  // namespace qor
