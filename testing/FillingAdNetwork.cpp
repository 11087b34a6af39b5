/*
 * Runs a simulated ad network that fills every bid request with one demand source at a price of
 * 1.0, and reports afterwards what the SDK sent it. The constructor starts the network, serves an
 * every-format container and sets the answer rule. That rule picks a creative from the first
 * impression of each request: native, then video, then a banner or full-screen ad by the banner's
 * height. exportLines gives shell lines for the deployment variables. summary counts core requests
 * per unit, tracker hits, analytics batches and auction envelopes.
 */
#include "testing/FillingAdNetwork.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

#include "testing/AdCreatives.h"

namespace qor::testing {
namespace {

using Json = nlohmann::json;
using Counts = std::map<std::string, std::size_t>;

// Taller than this, a banner impression is a full-screen ad's (the interstitial and the first view
// load their units at their configured size).
constexpr std::int64_t kTallestBanner = 100;

// The first impression of a bid request's text, or an empty object.
Json firstImpression(const std::string& body) {
    // Parsing runs with exceptions off. Invalid text gives a discarded value, which is not an
    // object, so it returns an empty object.
    const auto bidRequest = Json::parse(body, nullptr, false);
    if (!bidRequest.is_object()) return Json::object();
    const auto imp = bidRequest.find("imp");
    if (imp == bidRequest.end() || !imp->is_array() || imp->empty() || !imp->front().is_object()) {
        return Json::object();
    }
    return imp->front();
}

// Takes the height of the first banner format. A missing or non-integer height gives 0, which
// counts as a banner.
std::int64_t bannerHeight(const Json& impression) {
    const auto banner = impression.find("banner");
    if (banner == impression.end() || !banner->is_object()) return 0;
    const auto formats = banner->find("format");
    if (formats == banner->end() || !formats->is_array() || formats->empty()) return 0;
    const auto height = formats->front().find("h");
    return height != formats->front().end() && height->is_number_integer() ? height->get<std::int64_t>() : 0;
}

// The unit a bid request to the core is for: the core's requests carry the container's ids.
std::optional<std::int64_t> unitOf(const std::string& body) {
    // The unit id is read from imp[0].ext, under the ids object, at inventory_id, and it must be
    // an integer.
    const auto impression = firstImpression(body);
    const auto ext = impression.find("ext");
    if (ext == impression.end() || !ext->is_object()) return std::nullopt;
    const auto ids = ext->find("vomadn");
    if (ids == ext->end() || !ids->is_object()) return std::nullopt;
    const auto unit = ids->find("inventory_id");
    if (unit == ids->end() || !unit->is_number_integer()) return std::nullopt;
    return unit->get<std::int64_t>();
}

// The map's order sorts the names, so {"a":1,"b":2} gives "a 1, b 2".
std::string listed(const Counts& counts) {
    std::string text;
    for (const auto& [name, count] : counts) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text;
}

// "1 batch", "2 batches": a count with its noun.
std::string counted(std::size_t count, const std::string& noun, const std::string& plural) {
    return std::to_string(count) + " " + (count == 1 ? noun : plural);
}

std::string stringOr(const Json& object, const char* key, const std::string& otherwise) {
    const auto found = object.find(key);
    // A missing key or a value that is not a string gives the fallback.
    return found != object.end() && found->is_string() ? found->get<std::string>() : otherwise;
}

// What the collection endpoint was sent: the app's analytics batches, and the envelopes of
// auction events ("typeSDK": "adnetwork").
struct Collected {
    std::size_t batches = 0;
    Counts eventsByType;
    // Keys are event names wrapped in quotes, so they read as quoted in the summary.
    Counts tracksByName;
    std::size_t envelopes = 0;
    // Auction events are counted by their "name" field, and events without one are counted under
    // "?".
    Counts auctionEventsByName;
};

Collected collected(const std::vector<std::string>& bodies) {
    Collected seen;
    for (const auto& body : bodies) {
        const auto post = Json::parse(body, nullptr, false);
        // A body that is not an object holding a "batch" array counts neither as a batch nor as an
        // envelope.
        if (!post.is_object() || !post.contains("batch") || !post["batch"].is_array()) continue;
        const bool auction = stringOr(post, "typeSDK", "") == "adnetwork";
        ++(auction ? seen.envelopes : seen.batches);
        for (const auto& event : post["batch"]) {
            if (!event.is_object()) continue;
            if (auction) {
                ++seen.auctionEventsByName[stringOr(event, "name", "?")];
                continue;
            }
            const auto type = stringOr(event, "type", "?");
            ++seen.eventsByType[type];
            if (type == "track") ++seen.tracksByName["\"" + stringOr(event, "event", "?") + "\""];
        }
    }
    return seen;
}

std::size_t total(const Counts& counts) {
    std::size_t sum = 0;
    for (const auto& [name, count] : counts) sum += count;
    return sum;
}

}  // namespace

const std::vector<FillingAdNetwork::Unit>& FillingAdNetwork::units() {
    // The order here is the order of the per-unit part of the summary.
    static const std::vector<Unit> units{{SimulatedAdNetwork::bannerUnit, "banner"},
                                         {SimulatedAdNetwork::interstitialUnit, "interstitial"},
                                         {SimulatedAdNetwork::videoUnit, "video"},
                                         {SimulatedAdNetwork::nativeUnit, "native"},
                                         {SimulatedAdNetwork::firstViewUnit, "first view"}};
    return units;
}

// With a demand count of 1, demand(0) is the only source the rule below answers for.
FillingAdNetwork::FillingAdNetwork() : network_(SimulatedAdNetwork::start({.demandCount = 1})) {
    auto& network = *network_;
    network.serveContainerForAnyKey(network.everyFormatContainer());
    const auto bid = [&network](std::string markup, const std::string& format) {
        // Each format gets its own viewable tracker path, carrying the request id placeholder.
        const auto viewable = network.trackerURL("/" + format + "/viewable") + "?rid={{REQUEST_ID}}";
        return BidAnswer::bids({{BidSpec{1.0, std::move(markup), viewable, std::nullopt}}});
    };
    const auto banner = bid(bannerMarkup("A banner from dsp-alpha"), "banner");
    const auto fullScreen = bid(fullScreenMarkup("A full-screen ad from dsp-alpha"), "full-screen");
    const auto native = bid(nativeMarkup(network, "/native", "Coffee, delivered"), "native");
    // The video bid carries a URL for a VAST document that the network serves, not the document
    // itself.
    const auto video = BidAnswer::bid(1.0, network.markupURL("/video/ad.xml", vastDocument("A video from dsp-alpha")));
    // The bids are captured by value, so they outlive the constructor. For example, a banner
    // format 480 high gets the full-screen ad, and one 50 high gets the banner.
    network.demand(0).answerBy([=](const RecordedRequest& request) {
        const auto impression = firstImpression(request.bodyString());
        if (impression.contains("native")) return native;
        if (impression.contains("video")) return video;
        return bannerHeight(impression) > kTallestBanner ? fullScreen : banner;
    });
}

std::vector<std::string> FillingAdNetwork::exportLines() const {
    std::vector<std::string> lines;
    for (const auto& [name, value] : network_->deploymentVariables())
        lines.push_back("export " + name + "='" + value + "'");
    return lines;
}

std::vector<std::string> FillingAdNetwork::summary() const {
    std::map<std::int64_t, std::size_t> loads;
    for (const auto& body : network_->core().receivedBodies()) {
        // Only requests whose unit can be read are counted. Units without any requests still show
        // 0, because the subscript inserts a zero count.
        if (const auto unit = unitOf(body)) ++loads[*unit];
    }
    std::string perUnit;
    for (const auto& unit : units()) {
        perUnit += (perUnit.empty() ? "" : ", ") + std::to_string(unit.id) + " (" + unit.format + ") " +
                   std::to_string(loads[unit.id]);
    }
    Counts trackers;
    // Tracker hits are grouped by path, so the query string with the request id does not split the
    // counts.
    for (const auto& hit : network_->trackerHits()) ++trackers[hit.path];
    const auto seen = collected(network_->collection().receivedBodies());
    // The summary is five lines: loads per unit, tracker hits, analytics batches with their
    // events, tracked events, and auction events with their envelopes.
    return {
        "loads per unit: " + perUnit,
        "trackers fired: " + std::to_string(total(trackers)) + (trackers.empty() ? "" : " (" + listed(trackers) + ")"),
        "analytics: " + counted(seen.batches, "batch", "batches") + ", " +
            counted(total(seen.eventsByType), "event", "events") +
            (seen.eventsByType.empty() ? "" : " (" + listed(seen.eventsByType) + ")"),
        "tracked events: " + (seen.tracksByName.empty() ? "none" : listed(seen.tracksByName)),
        "auction events: " + std::to_string(total(seen.auctionEventsByName)) + " in " +
            counted(seen.envelopes, "envelope", "envelopes") +
            (seen.auctionEventsByName.empty() ? "" : " (" + listed(seen.auctionEventsByName) + ")"),
    };
}

}  // namespace qor::testing
