/*
 * Tests the WKWebView layer through a host object that acts as navigation delegate, UI delegate
 * and script message handler. Loads alone notify no one; delegate calls happen only when the test
 * reports a navigation, window request or script message, and they arrive in the order reported.
 * Delegates are held weakly, so releasing the host leaves the view working with no calls. The
 * second test loads thousands of pages and fires many UI events. It checks that the view keeps
 * only its current page, that the testing recorders stay within fixed limits, and that heap use
 * stays flat once those recorders are full.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/HeapInUse.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIViewController.h"
#include "Platform/WebKit/WKWebView.h"
#include "testing/UIProbes.h"

namespace qor::platform {
namespace {

// Plays the part an ad view plays for its web view: delegate of both kinds and script handler.
class PageHost : public UIView, public WKNavigationDelegate, public WKUIDelegate, public WKScriptMessageHandler {
public:
    // Records "start" only if the view already reports loading when the delegate runs. Otherwise
    // it records "start?", so the expected list also checks that isLoading is set first.
    void didStartProvisionalNavigation(const std::shared_ptr<WKWebView>& webView,
                                       const std::shared_ptr<WKNavigation>& navigation) override {
        calls.push_back(webView->isLoading() ? "start" : "start?");
        // Kept so the test can compare it with the navigation returned by reportNavigationStarted.
        navigations.push_back(navigation);
    }
    void didFinishNavigation(const std::shared_ptr<WKWebView>&,
                             const std::shared_ptr<WKNavigation>& navigation) override {
        calls.push_back("finish");
        navigations.push_back(navigation);
    }
    // A missing target frame, or one that is not the main frame, counts as a new-window request.
    // The configuration is kept so the test can check it is the view's own. Returning nullptr
    // declines to open a view.
    std::shared_ptr<WKWebView> createWebView(const std::shared_ptr<WKWebView>&,
                                             const std::shared_ptr<WKWebViewConfiguration>& configuration,
                                             const WKNavigationAction& action, const WKWindowFeatures&) override {
        const bool newWindow = !action.targetFrame || !action.targetFrame->isMainFrame;
        calls.push_back((newWindow ? "window " : "frame ") + action.request.url()->absoluteString());
        configurations.push_back(configuration);
        return nullptr;
    }
    void didReceiveScriptMessage(const std::shared_ptr<WKUserContentController>&,
                                 const WKScriptMessage& message) override {
        // Records name:body for a text body, and name:object for any other kind of body.
        calls.push_back(message.name + ":" + (message.body.isString() ? message.body.asString() : "object"));
    }

    // Delegate and handler calls in the order received; the test compares this whole list.
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<WKNavigation>> navigations;
    std::vector<std::shared_ptr<WKWebViewConfiguration>> configurations;
};

TEST(WKWebView, AHostDrivesANavigationAWindowRequestAndScriptMessagesThroughTheDelegatesInOrder) {
    auto host = std::make_shared<PageHost>();
    auto configuration = std::make_shared<WKWebViewConfiguration>();
    configuration->defaultWebpagePreferences().preferredContentMode = WKWebpagePreferences::ContentMode::mobile;
    // The handler is held through a weak hop, so the content controller does not keep the host.
    struct WeakHandler : WKScriptMessageHandler {
        // Weak, so a message arriving after the host is gone is dropped without a call.
        std::weak_ptr<PageHost> host;
        void didReceiveScriptMessage(const std::shared_ptr<WKUserContentController>& controller,
                                     const WKScriptMessage& message) override {
            if (const auto strong = host.lock()) strong->didReceiveScriptMessage(controller, message);
        }
    };
    auto bridge = std::make_shared<WeakHandler>();
    bridge->host = host;
    configuration->userContentController()->add(bridge, "bridge");
    // Adding a handler under a name already in use throws, and so does adding a null handler.
    EXPECT_THROW(configuration->userContentController()->add(bridge, "bridge"), std::invalid_argument);
    EXPECT_THROW(configuration->userContentController()->add(nullptr, "other"), std::invalid_argument);

    // The view's configuration() returns the object passed here; the checks below read the handler
    // names and content mode back through it.
    const auto webView = std::make_shared<WKWebView>(CGRect{}, configuration);
    webView->setNavigationDelegate(host);
    webView->setUIDelegate(host);
    host->addSubview(webView);
    EXPECT_EQ(webView->configuration()->userContentController()->scriptMessageHandlerNames(),
              std::vector<std::string>{"bridge"});
    EXPECT_EQ(webView->configuration()->defaultWebpagePreferences().preferredContentMode,
              WKWebpagePreferences::ContentMode::mobile);

    // With no navigation started, reporting a finish returns false.
    EXPECT_FALSE(webView->reportNavigationFinished());  // nothing started
    // Each load records its HTML, navigation and optional base URL; only the second load has a
    // base URL.
    const auto navigation = webView->loadHTMLString("<b>1.5</b>", std::nullopt);
    webView->loadHTMLString("<p>base</p>", URL::make("https://ads.example.test/"));
    ASSERT_EQ(qor::testing::loadedHTML(*webView).size(), 2u);
    EXPECT_EQ(qor::testing::loadedHTML(*webView)[0].html, "<b>1.5</b>");
    EXPECT_EQ(qor::testing::loadedHTML(*webView)[0].navigation, navigation);
    EXPECT_FALSE(qor::testing::loadedHTML(*webView)[0].baseURL);
    EXPECT_EQ(qor::testing::loadedHTML(*webView)[1].baseURL->absoluteString(), "https://ads.example.test/");
    EXPECT_TRUE(host->calls.empty());  // a load alone tells nobody

    // Returns the navigation of the latest load, not the first one.
    const auto started = webView->reportNavigationStarted();
    EXPECT_EQ(started, qor::testing::loadedHTML(*webView)[1].navigation);  // the latest load
    EXPECT_TRUE(webView->reportNavigationFinished());
    EXPECT_FALSE(webView->isLoading());
    const auto followed = webView->reportNavigationStarted();  // a link followed in the page
    // Following a link produces a new navigation object.
    EXPECT_NE(followed, started);

    // A nullopt target frame makes a window request, while WKFrameInfo{true} marks the main frame
    // and is reported as "frame".
    WKNavigationAction newWindow{URLRequest(URL::make("https://click.example.test/a")), std::nullopt};
    WKNavigationAction mainFrame{URLRequest(URL::make("https://click.example.test/b")), WKFrameInfo{true}};
    EXPECT_EQ(webView->reportWindowRequest(newWindow), nullptr);
    EXPECT_EQ(webView->reportWindowRequest(mainFrame), nullptr);
    // Returns true when a handler is registered under the name, for a text or dictionary body
    // alike. An unregistered name returns false.
    EXPECT_TRUE(webView->reportScriptMessage("bridge", Any(R"({"action":"close_ad"})")));
    EXPECT_TRUE(webView->reportScriptMessage("bridge", Any(AnyDictionary{{"action", "collapse"}})));
    EXPECT_FALSE(webView->reportScriptMessage("other", Any("ignored")));

    EXPECT_EQ(host->calls, (std::vector<std::string>{"start", "finish", "start", "window https://click.example.test/a",
                                                     "frame https://click.example.test/b",
                                                     R"(bridge:{"action":"close_ad"})", "bridge:object"}));
    // The start and finish delegate calls both receive the same navigation.
    EXPECT_EQ(host->navigations[0], started);
    EXPECT_EQ(host->navigations[1], started);
    EXPECT_EQ(host->configurations.front(), configuration);

    // Delegates are weak: once the host is gone the web view calls nobody and keeps working.
    const std::weak_ptr<PageHost> weakHost = host;
    host.reset();
    EXPECT_TRUE(weakHost.expired());
    EXPECT_EQ(webView->navigationDelegate(), nullptr);
    EXPECT_TRUE(webView->reportNavigationFinished());
    EXPECT_EQ(webView->reportWindowRequest(newWindow), nullptr);
    // Still true, because the bridge stays registered even though it no longer reaches a host.
    EXPECT_TRUE(webView->reportScriptMessage("bridge", Any("late")));
}

// A banner that refreshes for an app's whole life loads thousands of pages into one web view:
// the view keeps its current page only, and what the tests record of pages, animations,
// controller events and opened URLs keeps the latest within its bounds.
TEST(WKWebView, AViewKeepsItsCurrentPageOnlyAndTheRecordsOfTheUIStayBounded) {
    // A null configuration is accepted, and there is no current page before the first load.
    const auto webView = std::make_shared<WKWebView>(CGRect{}, nullptr);
    EXPECT_FALSE(webView->currentPage());
    const std::size_t loads = 2000;
    std::vector<std::weak_ptr<WKNavigation>> navigations;
    for (std::size_t i = 0; i < loads; ++i) {
        navigations.push_back(webView->loadHTMLString("<p>" + std::to_string(i) + "</p>", std::nullopt));
    }
    ASSERT_TRUE(webView->currentPage());
    EXPECT_EQ(webView->currentPage()->html, "<p>1999</p>");
    EXPECT_EQ(webView->currentPage()->navigation, navigations.back().lock());
    // A page that is gone from the view and the recorder no longer holds its navigation.
    const auto held = std::count_if(navigations.begin(), navigations.end(), [](const auto& n) { return !n.expired(); });
    EXPECT_EQ(static_cast<std::size_t>(held), qor::testing::pagesKeptPerWebView);
    const auto recorded = qor::testing::loadedHTML(*webView);
    ASSERT_EQ(recorded.size(), qor::testing::pagesKeptPerWebView);
    // The recorder keeps the latest pagesKeptPerWebView loads, so its oldest page is number 2000 −
    // pagesKeptPerWebView.
    EXPECT_EQ(recorded.front().html, "<p>" + std::to_string(loads - qor::testing::pagesKeptPerWebView) + "</p>");
    EXPECT_EQ(recorded.back().html, "<p>1999</p>");

    // Firing 10 more events than the limit drops the first 10 of each kind. The oldest animation
    // kept therefore has duration 10.0, and the newest has events − 1.
    const std::size_t events = qor::testing::platformRecordLimit + 10;
    // The recorders are cleared first so that counts start at zero.
    qor::testing::clearRecordedAnimations();
    qor::testing::clearRecordedControllerEvents();
    qor::testing::clearOpenedURLs();
    for (std::size_t i = 0; i < events; ++i) {
        UIView::animate(static_cast<double>(i), {});
        // Building a controller and asking for its view records one controller event.
        std::make_shared<UIViewController>()->view();
        UIApplication::shared()->openURL(*URL::make("https://open.example.test/" + std::to_string(i)));
    }
    const auto animations = qor::testing::recordedAnimations();
    ASSERT_EQ(animations.size(), qor::testing::platformRecordLimit);
    EXPECT_EQ(animations.front().duration, 10.0);
    EXPECT_EQ(animations.back().duration, static_cast<double>(events - 1));
    EXPECT_EQ(qor::testing::recordedControllerEvents().size(), qor::testing::platformRecordLimit);
    const auto opened = qor::testing::openedURLs();
    ASSERT_EQ(opened.size(), qor::testing::platformRecordLimit);
    EXPECT_EQ(opened.back().absoluteString(), "https://open.example.test/" + std::to_string(events - 1));

    // With the recorders full, 50,000 more of each kind leave the heap in use where it was: the
    // library keeps none of them itself.
    const auto heapGrowth = [&](const std::function<void(std::size_t)>& event) {
        const std::size_t before = heapInUse();
        for (std::size_t i = 0; i < 50000; ++i) event(i);
        const std::size_t after = heapInUse();
        // heapInUse returns an unsigned size, so a shrink is reported as 0 instead of wrapping
        // around.
        return after > before ? after - before : 0;
    };
    // The bound is 262,144 bytes. Keeping even 6 bytes per event for 50,000 events (300,000 bytes)
    // would exceed it.
    const std::size_t flat = 256 * 1024;
    EXPECT_LT(heapGrowth([](std::size_t i) { UIView::animate(static_cast<double>(i), {}); }), flat);
    EXPECT_LT(heapGrowth([](std::size_t) { std::make_shared<UIViewController>()->view(); }), flat);
    EXPECT_LT(heapGrowth([](std::size_t i) {
                  UIApplication::shared()->openURL(*URL::make("https://open.example.test/" + std::to_string(i)));
              }),
              flat);
}

}  // namespace
}  // namespace qor::platform
