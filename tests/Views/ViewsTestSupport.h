/*
 * Provides shared support for view tests: a builder for one bid, a delegate that records banner
 * callbacks, and the ViewsTest fixture. SetUp sets the bundle info and a 375 by 812 screen, starts
 * a fresh SimulatedAdNetwork and clears the recorded animations, controller events and opened
 * URLs. A test then calls startWith or startWithDefaultContainer to serve the container under the
 * key and start the SDK, waiting until the container has loaded. Helpers such as coreBids,
 * nobodyBids, viewableURL and hitsOn script or read the network for that test only. TearDown waits
 * for outstanding session tasks only when the SDK was started, then drops the network.
 */
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AdNetwork/Container/AdNetwork.h"
#include "AdNetwork/QOR.h"
#include "Core/SDKLogCapture.h"
#include "Networking/Client/Session/Session.h"
#include "Platform/Dispatch/Thread.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "Platform/UIKit/UIView.h"
#include "Platform/UIKit/UIViewController.h"
#include "Views/AdView.h"
#include "testing/MainLoopPump.h"
#include "testing/SimulatedAdNetwork.h"
#include "testing/TestAppHome.h"
#include "testing/UIProbes.h"

namespace qor::viewstest {

using testing::BidAnswer;
using testing::BidSpec;
using testing::ContainerSpec;
using testing::SimulatedAdNetwork;

// One bid as a bidder offers it.
inline BidSpec bidSpec(double price, std::string markup, std::optional<std::string> viewableURL = std::nullopt) {
    // Fields not set here keep their BidSpec defaults.
    BidSpec plan;
    plan.price = price;
    plan.markup = std::move(markup);
    plan.viewableURL = std::move(viewableURL);
    return plan;
}

// Records every banner-view delegate call in order, and whether each came on the main thread.
class RecordingAdViewDelegate : public AdViewDelegate {
public:
    // One delegate call. Its text is the message for fail and close, the URL for click, and empty
    // for loaded.
    struct Call {
        std::string what;  // "fail", "loaded", "click", "close"
        std::string text;
    };
    void adViewDidFailLoad(const std::shared_ptr<AdView>& /*view*/, const std::string& message) override {
        record("fail", message);
    }
    void adView(const std::shared_ptr<AdView>& /*view*/) override { record("loaded", ""); }
    // The click is recorded first, and the base implementation runs only when openLinks is set.
    void adViewDidClickAd(const std::shared_ptr<AdView>& view, const platform::URL& url) override {
        record("click", url.absoluteString());
        if (openLinks) AdViewDelegate::adViewDidClickAd(view, url);
    }
    // The method name is spelled as the AdViewDelegate override requires.
    void adViewDidSuccessCLoseAd(const std::shared_ptr<AdView>& /*view*/, const std::string& message) override {
        record("close", message);
    }

    std::vector<Call> calls;
    // Becomes false for good once any call arrives off the main thread.
    bool allOnMainThread = true;
    bool openLinks = false;

private:
    void record(std::string what, std::string text) {
        // Each call takes part in the conjunction, so a single off-thread call keeps the flag
        // false.
        allOnMainThread = allOnMainThread && platform::Thread::isMainThread();
        calls.push_back({std::move(what), std::move(text)});
    }
};

// A fresh app home, a simulated ad network and the SDK started against it; a 375 by 812 screen.
class ViewsTest : public ::testing::Test {
public:
    // The key serves the container and is passed as the second Config argument, so the SDK fetches
    // the container that startWith served.
    static constexpr const char* key = "views-key";

    void SetUp() override {
        platform::Bundle::main()->setInfoDictionary(platform::PlistDictionary{
            {"CFBundleIdentifier", "io.qor.views-tests"}, {"CFBundleShortVersionString", "1.0"}});
        platform::UIScreen::main()->setBoundsSize({375, 812});
        // Each test gets its own network, so tracker hits and scripted answers never carry over
        // between tests.
        network_ = SimulatedAdNetwork::start();
        testing::clearRecordedAnimations();
        testing::clearRecordedControllerEvents();
        testing::clearOpenedURLs();
    }

    void TearDown() override {
        // The wait applies only after a start, since only then can session tasks exist, and it is
        // capped at 5 s.
        if (started_) {
            auto session = Session::sharedInstance();
            testing::pumpMainUntil([&] { return session->delegate()->taskCount() == 0; }, std::chrono::seconds(5));
        }
        testing::pumpMainFor(std::chrono::milliseconds(5));
        // The network is dropped only after the pumps, so requests still in flight reach a live
        // server.
        network_.reset();
    }

    SimulatedAdNetwork& network() { return *network_; }

    // The container must be served before QOR::start runs, because the start downloads it.
    void startWith(const ContainerSpec& plan) {
        network().serveContainer(key, plan);
        QOR::start(std::make_shared<QOR::Config>("analytics-key", key));
        started_ = true;
        // A start on a machine loaded by sanitizers and parallel tests can take several seconds.
        ASSERT_TRUE(
            testing::pumpMainUntil([] { return QOR::adNetworkContainer().has_value(); }, std::chrono::seconds(20)));
    }
    void startWithDefaultContainer() { startWith(network().defaultContainer()); }

    // Every demand endpoint silent; the core answers with this one bid.
    void coreBids(const BidSpec& bid) {
        // Every demand endpoint answers with no content, so the core's single bid is the only one
        // in the auction.
        for (std::size_t i = 0; i < network().demandCount(); ++i) network().demand(i).answer(BidAnswer::noContent());
        network().core().answer(BidAnswer::bids({{bid}}));
    }
    void nobodyBids() {
        for (std::size_t i = 0; i < network().demandCount(); ++i) network().demand(i).answer(BidAnswer::noContent());
        network().core().answer(BidAnswer::noContent());
    }

    // A viewable tracker URL whose query carries the request id.
    std::string viewableURL(const std::string& path) { return network().trackerURL(path) + "?rid={{REQUEST_ID}}"; }

    // Tracker hits on this path so far.
    std::vector<testing::RecordedRequest> hitsOn(const std::string& path) const {
        // The hits are copied, so the result does not change when later hits arrive.
        std::vector<testing::RecordedRequest> hits;
        for (auto& hit : network_->trackerHits()) {
            if (hit.path == path) hits.push_back(hit);
        }
        return hits;
    }

    // Wraps the markup in a full HTML page with a fixed viewport meta tag and a zero-margin body.
    static std::string page(const std::string& markup) {
        return "<!DOCTYPE html><html><meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0,"
               "maximum-scale=1.0, user-scalable=no,viewport-fit=cover,shrink-to-fit=YES\"/>"
               "<body style=\"margin: 0; padding:0; background:no;\">" +
               markup + "</body></html>";
    }

private:
    // It is declared before network_, so it is destroyed after it.
    testing::TestAppHome home_{"qor-views"};
    std::unique_ptr<SimulatedAdNetwork> network_;
    // Set by startWith and read in TearDown to decide whether to wait for session tasks.
    bool started_ = false;
};

}  // namespace qor::viewstest
