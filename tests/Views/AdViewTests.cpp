/*
 * Tests for AdView: how it loads, shows and reports ads against a simulated ad network, and how it
 * handles the markup helpers, its bridge messages, new-window links, delegate lifetime and its own
 * release. The AdViewTest fixture builds views that share one recording delegate and sit in one
 * superview. Its `load` helper starts a load and pumps the main loop until that delegate records a
 * new call. Most tests first start the simulated network and script its answer
 * (startWithDefaultContainer, coreBids, nobodyBids). They then check the delegate's calls, the
 * error label, the HTML given to the web view and the tracker hits.
 */
#include <chrono>
#include <memory>
#include <string>

#include "AdNetwork/Auction/AdNetworkApiClient.h"
#include "Platform/Foundation/URLRequest.h"
#include "Views/AdViewMarkup.h"
#include "ViewsTestSupport.h"

namespace qor::viewstest {
namespace {

using platform::Any;
using platform::AnyDictionary;

// Fixture whose views all report to `delegate`, so calls from every view in a test pile up in one
// ordered list that tests read by index or through calls.back().
class AdViewTest : public ViewsTest {
public:
    // A banner view for the unit, in a superview, with a recording delegate.
    std::shared_ptr<AdView> makeView(std::int64_t unit = SimulatedAdNetwork::bannerUnit,
                                     std::optional<AdType> type = AdType::banner) {
        auto view = AdView::make();
        view->setUnitID(unit);
        view->setAdType(type);
        view->setAdSize(AdSize::banner());
        view->setDelegate(delegate);
        // Putting the view in `superview` lets tests tell whether a close action removed it
        // (bridge close_ad does; the close button does not).
        superview->addSubview(view);
        return view;
    }

    // Loads and pumps until the delegate heard something.
    void load(const std::shared_ptr<AdView>& view) {
        // The count is taken before the load so the wait below ends on a new call, not on one an
        // earlier load already recorded.
        const auto before = delegate->calls.size();
        view->loadAd(AdRequest());
        // EXPECT rather than ASSERT: if nothing arrives within 10 seconds the test records a
        // failure and carries on to its own checks.
        EXPECT_TRUE(testing::pumpMainUntil([&] { return delegate->calls.size() > before; }, std::chrono::seconds(10)));
    }

    std::shared_ptr<RecordingAdViewDelegate> delegate = std::make_shared<RecordingAdViewDelegate>();
    std::shared_ptr<platform::UIView> superview = std::make_shared<platform::UIView>();
};

// Checks the pure markup helpers, then which ad types htmlForAdMarkup will build a page for.
TEST(AdPageTest, PricesAndIdsAreFilledInLiterallyAndOnlyBannersGetAPage) {
    // Plain decimal text from the shortest digits that read back, never an exponent.
    const std::pair<float, std::string> prices[] = {{2.0F, "2.0"},
                                                    {1.25F, "1.25"},
                                                    {0.1F, "0.1"},
                                                    {0.0F, "0.0"},
                                                    {-0.0F, "-0.0"},
                                                    {-3.0F, "-3.0"},
                                                    {100000.0F, "100000.0"},
                                                    {120000.0F, "120000.0"},
                                                    {0.0005F, "0.0005"},
                                                    {-0.00125F, "-0.00125"},
                                                    {123.456F, "123.456"},
                                                    {16777216.0F, "16777216.0"},
                                                    {1e10F, "10000000000.0"},
                                                    {1e-10F, "0.0000000001"},
                                                    {3.4028235e38F, "340282350000000000000000000000000000000.0"},
                                                    {1e-45F, "0.000000000000000000000000000000000000000000001"}};
    // Each price must print positionally with at least one fractional digit, even at the float
    // range's ends: 1e10F becomes "10000000000.0" and the largest float a 39-digit integer plus
    // ".0".
    for (const auto& [price, text] : prices) EXPECT_EQ(auctionPriceText(price), text);
    // The price goes in first, so an id that looks like the price macro stays as it is.
    EXPECT_EQ(substituteAdMarkup("{{AUCTION_PRICE}}|{{auction_price}}|{{REQUEST_ID}}{{REQUEST_ID}}",
                                 "{{AUCTION_PRICE}}", 1.5F),
              "1.5|{{auction_price}}|{{AUCTION_PRICE}}{{AUCTION_PRICE}}");

    auto view = AdView::make();
    // A fresh view has no ad type, and no page is built for it, just as for video and native
    // below; only banner at 73 yields one.
    EXPECT_FALSE(view->htmlForAdMarkup("<b>x</b>", "r", 1).has_value());
    for (const auto type : {AdType::video, AdType::nativeAds}) {
        view->setAdType(type);
        EXPECT_FALSE(view->htmlForAdMarkup("<b>x</b>", "r", 1).has_value());
    }
    view->setAdType(AdType::banner);
    EXPECT_EQ(view->htmlForAdMarkup("<b>{{AUCTION_PRICE}}</b>", "r", 1.5F), ViewsTest::page("<b>1.5</b>"));
    view->setAdType(AdType::video);
    // Loading a video view's markup directly still hands the web view a load, but with empty HTML.
    view->loadAdIntoWebView("<b>x</b>", 320, "r", 1);
    EXPECT_EQ(testing::loadedHTML(*view->webView()).at(0).html, "");
}

TEST_F(AdViewTest, TheViewsOwnChecksComeFirstInTheirOrder) {
    startWithDefaultContainer();
    auto view = AdView::make();
    view->setDelegate(delegate);
    // All three checks fail here, yet only the type message is reported: the type is checked
    // first.
    view->loadAd(AdRequest());  // no type, no size, no unit
    view->setAdType(AdType::banner);
    view->loadAd(AdRequest());  // no size
    view->setAdSize(AdSize::banner());
    view->loadAd(AdRequest());  // unit 0
    // No pumping is needed: all three rejections reach the delegate before loadAd returns.
    ASSERT_EQ(delegate->calls.size(), 3U);
    EXPECT_EQ(delegate->calls[0].text, "Missing Ad Type");
    EXPECT_EQ(delegate->calls[1].text, "Missing Ad Size or Unit ID");
    EXPECT_EQ(delegate->calls[2].text, "Missing Ad Size or Unit ID");

    // The native type passes the view but not the engine, and shows on the label.
    auto native = makeView(SimulatedAdNetwork::bannerUnit, AdType::nativeAds);
    // This view has a type, size and unit, so it passes the view's own checks and the refusal
    // comes from further in, still before loadAd returns.
    native->loadAd(AdRequest());
    ASSERT_EQ(delegate->calls.size(), 4U);
    EXPECT_EQ(delegate->calls[3].text, "Could not create native via this function");
    EXPECT_EQ(native->labelError()->text(),
              "Failed to load native-ads ad:\nReason: Could not create native via this function");
    EXPECT_FALSE(native->labelError()->isHidden());
    EXPECT_TRUE(testing::loadedHTML(*native->webView()).empty());
}

TEST_F(AdViewTest, AWinningBidIsWrappedLoadedTrackedAndReported) {
    startWithDefaultContainer();
    // The bid pays 1.5 and names both macros, plus a viewable tracker under /banner-view.
    coreBids(bidSpec(1.5, "<b>{{AUCTION_PRICE}}</b><i>{{REQUEST_ID}}</i>", viewableURL("/banner-view")));
    auto view = makeView();
    // The label is shown first so the test can see a successful load hide it again.
    view->labelError()->setHidden(false);
    load(view);

    ASSERT_EQ(delegate->calls.size(), 1U);
    EXPECT_EQ(delegate->calls[0].what, "loaded");
    EXPECT_TRUE(delegate->allOnMainThread);
    ASSERT_EQ(testing::loadedHTML(*view->webView()).size(), 1U);
    const auto loaded = testing::loadedHTML(*view->webView()).at(0);
    EXPECT_FALSE(loaded.baseURL.has_value());
    // The id filled in for REQUEST_ID is the "id" field of the JSON body the core received for
    // this load.
    const auto requestId = network().core().receivedBodies().at(0);
    const auto id = nlohmann::json::parse(requestId).at("id").get<std::string>();
    EXPECT_EQ(loaded.html, page("<b>1.5</b><i>" + id + "</i>"));
    EXPECT_TRUE(view->labelError()->isHidden());
    // The banner unit shows no close button.
    EXPECT_TRUE(view->closeButton()->isHidden());

    // The tracker hit is awaited on the server side, then the main loop is pumped briefly before
    // the recorded hits are read.
    ASSERT_TRUE(network().waitForTrackerHits(1));
    testing::pumpMainFor(std::chrono::milliseconds(20));
    const auto hits = hitsOn("/banner-view");
    ASSERT_EQ(hits.size(), 1U);
    // The tracker is called with the request id as its rid query.
    EXPECT_EQ(hits[0].query, "rid=" + id);

    // The indicator runs while the page loads.
    view->webView()->reportNavigationStarted();
    EXPECT_TRUE(view->indicator()->isAnimating());
    view->webView()->setHidden(true);
    view->webView()->reportNavigationFinished();
    EXPECT_FALSE(view->indicator()->isAnimating());
    EXPECT_TRUE(view->indicator()->isHidden());
    EXPECT_FALSE(view->webView()->isHidden());
}

TEST_F(AdViewTest, MarkupAtAnOpenableURLIsFetchedFirstAndTrackedOnlyOnceShown) {
    startWithDefaultContainer();
    // The bid's markup is a URL on the simulated network. Its body is fetched and then
    // substituted, so price 2 gives "2.0".
    const auto markupURL = network().markupURL("/ad.html", "<p>fetched {{AUCTION_PRICE}}</p>");
    coreBids(bidSpec(2, markupURL, viewableURL("/fetched-view")));
    auto view = makeView();
    load(view);
    ASSERT_EQ(delegate->calls.back().what, "loaded");
    EXPECT_EQ(testing::loadedHTML(*view->webView()).at(0).html, page("<p>fetched 2.0</p>"));
    ASSERT_TRUE(network().waitForTrackerHits(1));
    testing::pumpMainFor(std::chrono::milliseconds(20));
    EXPECT_EQ(hitsOn("/fetched-view").size(), 1U);

    // A failed fetch is a failed load: the label says so and no tracker fires.
    const auto missing = network().markupURL("/gone.html", "gone", 404);
    coreBids(bidSpec(2, missing, viewableURL("/failed-view")));
    load(view);
    ASSERT_EQ(delegate->calls.back().what, "fail");
    EXPECT_EQ(view->labelError()->text(), "Failed to load banner ad:\nReason: " + delegate->calls.back().text);
    // Still one page: the only HTML ever loaded is the one from the first load.
    EXPECT_EQ(testing::loadedHTML(*view->webView()).size(), 1U);
    // Pumping 100 ms gives a stray tracker time to arrive before the check that none did.
    testing::pumpMainFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(hitsOn("/failed-view").empty());
}

TEST_F(AdViewTest, FailuresReachTheDelegateAndTheLabelWithoutAPage) {
    startWithDefaultContainer();
    // With no bid the failure text is "No available Ad", prefixed on the label with the type name
    // "banner".
    nobodyBids();
    auto view = makeView();
    load(view);
    EXPECT_EQ(delegate->calls.back().text, "No available Ad");
    EXPECT_EQ(view->labelError()->text(), "Failed to load banner ad:\nReason: No available Ad");

    // A video view gets its bid but has no page for it: no tracker either.
    coreBids(bidSpec(1, "<div>v</div>", viewableURL("/video-view")));
    auto video = makeView(SimulatedAdNetwork::videoUnit, AdType::video);
    load(video);
    EXPECT_EQ(delegate->calls.back().text, "Invalid Ad Type for creating AdMarkup");
    EXPECT_TRUE(testing::loadedHTML(*video->webView()).empty());

    // A winning bid without markup fails the load; nothing is loaded or tracked.
    Bid bare("b", "i", 1.0F, std::nullopt, "req");
    bare.ext = Bid::Extension{};
    bare.ext->viewable = viewableURL("/bare-view");
    view->handleLoadResult(Result<Bid>::success(bare), AdSize::banner(), AdType::banner);
    EXPECT_EQ(delegate->calls.back().text, "The winning bid has no ad markup");
    EXPECT_EQ(view->labelError()->text(), "Failed to load banner ad:\nReason: The winning bid has no ad markup");
    EXPECT_TRUE(testing::loadedHTML(*view->webView()).empty());
    testing::pumpMainFor(std::chrono::milliseconds(100));
    // Neither the video view's won bid nor the bare bid fires its tracker.
    EXPECT_TRUE(hitsOn("/video-view").empty());
    EXPECT_TRUE(hitsOn("/bare-view").empty());
    EXPECT_TRUE(delegate->allOnMainThread);
}

TEST_F(AdViewTest, SizesCloseButtonAndAdaptiveSizeFollowTheUnit) {
    // The unit becomes 300x250, responsive, with a close button whose reveal takes 5 seconds.
    auto plan = network().defaultContainer();
    plan.inventories[0].width = 300;
    plan.inventories[0].height = 250;
    plan.inventories[0].metadataExtra = R"({"responsive":true,"ad_close":true,"ad_close_delay":5})";
    startWith(plan);

    auto view = makeView();
    // Until a load reveals it, the close button is there unseen, showing close.png.
    const auto close = view->closeButton();
    // Before any load the close button is hidden with alpha 0, yet it already holds a 48x48 image.
    EXPECT_TRUE(close->isHidden());
    EXPECT_EQ(close->alpha(), 0.0);
    ASSERT_NE(close->image(platform::UIControlState::normal), nullptr);
    EXPECT_EQ(close->image(platform::UIControlState::normal)->size(), (platform::CGSize{48, 48}));
    view->setAdSize(std::nullopt);
    // With no ad size, the intrinsic size falls back to 320x50 and only 4 constraints exist.
    EXPECT_EQ(view->intrinsicContentSize(), (platform::CGSize{320, 50}));
    EXPECT_EQ(view->constraints().size(), 4U);  // only the indicator's and the label's
    view->setAdSize(AdSize::fullBanner());
    EXPECT_EQ(view->intrinsicContentSize(), (platform::CGSize{375, 48}));
    view->setAdSize(AdSize::mediumRectangle());
    EXPECT_EQ(view->intrinsicContentSize(), (platform::CGSize{300, 250}));
    // The web view and close-button rules are made once, however often the size is read.
    EXPECT_EQ(view->constraints().size(), 8U);
    EXPECT_EQ(view->webView()->constraints().size(), 2U);
    EXPECT_EQ(view->closeButton()->constraints().size(), 2U);

    // The responsive unit keeps its 300x250 ratio at the given width: 320 × 250 / 300 ≈ 266.7,
    // which gives 267. The intrinsic size is invalidated once.
    view->adaptiveSize(320);
    EXPECT_EQ(view->adSize(), AdSize::forCustom(320, 267));
    EXPECT_EQ(view->intrinsicContentSizeInvalidations(), 1);

    coreBids(bidSpec(1, "<div>x</div>"));
    load(view);
    ASSERT_EQ(delegate->calls.back().what, "loaded");
    EXPECT_FALSE(view->closeButton()->isHidden());
    EXPECT_EQ(view->closeButton()->alpha(), 1.0);
    // The close button's reveal is animated over ad_close_delay, 5 seconds.
    ASSERT_FALSE(testing::recordedAnimations().empty());
    EXPECT_EQ(testing::recordedAnimations().back().duration, 5.0);

    // Tapping reports close with "success" to the delegate but leaves the view in its superview.
    view->closeButton()->tap();
    EXPECT_EQ(delegate->calls.back().what, "close");
    EXPECT_EQ(delegate->calls.back().text, "success");
    EXPECT_EQ(view->superview(), superview);  // the button only tells
}

// Checks how the text setters for size and type map onto adSize and adType, and which error they
// log.
TEST_F(AdViewTest, TypeAndSizeTextsGoThroughTheirParsers) {
    test::SDKLogCapture log;
    auto view = AdView::make();
    view->setSize("320x50");
    EXPECT_EQ(view->size(), "custom width height");
    view->setSize("320X50");
    EXPECT_EQ(view->adSize(), AdSize::forCustom(320, 50));
    // A printed error is its own textual form: its case and associated values. (Only the view's
    // own lines count: work a test before left running may still log.)
    std::vector<std::string> sizeLines;
    for (const auto& line : log.lines()) {
        if (line.find("Ad size") != std::string::npos) sizeLines.push_back(line);
    }
    EXPECT_EQ(sizeLines, std::vector<std::string>{"[QORSDK] generalError(reason: .coreError(string: \"Invalid Ad size. "
                                                  "It must be widthxheight format\"))\n"});
    // Setting no size text leaves the parsed size in place.
    view->setSize(std::nullopt);
    EXPECT_TRUE(view->adSize().has_value());

    view->setType("video");
    EXPECT_EQ(view->adType(), AdType::video);
    // Likewise a null type text keeps "video"; "Banner" is not recognised, so it clears adType.
    view->setType(std::nullopt);
    EXPECT_EQ(view->type(), "video");
    view->setType("Banner");
    EXPECT_FALSE(view->adType().has_value());
}

TEST_F(AdViewTest, TheBridgeClosesCollapsesAndExpands) {
    // The screen is 375x812, which the collapse heights below are measured from.
    platform::UIScreen::main()->setBoundsSize({375, 812});
    auto owner = std::make_shared<platform::UIView>();
    // A height constraint handed to the view; bridge messages drive its constant.
    auto constraint = std::make_shared<platform::NSLayoutConstraint>(owner, platform::NSLayoutAttribute::height,
                                                                     platform::NSLayoutRelation::equal, nullptr,
                                                                     platform::NSLayoutAttribute::notAnAttribute, 1, 0);
    auto view = AdView::make(constraint);
    view->setDelegate(delegate);
    superview->addSubview(view);
    const auto post = [&](Any body) { return view->webView()->reportScriptMessage("bridge", std::move(body)); };

    struct Step {
        std::string body;
        double constantBefore;
        double expected;
    };
    // Traced from 812: collapse to "50" from 0 gives 812 − 50 = 762, and from 34 gives 812 − 50 −
    // 34 = 728. A numeric height counts as none, giving 812 − 34 = 778. Expand and an empty object
    // reset to 0.
    const Step steps[] = {
        {R"({"action":"collapse","data":{"height":"50"}})", 0, 762},
        {R"({"action":"collapse","data":{"height":"50"}})", 34, 728},
        {R"({"action":"collapse","data":{"height":50}})", 34, 778},  // a number is no height
        {R"({"action":"expand"})", 34, 0},
        {R"({})", 34, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.body);
        constraint->setConstant(step.constantBefore);
        testing::clearRecordedAnimations();
        ASSERT_TRUE(post(step.body));
        EXPECT_EQ(constraint->constant(), step.expected);
        EXPECT_EQ(view->webView()->alpha(), 1.0);
        const auto animations = testing::recordedAnimations();
        // Every message runs the same two animations, 0.3 then 0.1 seconds, and leaves the web
        // view fully opaque.
        ASSERT_EQ(animations.size(), 2U);
        EXPECT_EQ(animations[0].duration, 0.3);
        EXPECT_EQ(animations[1].duration, 0.1);
    }
    // paddingBottom ends as 34, the constant held before the last steps.
    EXPECT_EQ(view->paddingBottom(), 34);

    // Bodies that are not a string holding an object do nothing; bad JSON is logged.
    test::SDKLogCapture log;
    constraint->setConstant(7);
    // A dictionary body, a JSON array, and a message to a handler other than "bridge" all leave
    // the constant at 7 and log nothing.
    post(Any(AnyDictionary{{"action", "close_ad"}}));
    post(R"(["close_ad"])");
    view->webView()->reportScriptMessage("other", R"({"action":"close_ad"})");
    EXPECT_EQ(constraint->constant(), 7);
    // Only text that fails to parse as JSON is logged, as one "[QORSDK] Error:" line.
    post("{not json");
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].rfind("[QORSDK] Error:", 0), 0U);
    EXPECT_TRUE(delegate->calls.empty());

    // close_ad removes the view from its superview and reports close with "success".
    post(R"({"action":"close_ad"})");
    EXPECT_EQ(view->superview(), nullptr);
    ASSERT_EQ(delegate->calls.size(), 1U);
    EXPECT_EQ(delegate->calls[0].what, "close");
    EXPECT_EQ(delegate->calls[0].text, "success");
}

TEST_F(AdViewTest, NewWindowLinksAreClicksAndOpenOutsideTheApp) {
    auto view = makeView();
    const auto url = *platform::URL::make("https://advertiser.example/landing");
    platform::URLRequest request(url);
    // A request from the main frame is the page navigating itself and is not reported.
    view->webView()->reportWindowRequest({request, platform::WKFrameInfo{true}});  // the page itself
    EXPECT_TRUE(delegate->calls.empty());
    delegate->openLinks = true;
    // With no target frame the view returns no new web view, reports a click carrying the URL and
    // opens it outside the app.
    EXPECT_EQ(view->webView()->reportWindowRequest({request, std::nullopt}), nullptr);
    // A request from a subframe is treated the same way, so there are two clicks and two opened
    // URLs.
    view->webView()->reportWindowRequest({request, platform::WKFrameInfo{false}});
    ASSERT_EQ(delegate->calls.size(), 2U);
    EXPECT_EQ(delegate->calls[0].what, "click");
    EXPECT_EQ(delegate->calls[0].text, "https://advertiser.example/landing");
    testing::pumpMainFor(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::openedURLs().size(), 2U);
}

// Held only by its view, it lets go of itself in every callback and then says whether it was
// still alive: it must live until its call returns.
class SelfReleasingDelegate : public AdViewDelegate {
public:
    explicit SelfReleasingDelegate(std::shared_ptr<std::vector<std::string>> heard) : heard_(std::move(heard)) {}
    // The flag is shared with `release`, which reads it after the delegate may have been
    // destroyed.
    ~SelfReleasingDelegate() override { *alive_ = false; }
    void adViewDidFailLoad(const std::shared_ptr<AdView>& view, const std::string& message) override {
        release(view, "fail:" + message);
    }
    void adView(const std::shared_ptr<AdView>& view) override { release(view, "loaded"); }
    void adViewDidClickAd(const std::shared_ptr<AdView>& view, const platform::URL& /*url*/) override {
        release(view, "click");
    }
    void adViewDidSuccessCLoseAd(const std::shared_ptr<AdView>& view, const std::string& /*message*/) override {
        release(view, "close");
    }

private:
    // Copies its members into locals first: setDelegate(nullptr) can drop the last reference to
    // this object.
    void release(const std::shared_ptr<AdView>& view, const std::string& what) {
        const auto heard = heard_;  // locals only from here: `this` may be gone
        const auto alive = alive_;
        view->setDelegate(nullptr);
        // If the view let go of the delegate before the call finished, the entry carries a "freed"
        // marker and the final comparison fails.
        heard->push_back(*alive ? what : what + " (freed during its call)");
    }
    std::shared_ptr<std::vector<std::string>> heard_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

TEST_F(AdViewTest, ADelegateThatLetsGoOfItselfInItsCallbackLivesThroughTheCall) {
    auto heard = std::make_shared<std::vector<std::string>>();
    auto view = AdView::make();
    superview->addSubview(view);
    // Each callback clears the delegate, so it is re-armed before every action.
    const auto arm = [&] { view->setDelegate(std::make_shared<SelfReleasingDelegate>(heard)); };
    const auto loadAndWait = [&] {
        arm();
        const auto before = heard->size();
        view->loadAd(AdRequest());
        EXPECT_TRUE(testing::pumpMainUntil([&] { return heard->size() > before; }, std::chrono::seconds(10)));
    };
    // This fails on the missing type before the network is started.
    loadAndWait();  // no type: reported before start-up
    startWithDefaultContainer();
    view->setUnitID(SimulatedAdNetwork::bannerUnit);
    view->setAdType(AdType::banner);
    view->setAdSize(AdSize::banner());
    nobodyBids();
    loadAndWait();
    EXPECT_EQ(view->labelError()->text(), "Failed to load banner ad:\nReason: No available Ad");
    coreBids(bidSpec(1, "<b>x</b>"));
    loadAndWait();
    arm();
    view->adCloseTapped();
    arm();
    view->webView()->reportWindowRequest(
        {platform::URLRequest(*platform::URL::make("https://advertiser.example/x")), std::nullopt});
    arm();
    view->webView()->reportScriptMessage("bridge", R"({"action":"close_ad"})");
    // Six callbacks in order, none freed mid-call. The delegate is null at the end because each
    // one released itself.
    EXPECT_EQ(*heard, (std::vector<std::string>{"fail:Missing Ad Type", "fail:No available Ad", "loaded", "close",
                                                "click", "close"}));
    EXPECT_EQ(view->delegate(), nullptr);
}

TEST_F(AdViewTest, AReleasedViewIsDestroyedEvenWithALoadRunning) {
    startWithDefaultContainer();
    nobodyBids();
    // The core answers with a bid only after 200 ms, so the load is still running when the view's
    // last owner goes away.
    network().core().answer(BidAnswer::bids({{bidSpec(1, "<div>late</div>")}}).after(std::chrono::milliseconds(200)));
    std::weak_ptr<AdView> weak;
    {
        auto view = makeView();
        weak = view;
        view->loadAd(AdRequest());
        view->removeFromSuperview();
    }
    // The running load does not keep the view alive once it leaves its superview and scope.
    EXPECT_TRUE(weak.expired());
    testing::pumpMainUntil([&] { return network().core().receivedCount() > 0; });
    // The wait goes well past the delayed answer; the late bid must not reach the delegate.
    testing::pumpMainFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(delegate->calls.empty());
}

}  // namespace
}  // namespace qor::viewstest
