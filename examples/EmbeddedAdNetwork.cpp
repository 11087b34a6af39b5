/*
 * Stands up a simulated ad network with a core endpoint and two demand endpoints, serves it a
 * container covering every format, and scripts each demo scene's bid answers. Afterwards it reads
 * back what the endpoints answered, which auction events the collection server accepted, and which
 * trackers were hit. A caller takes a Mark of each endpoint's answer count before and after a
 * load, and a Stretch whose from and to hold such counts. answered() and seen() then look only at
 * the requests that load caused. Endpoint indices follow endpoints(): the core first, then the
 * demands in order.
 */
#include "EmbeddedAdNetwork.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "testing/AdCreatives.h"

namespace qor::example {
namespace {

using std::chrono::milliseconds;
using testing::BidAnswer;
using testing::BidSpec;
using Json = nlohmann::json;
using testing::bannerMarkup;
using testing::fullScreenMarkup;

}  // namespace

EmbeddedAdNetwork::EmbeddedAdNetwork(const std::string& containerKey)
    : network_(testing::SimulatedAdNetwork::start({.demandCount = 2})) {
    // The plan is edited before serveContainer so the served container carries the direct deal and
    // the pass-back; at(1) and at(0) throw if the plan has fewer inventories or platforms.
    auto plan = network_->everyFormatContainer();
    plan.inventories.at(1).platforms.at(0).directDeal = 1;  // dsp-alpha has a direct deal on the interstitial unit
    plan.inventories.back().passBack = testing::passBackMarkup();  // the first-view unit's
    network_->serveContainer(containerKey, plan);
}

// script() picks its answers by the same index, so the order here must match its cases; the last
// scene, index 5, falls to script's default case.
const std::vector<Scene>& EmbeddedAdNetwork::scenes() {
    static const std::vector<Scene> scenes{
        {AdFormat::banner, "an open auction: the highest bid wins"},
        {AdFormat::interstitial, "a direct deal decides alone, whatever the open bids"},
        {AdFormat::firstView, "no bid reaches the floor: the unit's pass-back is shown"},
        {AdFormat::native, "an open auction for a native ad, which the user taps"},
        {AdFormat::video, "an open auction for a video ad, one endpoint answering nonsense"},
        {AdFormat::banner, "nobody bids: \"No available Ad\""},
    };
    return scenes;
}

std::string EmbeddedAdNetwork::viewableTracker(AdFormat format) {
    // The literal {{REQUEST_ID}} placeholder stays in the URL; the judge fills it with the load's
    // request id before comparing against the logged tracker hits.
    return network_->trackerURL("/" + std::string(formatName(format)) + "/viewable") + "?rid={{REQUEST_ID}}";
}

BidAnswer EmbeddedAdNetwork::webAd(AdFormat format, double price, const std::string& look) {
    // Only banners get banner markup; every other web format, such as interstitial or first view,
    // gets full-screen markup.
    const auto markup = format == AdFormat::banner ? bannerMarkup(look) : fullScreenMarkup(look);
    return BidAnswer::bids({{BidSpec{price, markup, viewableTracker(format), std::nullopt}}});
}

BidAnswer EmbeddedAdNetwork::nativeAd(double price, const std::string& title) {
    // The path is the price in cents, truncated toward zero, e.g. 1.60 gives /native/160 and 1.10
    // gives /native/110, so the two native bids get distinct paths.
    const std::string path = "/native/" + std::to_string(static_cast<int>(price * 100));
    const auto markup = testing::nativeMarkup(*network_, path, title);
    return BidAnswer::bids({{BidSpec{price, markup, viewableTracker(AdFormat::native), std::nullopt}}});
}

void EmbeddedAdNetwork::script(std::size_t scene) {
    auto& alpha = network_->demand(0);
    auto& beta = network_->demand(1);
    auto& core = network_->core();
    switch (scene) {
        case 0: {
            // The winner's markup is a URL on the markup server: the SDK fetches the page first.
            const auto page = network_->markupURL("/banner/page.html", bannerMarkup("Banner from dsp-beta"));
            alpha.answer(webAd(AdFormat::banner, 1.20, "Banner from dsp-alpha").after(milliseconds(30)));
            // Beta's markup is the page URL rather than HTML; at 2.40 it beats alpha's 1.20 even
            // though it answers 90 ms later.
            beta.answer(BidAnswer::bids({{BidSpec{2.40, page, viewableTracker(AdFormat::banner), std::nullopt}}})
                            .after(milliseconds(120)));
            core.answer(BidAnswer::noContent());
            return;
        }
        case 1:
            alpha.answer(webAd(AdFormat::interstitial, 1.20, "Interstitial from dsp-alpha").after(milliseconds(150)));
            beta.answer(webAd(AdFormat::interstitial, 2.50, "Interstitial from dsp-beta").after(milliseconds(20)));
            // Beta's 2.50 is the highest open bid, but alpha holds the direct deal set in the
            // constructor, so the rules give the win to alpha's 1.20.
            core.answer(webAd(AdFormat::interstitial, 0.90, "Interstitial from the core"));
            return;
        case 2:
            // Alpha fails outright and beta's 0.05 is meant to stay under the unit's floor, so no
            // bid passes and the pass-back applies.
            alpha.answer(BidAnswer::failure(500).after(milliseconds(10)));
            beta.answer(webAd(AdFormat::firstView, 0.05, "First view from dsp-beta").after(milliseconds(80)));
            core.answer(BidAnswer::noContent());
            return;
        case 3:
            alpha.answer(nativeAd(1.60, "Coffee, delivered").after(milliseconds(40)));
            beta.answer(nativeAd(1.10, "Tea, delivered").after(milliseconds(90)));
            core.answer(BidAnswer::noContent());
            return;
        case 4: {
            const std::string vast = testing::vastDocument("Example video");
            alpha.answer(BidAnswer::bid(4.00, network_->markupURL("/video/alpha.xml", vast)).after(milliseconds(60)));
            beta.answer(BidAnswer::bid(4.50, network_->markupURL("/video/beta.xml", vast)).after(milliseconds(200)));
            // Both video bids point at the same VAST document served under two paths; the core's
            // garbage answer is the scene's nonsense endpoint.
            core.answer(BidAnswer::garbage());
            return;
        }
        default:
            alpha.answer(BidAnswer::noContent().after(milliseconds(20)));
            // A bids answer with no seat bids, which the judge reports as "no bid (no seat bids)".
            beta.answer(BidAnswer::bids({}));
            core.answer(BidAnswer::noContent());
            return;
    }
}

std::vector<testing::BidEndpoint*> EmbeddedAdNetwork::endpoints() const {
    // The core comes first, then the demands by index; Mark entries and answered() indices depend
    // on this order.
    std::vector<testing::BidEndpoint*> all{&network_->core()};
    for (std::size_t index = 0; index < network_->demandCount(); ++index) all.push_back(&network_->demand(index));
    return all;
}

EmbeddedAdNetwork::Mark EmbeddedAdNetwork::mark() const {
    Mark mark;
    // One count per endpoint of the answers logged so far; two marks around a load bound the
    // records it produced.
    for (const auto* endpoint : endpoints()) mark.push_back(endpoint->answered().size());
    return mark;
}

std::vector<std::pair<std::size_t, testing::AnsweredBidRequest>> EmbeddedAdNetwork::answered(
    const Stretch& load) const {
    std::vector<std::pair<std::size_t, testing::AnsweredBidRequest>> answered;
    const auto all = endpoints();
    for (std::size_t index = 0; index < all.size(); ++index) {
        const auto records = all[index]->answered();
        // The loop is also capped at records.size(), so a to beyond the log is tolerated; at()
        // throws if the Stretch holds fewer entries than there are endpoints.
        for (auto at = load.from.at(index); at < load.to.at(index) && at < records.size(); ++at) {
            answered.emplace_back(index, records[at]);
        }
    }
    return answered;
}

std::map<std::string, std::vector<PostedEvent>> EmbeddedAdNetwork::postedEvents() const {
    std::map<std::string, std::vector<PostedEvent>> events;
    for (const auto& post : collectionPosts()) {
        // Parsing with exceptions off yields a discarded value on bad JSON, which fails is_object
        // and is skipped like a non-object body; only envelopes tagged typeSDK "adnetwork" count.
        const auto envelope = Json::parse(post.body, nullptr, false);
        if (!envelope.is_object() || envelope.value("typeSDK", "") != "adnetwork") continue;
        for (const auto& event : envelope.value("batch", Json::array())) {
            if (!event.is_object()) continue;
            const auto data = event.value("context", Json::object()).value("adData", Json::object());
            // Events are grouped by requestId, so those lacking one gather under the empty key;
            // accepted is true only for a 2xx answer to the post.
            events[event.value("requestId", "")].push_back({event.value("name", ""), data.value("id", ""),
                                                            data.value("error_code", ""),
                                                            post.status >= 200 && post.status < 300});
        }
    }
    return events;
}

NetworkSeen EmbeddedAdNetwork::seen(const Stretch& load, UnitSeen& unit) const {
    NetworkSeen seen;
    const auto all = endpoints();
    for (const auto& [index, request] : answered(load)) {
        // The load's request id is taken from the first answered request in the stretch.
        if (seen.requestId.empty()) seen.requestId = request.requestId;
        for (auto& endpoint : unit.endpoints) {
            // Answers are matched to the unit's endpoints by id; an answer with no matching unit
            // endpoint is dropped.
            if (endpoint.id == all[index]->id()) endpoint.answers.push_back(request.answer);
        }
    }
    if (!seen.requestId.empty()) seen.events = postedEvents()[seen.requestId];
    // Tracker hits are not limited to the stretch: every hit the network has logged is included.
    for (const auto& hit : network_->trackerHits()) {
        seen.trackerHits.push_back(hit.path + (hit.query.empty() ? "" : "?" + hit.query));
    }
    return seen;
}

// True when each load with answered requests has, under its first request's id, at least as many
// bidRequest events and at least as many bidResponse or "00" bidError events as requests; loads
// without requests are skipped.
bool EmbeddedAdNetwork::auctionEventsPosted(const std::vector<Stretch>& loads) const {
    const auto events = postedEvents();
    for (const auto& load : loads) {
        const auto requests = answered(load);
        if (requests.empty()) continue;
        const auto found = events.find(requests.front().second.requestId);
        if (found == events.end()) return false;
        std::size_t sent = 0;
        std::size_t answers = 0;
        for (const auto& event : found->second) {
            sent += event.name == "bidRequest" ? 1 : 0;
            answers += event.name == "bidResponse" || (event.name == "bidError" && event.errorCode == "00") ? 1 : 0;
        }
        if (sent < requests.size() || answers < requests.size()) return false;
    }
    return true;
}

std::vector<testing::CollectionServer::AnsweredPost> EmbeddedAdNetwork::collectionPosts() const {
    return network_->collection().answeredPosts();
}

}  // namespace qor::example
