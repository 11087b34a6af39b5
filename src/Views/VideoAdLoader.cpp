/*
 * Loads a video ad for one unit and reports the markup or a failure to a delegate. The delegate is
 * read and replaced under a mutex. loadAd builds a bid request from the request's context and asks
 * the shared client for a video bid. Its callback holds a shared pointer to the loader, so the
 * loader lives until the result is handled. make is the way to create one, since shared_from_this
 * needs shared ownership.
 */
#include "Views/VideoAdLoader.h"

#include <string>

#include "AdNetwork/AdController.h"
#include "AdNetwork/Auction/AdNetworkApiClient.h"
#include "Views/DelegateCall.h"

namespace qor {

std::shared_ptr<VideoAdLoader> VideoAdLoader::make(std::int64_t adUnitID, std::optional<AdSize> adSize) {
    return std::make_shared<VideoAdLoader>(platform::ConstructionKey<VideoAdLoader>{}, adUnitID, std::move(adSize));
}

std::shared_ptr<VideoAdLoaderDelegate> VideoAdLoader::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void VideoAdLoader::setDelegate(std::shared_ptr<VideoAdLoaderDelegate> delegate) {
    std::lock_guard lock(mutex_);
    // After the swap, the parameter holds the old delegate. It is released when the parameter is
    // destroyed, after the lock has been let go.
    std::swap(delegate_, delegate);
}

void VideoAdLoader::loadAd(const AdRequest& adRequest) {
    AdController::sharedInstance();  // the start-up guard
    auto& engine = AdNetworkApiClient::shared();
    auto bidRequest = engine.buildBidRequest(adRequest.context());
    std::optional<FrameSize> playerSize;
    // The player size is taken from the ad size's frame, and there is none when no ad size was
    // given.
    if (adSize_) playerSize = FrameSize{adSize_->frame().width, adSize_->frame().height};
    engine.requestVideoAd(adUnitID_, bidRequest, AdType::video, playerSize, CallbackQueue::currentMainOrAsync{},
                          [self = shared_from_this()](const Result<Bid>& result) { self->handleLoadResult(result); });
}

// There are three outcomes. An error gives a failure with its description, or unknownErrorMessage.
// A bid with markup passes the markup on. A bid without markup gives missingTagMessage. Every
// failure text starts with failurePrefix.
void VideoAdLoader::handleLoadResult(const Result<Bid>& result) {
    callDelegate(delegate(), [&](VideoAdLoaderDelegate& target) {
        const auto fail = [&](const std::string& text) {
            target.videoAdLoader(
                adUnitID_, QORSDKError::generalError{QORSDKError::GeneralErrorReason::coreError{failurePrefix + text}});
        };
        if (const auto* error = result.errorIf()) {
            fail(error->errorDescription().value_or(unknownErrorMessage));
        } else if (const auto& markup = result.value().adMarkup) {
            target.videoAdLoader(adUnitID_, *markup);
        } else {
            fail(missingTagMessage);
        }
    });
}

}  // namespace qor
