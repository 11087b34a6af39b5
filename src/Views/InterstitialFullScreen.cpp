/*
 * Loads and presents full-screen ads in two formats, interstitial and mobile first view.
 * loadFullScreenAd checks that the container and the unit's inventory exist, sizes the request
 * from the inventory's metadata and asks the API client for a bid. handleFullScreenResult then
 * stores the bid and size as the format's slots, first fetching the markup through a pass-back
 * when the markup yields an openable URL. The slots live in one process-wide, mutex-guarded store
 * with one entry per format. presentFullScreenAd reads them on the main queue before it builds a
 * controller, and FullScreenAdViewController::viewDidLoad reads them again to render the page, so
 * a load must have succeeded before presenting can show anything.
 */
#include "Views/InterstitialFullScreen.h"

#include <mutex>
#include <utility>

#include "AdNetwork/AdController.h"
#include "AdNetwork/Auction/AdNetworkApiClient.h"
#include "AdNetwork/Container/AdNetwork.h"
#include "AdNetwork/Container/InventoryReaders.h"
#include "Core/SDKLog.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "Views/AdViewMarkup.h"
#include "Views/FullScreenSlots.h"

namespace qor {
namespace {

// Written on the main thread by successful loads; read when presenting. Guarded all the same,
// since an app may load from another thread.
struct SlotStore {
    // Guards both format entries; every accessor below holds it only for one copy or assignment.
    std::mutex mutex;
    FullScreenSlots interstitial;
    FullScreenSlots mobileFirstView;

    // Any format other than interstitial selects mobileFirstView.
    FullScreenSlots& of(FullScreenFormat format) {
        return format == FullScreenFormat::interstitial ? interstitial : mobileFirstView;
    }
};

SlotStore& slotStore() {
    // Allocated once and never deleted, so the store stays valid for reads made during process
    // exit.
    static auto* store = new SlotStore;
    return *store;
}

// Logs the message and wraps it in an NSError with an empty domain and code 401, with the message
// as its description, so localizedDescription returns the message.
FullScreenAdError loadCheckError(const char* message) {
    sdkLog(message);
    return FullScreenAdError(
        platform::NSError("", 401, platform::AnyDictionary{{platform::NSLocalizedDescriptionKey, message}}));
}

// Wraps the message as the SDK's general core error, the kind used when a bid arrives without
// markup.
FullScreenAdError coreError(std::string message) {
    return FullScreenAdError(
        QORSDKError(QORSDKError::generalError{QORSDKError::GeneralErrorReason::coreError{std::move(message)}}));
}

// Keeps the bid with its size, tells the app, then fires the viewable tracker of the shown ad.
void keepLoadedAd(FullScreenFormat format, const Bid& bid, const AdSize& size,
                  const FullScreenLoadCompletion& completion) {
    // Stores before completing, so an app that presents from inside its completion already finds
    // the new slots; the viewable tracker fires only after the app has been told.
    storeFullScreenSlots(format, bid, size);
    if (completion) completion(std::nullopt);
    fireViewableTracker(bid);
}

void handleFullScreenResult(FullScreenFormat format, const Result<Bid>& result, const AdSize& size,
                            const FullScreenLoadCompletion& completion) {
    // A failed request leaves the stored slots untouched, so the previously loaded ad stays
    // presentable.
    if (const auto* error = result.errorIf()) {
        if (completion) completion(FullScreenAdError(*error));
        return;
    }
    const Bid& bid = result.value();
    // Without markup there is nothing to present: failing keeps the slots on the last real ad.
    if (!bid.adMarkup) {
        if (completion) completion(coreError(AdView::missingMarkupMessage));
        return;
    }
    const auto url = openableMarkupURL(bid.adMarkup);
    if (!url) return keepLoadedAd(format, bid, size, completion);
    // Called only for its side effect; the returned instance is not used.
    AdController::sharedInstance();
    // The closure captures copies of bid, size and completion because it runs after this function
    // has returned; a failed fetch completes with its error and stores nothing.
    AdNetworkApiClient::shared().sendPassBack(url->absoluteString(),
                                              [format, bid, size, completion](const Result<std::string>& fetched) {
                                                  if (const auto* error = fetched.errorIf()) {
                                                      if (completion) completion(FullScreenAdError(*error));
                                                      return;
                                                  }
                                                  // Copies the bid so that the stored ad carries the
                                                  // fetched body as its markup in place of the URL.
                                                  Bid withMarkup = bid;
                                                  withMarkup.adMarkup = fetched.value();
                                                  keepLoadedAd(format, withMarkup, size, completion);
                                              });
}

}  // namespace

std::string FullScreenAdError::localizedDescription() const {
    // An NSError is preferred; otherwise the SDK error's description is used, or "Unknown" when it
    // has none.
    if (const auto* error = nsError()) return error->localizedDescription();
    return sdkError()->errorDescription().value_or("Unknown");
}

FullScreenSlots fullScreenSlots(FullScreenFormat format) {
    auto& store = slotStore();
    // Returns a copy taken under the lock, so later stores do not change what the caller holds.
    std::lock_guard lock(store.mutex);
    return store.of(format);
}

void storeFullScreenSlots(FullScreenFormat format, Bid bid, AdSize size) {
    auto& store = slotStore();
    std::lock_guard lock(store.mutex);
    // Replaces bid and size together, so a reader never sees the bid of one load paired with the
    // size of another.
    store.of(format) = FullScreenSlots{std::move(bid), std::move(size)};
}

void clearFullScreenSlots(FullScreenFormat format) {
    auto& store = slotStore();
    std::lock_guard lock(store.mutex);
    // Resets to default slots; without a bid, presentFullScreenAd reports the ad as not loaded.
    store.of(format) = FullScreenSlots{};
}

void loadFullScreenAd(FullScreenFormat format, std::int64_t adUnitID, std::optional<AdType> adType,
                      const std::optional<AdRequest>& context, FullScreenLoadCompletion completion) {
    // Checks run in order, container first and then inventory; each failure is logged and
    // completes without sending a request.
    const auto container = AdNetwork::sharedInstance()->container();
    if (!container) {
        if (completion) completion(loadCheckError(AdNetworkApiClient::noContainerMessage));
        return;
    }
    const auto* inventory = findInventory(*container, adUnitID);
    if (!inventory) {
        if (completion) completion(loadCheckError(AdNetworkApiClient::noInventoryMessage));
        return;
    }
    AdController::sharedInstance();
    // The size comes from the inventory's metadata. For example, 320 by 480 gives a custom 320x480
    // size, and its frame supplies the FrameSize that is sent.
    const auto size = AdSize::forCustom(static_cast<double>(inventory->metadata.width),
                                        static_cast<double>(inventory->metadata.height));
    // A missing request context falls back to a default AdRequest.
    const AdRequest request = context.value_or(AdRequest());
    const auto frame = size.frame();
    // Captures the requested size, so the stored slots carry the same size the bid was requested
    // for.
    auto onResult = [format, size, completion = std::move(completion)](const Result<Bid>& result) {
        handleFullScreenResult(format, result, size, completion);
    };
    auto& engine = AdNetworkApiClient::shared();
    const FrameSize frameSize{frame.width, frame.height};
    // With no ad type given, banner is requested.
    const AdType type = adType.value_or(AdType::banner);
    if (format == FullScreenFormat::interstitial) {
        engine.requestInterstitialAd(adUnitID, frameSize, type, request, std::move(onResult));
    } else {
        engine.requestMobileFirstViewAd(adUnitID, frameSize, type, request, std::move(onResult));
    }
}

// The hosted banner view holds its delegate strongly; this one knows the controller weakly, so
// the controller, its view and the banner view form no cycle.
class FullScreenAdViewController::HostedAdDelegate : public AdViewDelegate {
public:
    explicit HostedAdDelegate(std::weak_ptr<FullScreenAdViewController> controller)
        : controller_(std::move(controller)) {}

    void adViewDidFailLoad(const std::shared_ptr<AdView>& /*adView*/, const std::string& message) override {
        if (const auto controller = controller_.lock()) controller->adViewDidFailLoad(message);
    }
    void adView(const std::shared_ptr<AdView>& /*adView*/) override {
        if (const auto controller = controller_.lock()) controller->adViewDidLoad();
    }
    // Clicks open the URL through the shared application even when the controller is gone.
    void adViewDidClickAd(const std::shared_ptr<AdView>& /*adView*/, const platform::URL& url) override {
        if (const auto application = platform::UIApplication::shared()) application->open(url);
    }
    void adViewDidSuccessCLoseAd(const std::shared_ptr<AdView>& /*adView*/, const std::string& /*message*/) override {
        if (const auto controller = controller_.lock()) controller->adViewDidClose();
    }

private:
    std::weak_ptr<FullScreenAdViewController> controller_;
};

void FullScreenAdViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    const auto root = view();
    root->setBackgroundColor(platform::UIColor::clear());

    // Takes a snapshot at view load, so a load that finishes later does not change this page.
    const auto slots = fullScreenSlots(format_);
    adView_ = AdView::make();
    adView_->setAdSize(slots.size);
    adView_->setAdType(AdType::banner);
    // shared_from_this requires the controller to be owned by a shared_ptr already when its view
    // loads.
    adView_->setDelegate(
        std::make_shared<HostedAdDelegate>(std::static_pointer_cast<FullScreenAdViewController>(shared_from_this())));
    adView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(adView_);

    // Sized to the main screen's bounds, not the root view's, and pinned at the top and leading
    // edges.
    const auto bounds = platform::UIScreen::main()->bounds();
    platform::NSLayoutConstraint::activate({
        adView_->heightAnchor().constraintEqualToConstant(bounds.height()),
        adView_->widthAnchor().constraintEqualToConstant(bounds.width()),
        adView_->topAnchor().constraintEqualTo(root->topAnchor()),
        adView_->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
    });
    if (!slots.bid) return;  // presentation checks first; a controller made by hand shows an empty page
    // A missing markup or request id becomes an empty string; if no page can be built, an empty
    // page is loaded.
    const auto page =
        adView_->htmlForAdMarkup(slots.bid->adMarkup.value_or(""), slots.bid->requestId.value_or(""), slots.bid->price);
    adView_->webView()->loadHTMLString(page.value_or(""), std::nullopt);
}

void FullScreenAdViewController::runOnCloseAdCompleted() const {
    if (onCloseAdCompleted_) onCloseAdCompleted_();
}

void presentFullScreenAd(FullScreenFormat format, std::shared_ptr<platform::UIViewController> rootController,
                         std::function<std::shared_ptr<FullScreenAdViewController>()> makeController,
                         std::function<void(const std::string&)> notPresented) {
    platform::DispatchQueue::main()->async([format, rootController = std::move(rootController),
                                            makeController = std::move(makeController),
                                            notPresented = std::move(notPresented)] {
        // Runs on the main queue, so the slots are read when presentation happens, not when it was
        // asked for.
        const auto slots = fullScreenSlots(format);
        // Both a bid and a size are required; makeController is called only after every check
        // passes.
        if (!slots.bid || !slots.size) return notPresented(fullScreenNotLoadedMessage);
        if (!rootController) return notPresented(fullScreenNoRootMessage);
        const auto controller = makeController();
        controller->setModalPresentationStyle(platform::UIModalPresentationStyle::fullScreen);
        // A false return from present is reported as a busy root controller.
        if (!rootController->present(controller, false)) notPresented(fullScreenRootBusyMessage);
    });
}

}  // namespace qor
