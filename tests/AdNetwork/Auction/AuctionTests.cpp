#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <set>

#include "AdNetwork/EngineHarness.h"
#include "AdNetwork/Events/BatchRecorder.h"
#include "Platform/Foundation/JSONDecoder.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONSerialization.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace qor::enginetest {
namespace {

using AuctionTest = EngineTest;
using std::chrono::milliseconds;

// A bid whose markup names the endpoint, so the winner can be told apart.
BidSpec from(const std::string& endpoint, double price) { return BidSpec{price, endpoint, std::nullopt, std::nullopt}; }
BidAnswer single(const std::string& endpoint, double price) { return BidAnswer::bids({{from(endpoint, price)}}); }

// The ad network's auction events that reached the collection endpoint so far.
std::vector<Json> collectedEvents(SimulatedAdNetwork& network) {
    std::vector<Json> events;
    for (const auto& body : network.collection().receivedBodies()) {
        const auto envelope = Json::parse(body);
        if (envelope.value("typeSDK", "") != "adnetwork") continue;
        for (const auto& event : envelope["batch"]) events.push_back(event);
    }
    return events;
}

// The bid time-out of one test; the default again afterwards.
struct ShortBidTimeout {
    explicit ShortBidTimeout(double seconds) { AdNetworkApiClient::shared().setBidTimeout(seconds); }
    ~ShortBidTimeout() { AdNetworkApiClient::shared().setBidTimeout(PostBidRequest::defaultTimeout); }
    ShortBidTimeout(const ShortBidTimeout&) = delete;
    ShortBidTimeout& operator=(const ShortBidTimeout&) = delete;
};

TEST_F(AuctionTest, TheHighestOfEachEndpointsLastBidWins) {
    struct Case {
        std::string name;
        std::vector<BidAnswer> demand;
        BidAnswer core;
        std::string winner;  // markup of the winning bid, or the error text
        float price;
    };
    const auto none = BidAnswer::noContent();
    const std::vector<Case> cases = {
        {"highest price",
         {single("alpha", 1.0), single("beta", 2.5), single("gamma", 0.7)},
         single("core", 1.2),
         "beta",
         2.5F},
        {"last bid of one seat",
         {BidAnswer::bids({{from("alpha-first", 3.0), from("alpha", 0.5)}}), single("beta", 1.0)},
         none,
         "beta",
         1.0F},
        {"last bid of the last seat",
         {BidAnswer::bids({{from("alpha-first", 4.0)}, {from("alpha", 0.2)}, {}})},
         single("core", 0.3),
         "core",
         0.3F},
        {"equal prices keep endpoint order",
         {single("alpha", 2.0), single("beta", 2.0), single("gamma", 2.0)},
         single("core", 2.0),
         "alpha",
         2.0F},
        {"equal prices, the later endpoints answering first",
         {single("alpha", 2.0).after(milliseconds(80)), single("beta", 2.0)},
         none,
         "alpha",
         2.0F},
        {"the floor is inclusive", {single("alpha", 0.1), single("beta", 0.05)}, none, "alpha", 0.1F},
        {"below the floor", {single("alpha", 0.09)}, single("core", 0.0), "No available Ad", 0},
        {"empty seat bids", {BidAnswer::bids({}), BidAnswer::bids({{}})}, none, "No available Ad", 0},
        {"failures do not block the others",
         {single("alpha", 1.0).after(milliseconds(300)), BidAnswer::failure(500), BidAnswer::garbage()},
         BidAnswer::emptyBody(),
         "alpha",
         1.0F},
    };
    startWithDefaultContainer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.demand, c.core);
        const auto outcome = banner();
        ASSERT_EQ(outcome.calls, 1);
        if (outcome.result->isFailure()) {
            EXPECT_EQ(outcome.errorText(), c.winner);
            continue;
        }
        EXPECT_EQ(outcome.bid().adMarkup, c.winner);
        EXPECT_EQ(outcome.bid().price, c.price);
        EXPECT_TRUE(outcome.bid().requestId.has_value());
    }

    // The endpoints are asked at once: each of two that take 300 ms had its request before the
    // other answered.
    script({single("alpha", 1.0).after(milliseconds(300)), single("beta", 2.0).after(milliseconds(300))});
    EXPECT_EQ(banner().bid().adMarkup, "beta");
    const auto alpha = network().demand(0).server().requests().back().arrivedAt;
    const auto beta = network().demand(1).server().requests().back().arrivedAt;
    EXPECT_LT(alpha < beta ? beta - alpha : alpha - beta, milliseconds(300));
}

TEST_F(AuctionTest, WithoutAFloorZeroWinsAndANegativePriceDoesNot) {
    auto plan = network().defaultContainer();
    plan.inventories[0].floorPrice.reset();
    startWith(plan);
    script({single("alpha", 0.0), single("beta", -1.0)});
    EXPECT_EQ(banner().bid().adMarkup, "alpha");
    script({single("alpha", -0.5)});
    EXPECT_EQ(banner().errorText(), "No available Ad");
}

TEST_F(AuctionTest, TheFirstDirectDealDecidesAlone) {
    auto plan = network().defaultContainer();
    plan.inventories[0].platforms[1].directDeal = 1;  // beta
    plan.inventories[0].platforms[2].directDeal = 2;  // gamma: a later direct deal counts for nothing
    plan.inventories[0].passBack = "<b>pass-back</b>";
    plan.inventories[1] = plan.inventories[0];
    plan.inventories[1].id = 201;
    plan.inventories[1].passBack.reset();
    // 202 and 203: a direct deal the container gives no bidding URL still decides alone, as a
    // failed endpoint.
    for (const auto& [unit, passBack] :
         {std::pair<std::int64_t, std::optional<std::string>>{202, "<b>pass-back</b>"}, {203, std::nullopt}}) {
        auto inventory = plan.inventories[0];
        inventory.id = unit;
        inventory.passBack = passBack;
        inventory.platforms[1].directDeal = 0;
        inventory.platforms.insert(inventory.platforms.begin() + 1, {60, "unlisted", std::nullopt, 1, 0});
        plan.inventories.push_back(std::move(inventory));
    }
    startWith(plan);

    script({single("alpha", 5.0), single("beta", 0.2), single("gamma", 9.0)}, single("core", 3.0));
    EXPECT_EQ(banner().bid().adMarkup, "beta");

    // A direct deal that fails or bids below the floor leaves nothing, whatever the others bid.
    std::set<std::string> passBacks;
    for (const auto& beta : {BidAnswer::failure(503), BidAnswer::bids({}), single("beta", 0.01)}) {
        script({single("alpha", 5.0), beta, single("gamma", 9.0)}, single("core", 3.0));
        const auto passBack = banner();
        ASSERT_TRUE(passBack.result->isSuccess());
        passBacks.insert(*passBack.bid().requestId);
        EXPECT_EQ(passBack.bid().adMarkup, "<b>pass-back</b>");
        EXPECT_EQ(passBack.bid().price, 0.0F);
        EXPECT_TRUE(testing::isUpperCaseUUID(passBack.bid().id));
        EXPECT_TRUE(passBack.bid().requestId.has_value());
        EXPECT_EQ(banner(201).errorText(), "No available Ad");
    }

    script({single("alpha", 5.0), single("beta", 6.0), single("gamma", 9.0)}, single("core", 3.0));
    const auto unlisted = banner(202);
    EXPECT_EQ(unlisted.bid().adMarkup, "<b>pass-back</b>");
    passBacks.insert(*unlisted.bid().requestId);
    EXPECT_EQ(banner(203).errorText(), "No available Ad");
    // Its failure is recorded as the endpoint's bid error.
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            for (const auto& body : network().collection().receivedBodies()) {
                const auto envelope = Json::parse(body);
                for (const auto& event : envelope.value("batch", Json::array())) {
                    const auto data = event["context"].value("adData", Json::object());
                    if (event["name"] == "bidError" && data.value("dsp_id", 0) == 60 &&
                        data.value("error_code", "") == "00")
                        return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10)));
    // A pass-back leaves its sends and answers on record, and no outcome: no winner, no "04".
    std::map<std::string, std::set<std::string>> steps;
    for (const auto& event : collectedEvents(network())) {
        if (!passBacks.count(event["requestId"])) continue;
        const auto data = event["context"].value("adData", Json::object());
        steps[event["requestId"]].insert(event["name"].get<std::string>() + data.value("error_code", ""));
    }
    ASSERT_EQ(steps.size(), passBacks.size());
    for (const auto& [requestId, names] : steps) {
        EXPECT_TRUE(names.count("bidRequest")) << requestId;
        EXPECT_FALSE(names.count("bidWinner") || names.count("bidError04")) << requestId;
    }
}

TEST_F(AuctionTest, EndpointsThatCannotBeReachedBecomeBidErrors) {
    auto plan = network().defaultContainer();
    plan.platforms.push_back({50, "refusing", network().refusingURL(), 0, 0});
    plan.platforms.push_back({51, "malformed", std::string("not a url"), 0, 0});
    // Local files, one there and one not: neither is read, and nothing tells them apart.
    testing::TempDirectory folder;
    const auto existing = "file://localhost" + folder.write("there", "x").string();
    const auto missing = "file://localhost" + folder.file("not-there").string();
    plan.platforms.push_back({52, "file", existing, 0, 0});
    plan.platforms.push_back({53, "file", missing, 0, 0});
    plan.inventories[0].platforms.push_back({50, std::nullopt, std::nullopt, 0, 0});  // named by the inventory only
    plan.inventories[0].platforms.push_back({51, "malformed", std::nullopt, 0, 0});
    plan.inventories[0].platforms.push_back({52, "file", std::nullopt, 0, 0});
    plan.inventories[0].platforms.push_back({53, "file", std::nullopt, 0, 0});
    startWith(plan);
    script({single("alpha", 0.4)}, BidAnswer::garbage());
    const auto outcome = banner();
    ASSERT_TRUE(outcome.result->isSuccess()) << outcome.errorText();
    EXPECT_EQ(outcome.bid().adMarkup, "alpha");
    // The send fails for both, each recorded as its own "00" bid error; the auction goes on.
    std::map<std::int64_t, Json> errors;
    for (const auto& event : auctionEvents(*outcome.bid().requestId, 15)) {
        if (event["name"] == "bidError") errors[event["context"]["adData"]["dsp_id"]] = event["context"]["adData"];
    }
    const auto failure = [&](std::int64_t id, const char* name, const char* reason) {
        return Json{{"bid_reuqest_id", *outcome.bid().requestId},
                    {"dsp_id", id},
                    {"dsp_name", name},
                    {"error_code", "00"},
                    {"error_reason", reason},
                    {"is_header_bidding", false},
                    {"inventory_ids", Json::array()}};
    };
    // A transport failure, of a platform that the inventory gives no name.
    EXPECT_EQ(errors[50], failure(50, "unknown", "Not yet implemented: "));
    EXPECT_EQ(errors[51], failure(51, "malformed", "Not yet implemented: missingURL"));
    EXPECT_EQ(errors[52], failure(52, "file", "Not yet implemented: missingURL"));
    EXPECT_EQ(errors[53], failure(53, "file", "Not yet implemented: missingURL"));
    // The core's answer that is no bid response.
    EXPECT_EQ(errors[-1], failure(-1, "core", "Not yet implemented: "));
}

TEST_F(AuctionTest, ABidRequestThatCannotBeEncodedIsNeverPosted) {
    startWithDefaultContainer();
    script({single("alpha", 1.0)}, single("core", 1.0));
    std::string requestId;
    const auto outcome = run([&](auto completion) {
        BidRequest request = AdNetworkApiClient::shared().buildBidRequest(std::nullopt);
        request.user.keywords = std::string("\xff\xfe not text");
        requestId = request.id;
        AdNetworkApiClient::shared().requestVideoAd(SimulatedAdNetwork::videoUnit, request, AdType::video, std::nullopt,
                                                    CallbackQueue::currentMainOrAsync{}, std::move(completion));
    });
    EXPECT_EQ(outcome.errorText(), "No available Ad");
    EXPECT_EQ(bidRequestsReceived(), 0U);
    // Each endpoint's send fails as a "00" bid error, and the auction as "04".
    std::vector<std::pair<std::int64_t, std::string>> errors;
    for (const auto& event : auctionEvents(requestId, 5)) {
        if (event["name"] != "bidError") continue;
        const auto& error = event["context"]["adData"];
        errors.emplace_back(error.value("dsp_id", 0),
                            error["error_code"].get<std::string>() + " " + error["error_reason"].get<std::string>());
    }
    const std::string failed = "00 Not yet implemented: jsonEncodingFailed(The bid request cannot be encoded.)";
    EXPECT_EQ(errors, (std::vector<std::pair<std::int64_t, std::string>>{
                          {3, failed}, {4, failed}, {5, failed}, {-1, failed}, {0, "04 NO_CONTENT"}}));
}

// The auction's events reach the collection endpoint in the recorder's envelopes.
TEST_F(AuctionTest, EveryStepIsRecordedAsAnAuctionEvent) {
    auto plan = network().defaultContainer();
    plan.inventories[0].platforms[0].name.reset();       // alpha
    plan.inventories[0].platforms[1].headerBidding = 1;  // beta
    startWith(plan);
    script({single("alpha", 1.5), BidAnswer::failure(500)});
    const auto won = banner();
    ASSERT_TRUE(won.result->isSuccess());
    script({}, single("core", 0.5));
    const auto byCore = banner();
    ASSERT_TRUE(byCore.result->isSuccess());
    script({});
    const auto lost = banner();
    ASSERT_EQ(lost.errorText(), "No available Ad");

    std::vector<Json> events;
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            events = collectedEvents(network());
            return std::any_of(events.begin(), events.end(), [](const Json& e) {
                return e["name"] == "bidError" && e["context"]["adData"]["error_code"] == "04";
            });
        },
        std::chrono::seconds(10)));

    auto named = [&](const std::string& requestId, const std::string& name) {
        std::vector<Json> found;
        for (const auto& e : events) {
            if (e["requestId"] == requestId && e["name"] == name) found.push_back(e["context"]["adData"]);
        }
        return found;
    };
    const std::string wonId = *won.bid().requestId;
    EXPECT_EQ(named(wonId, "bidRequest").size(), 4U);
    const auto errors = named(wonId, "bidError");
    // beta failed with 500; the silent endpoints' empty 204 answers are no bid responses either.
    ASSERT_EQ(errors.size(), 3U);
    const auto beta = std::find_if(errors.begin(), errors.end(), [](const Json& e) { return e["dsp_id"] == 4; });
    ASSERT_NE(beta, errors.end());
    EXPECT_EQ(*beta, (Json{{"bid_reuqest_id", wonId},
                           {"dsp_id", 4},
                           {"dsp_name", "dsp-beta"},
                           {"error_code", "00"},
                           {"error_reason", "Not yet implemented: Invalid 500"},
                           {"is_header_bidding", true},
                           {"inventory_ids", Json::array()}}));
    EXPECT_EQ(named(wonId, "bidResponse").size(), 1U);
    // A winner from a platform without a name has its id only; one from the core has neither.
    const auto winner = [&](const Outcome& outcome, std::optional<std::int64_t> dspId) {
        Json expected{{"id", outcome.bid().id},       {"imp_id", outcome.bid().impressionID},
                      {"price", outcome.bid().price}, {"adm", *outcome.bid().adMarkup},
                      {"is_header_bidding", false},   {"container_id", 12},
                      {"inventory_id", 101}};
        if (dspId) expected["dsp_id"] = *dspId;
        return std::vector<Json>{expected};
    };
    EXPECT_EQ(named(wonId, "bidWinner"), winner(won, 3));
    EXPECT_EQ(named(*byCore.bid().requestId, "bidWinner"), winner(byCore, std::nullopt));
    for (const auto& e : events) {
        if (e["requestId"] == wonId) {
            EXPECT_EQ(e["writeKey"], std::string(key) + "@ios");
        }
    }

    std::vector<Json> noContent;
    for (const auto& e : events) {
        if (e["name"] == "bidError" && e["context"]["adData"]["error_code"] == "04") noContent.push_back(e);
    }
    ASSERT_EQ(noContent.size(), 1U);
    EXPECT_EQ(noContent[0]["context"]["adData"], (Json{{"bid_reuqest_id", noContent[0]["requestId"]},
                                                       {"error_code", "04"},
                                                       {"error_reason", "NO_CONTENT"},
                                                       {"is_header_bidding", false},
                                                       {"inventory_ids", Json::array()}}));
}

// An answer long enough to be read a seat at a time is recorded byte for byte as its record,
// decoded whole, writes it; its last bid competes as any other.
TEST_F(AuctionTest, ALongAnswerIsRecordedAsItsRecordWritesIt) {
    startWithDefaultContainer();
    // Two bids, a seat of 700 (long enough to be read a bid at a time itself), an empty seat, 300
    // seats of one bid and an empty seat.
    const auto bid = [](int i) {
        const std::string id = "b" + std::to_string(i);
        return BidSpec{1.1 + i / 1000.0, "<p>" + id + "</p>", "https://v.qor.test/" + id, id};
    };
    std::vector<std::vector<BidSpec>> seats(3);
    for (int i = 0; i < 2; ++i) seats[0].push_back(bid(i));
    for (int i = 2; i < 702; ++i) seats[1].push_back(bid(i));
    for (int i = 702; i < 1002; ++i) seats.push_back({bid(i)});
    seats.emplace_back();
    const auto answer = BidAnswer::bids(seats);
    script({answer});
    const auto outcome = banner();
    ASSERT_TRUE(outcome.result->isSuccess()) << outcome.errorText();
    EXPECT_EQ(outcome.bid().id, "b1001");

    const std::string text = testing::bidResponseText(answer, network().demand(0).name(), *outcome.bid().requestId,
                                                      outcome.bid().impressionID);
    ASSERT_GE(text.size(), platform::JSONDecoder::kDeferredLength);
    const auto whole = platform::JSONDecoder().decode<BidResponse>(platform::JSONSerialization::jsonObject(text));
    const std::string recorded = "\"adData\":" + platform::JSONEncoder().encodeToString(whole) + "}";
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] {
            const auto bodies = network().collection().receivedBodies();
            return std::any_of(bodies.begin(), bodies.end(),
                               [&](const std::string& body) { return body.find(recorded) != std::string::npos; });
        },
        std::chrono::seconds(10)));
}

// An endpoint that is late however it goes about it, or whose answer is too long, becomes its "00"
// bid error and the others' auction goes on: its bid never wins, though it is the highest.
TEST_F(AuctionTest, AnEndpointPastTheTimeOutOrTheLengthLimitLosesAsItsBidError) {
    // Long enough that a 4 MiB answer sent at once arrives in time on a loaded machine (under the
    // thread sanitizer beside other suites as well), short of the five seconds the trickling
    // answers would take.
    const ShortBidTimeout timeout(4.0);
    startWithDefaultContainer();
    const std::string timedOut = "Not yet implemented: ";  // every transport failure's description
    const std::string tooLong = "The answer is longer than the limit of 4194304 bytes.";
    const auto huge = BidAnswer::bid(9.0, std::string(PostBidRequest::maximumAnswerLength, 'x'));
    struct Case {
        std::string name;
        BidAnswer beta;
        std::string reason;
    };
    const std::vector<Case> cases = {
        // Both would be in after about 5 s, never idle for as long as the time-out.
        {"trickling a byte at a time", single("beta", 9.0).chunked(1, milliseconds(30)), timedOut},
        {"holding on with blanks now and then", single("beta", 9.0).chunked(40, milliseconds(600), 200), timedOut},
        {"too long, and saying so", huge, tooLong},
        {"too long, without saying so", huge.chunked(64 * 1024, milliseconds(0)), tooLong},
    };
    std::map<std::string, std::string> expectedReasons;  // by request id
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script({single("alpha", 1.0), c.beta});
        const auto outcome = banner();
        ASSERT_TRUE(outcome.done());
        ASSERT_TRUE(outcome.result->isSuccess()) << outcome.errorText();
        EXPECT_EQ(outcome.bid().adMarkup.value_or("").substr(0, 16), "alpha");  // not 4 MiB of a loser
        expectedReasons[*outcome.bid().requestId] = c.reason;
    }

    // More loads at once than connections per host: the six sent first are never answered; the
    // rest, were they sent when a connection frees up, would be answered well within a time-out.
    script({single("alpha", 1.0)});
    std::vector<BidAnswer> turns(6, single("beta", 9.0).after(std::chrono::hours(1)));
    turns.push_back(single("beta", 9.0).after(milliseconds(800)));
    network().demand(1).answerInTurn(turns);
    std::vector<std::optional<Result<Bid>>> results(10);
    for (auto& result : results) {
        AdNetworkApiClient::shared().requestBannerAd(SimulatedAdNetwork::bannerUnit, std::nullopt, AdType::banner,
                                                     AdRequest(), [&result](const Result<Bid>& r) { result = r; });
    }
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }); },
        std::chrono::seconds(10)));
    for (const auto& result : results) {
        ASSERT_TRUE(result->isSuccess());
        EXPECT_EQ(result->value().adMarkup, "alpha");
        expectedReasons[*result->value().requestId] = timedOut;
    }

    std::map<std::string, std::string> reasons;
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            for (const auto& e : collectedEvents(network())) {
                const auto& data = e["context"]["adData"];
                if (e["name"] == "bidError" && data.value("dsp_id", 0) == network().demand(1).id()) {
                    EXPECT_EQ(data["error_code"], "00");
                    reasons[e["requestId"]] = data["error_reason"];
                }
            }
            return reasons.size() >= expectedReasons.size();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(reasons, expectedReasons);
}

// An auction held open by a slow endpoint keeps back only its own events, and only under the
// threshold: its answer past the threshold goes out at once, and an auction over meanwhile has
// its events out within the wait after its last recording, both before the slow endpoint answers.
// Two auctions at once, the older kept open by a slow endpoint: their events go out in the order
// recorded, whichever auction ends first. A later answer of the older one, one bid with 600 KB of
// "customdata", brings the events to the threshold and posts them at once (the older auction's
// bid requests, the younger auction whole, then that answer) under its own "sentAt"; the slow
// answer and the older auction's winner follow later.
TEST_F(AuctionTest, OverlappingAuctionsPostInRecordingOrderAndALongAnswerAtOnce) {
    startWithDefaultContainer();
    const auto recorder = BatchRecorder::shared();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return recorder->pendingCount() + recorder->inFlightCount() == 0; },
                                       std::chrono::seconds(15)));
    const auto envelopes = [&] {
        std::vector<std::pair<Json, std::chrono::steady_clock::time_point>> all;
        for (const auto& request : network().collection().receivedRequests()) {
            auto envelope = Json::parse(request.bodyString());
            if (envelope.value("typeSDK", "") == "adnetwork") all.emplace_back(std::move(envelope), request.arrivedAt);
        }
        return all;
    };
    ASSERT_TRUE(envelopes().empty());
    const auto slowAnswer = std::chrono::seconds(8);
    auto longAnswer = single("long", 2.0).after(milliseconds(2000));
    longAnswer.customData = std::string(600000, 'c');
    script({});
    network().demand(0).answerInTurn({single("slow", 1.0).after(slowAnswer), BidAnswer::noContent()});
    network().demand(1).answerInTurn({longAnswer, BidAnswer::noContent()});
    network().demand(1).recordAnswers(true);
    network().core().answerInTurn({BidAnswer::noContent(), single("core", 0.5)});
    std::optional<Result<Bid>> older;
    AdNetworkApiClient::shared().requestBannerAd(SimulatedAdNetwork::bannerUnit, std::nullopt, AdType::banner,
                                                 AdRequest(), [&older](const Result<Bid>& r) { older = r; });
    // Every endpoint has the older auction's request before the younger's: each answers in turn.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return bidRequestsReceived() == 4; }));
    const auto younger = banner();
    ASSERT_TRUE(younger.result->isSuccess()) << younger.errorText();
    ASSERT_EQ(younger.bid().adMarkup, "core");

    ASSERT_TRUE(testing::pumpMainUntil([&] { return !envelopes().empty(); }, std::chrono::seconds(7)));
    EXPECT_FALSE(older.has_value());
    const auto [first, arrivedAt] = envelopes().front();
    const auto longAnswered = network().demand(1).takeAnswers().at(0).answered;
    EXPECT_LT(arrivedAt - longAnswered, std::chrono::seconds(4));  // at once, not after the wait
    const auto& events = first["batch"];
    ASSERT_GE(events.size(), 13U);
    const std::string olderId = events[0]["requestId"];
    const std::string youngerId = *younger.bid().requestId;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i]["name"], "bidRequest");
        EXPECT_EQ(events[i]["requestId"], olderId);
    }
    std::vector<std::string> youngerNames;
    std::vector<std::string> stamps;
    for (const auto& event : events) {
        if (event["requestId"] == youngerId) youngerNames.push_back(event["name"]);
        stamps.push_back(event["timestamp"]);
    }
    EXPECT_EQ(std::count(youngerNames.begin(), youngerNames.end(), "bidRequest"), 4);
    EXPECT_EQ(youngerNames.back(), "bidWinner");
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    const auto& last = events.back();
    EXPECT_EQ(last["name"], "bidResponse");
    EXPECT_EQ(last["requestId"], olderId);
    EXPECT_EQ(last["context"]["adData"]["customdata"].get<std::string>().size(), 600000U);
    EXPECT_EQ(first["sentAt"], last["timestamp"]);

    ASSERT_TRUE(testing::pumpMainUntil([&] { return older.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(older->isSuccess());
    ASSERT_TRUE(testing::pumpMainUntil([&] { return envelopes().size() == 2; }, std::chrono::seconds(8)));
    const auto all = envelopes();
    std::vector<std::string> later;
    for (const auto& event : all[1].first["batch"]) {
        if (event["requestId"] == olderId) later.push_back(event["name"]);
    }
    EXPECT_EQ(later, (std::vector<std::string>{"bidResponse", "bidWinner"}));
}

// The load of CrowdChild: a banner of the unit the parent serves, in a process allowed 256
// descriptors; it passes when the load completes.
TEST(CrowdChild, LoadsABannerUnderADescriptorLimit) {
    const auto key = testing::environmentVariable("QOR_CROWD_KEY");
    if (!key)
        GTEST_SKIP() << "the child process of AuctionTest.ThreeHundredOriginsTakeNoMoreDescriptorsThanTheEngineCaps";
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    testing::TestAppHome home("qor-crowd");
    platform::Bundle::main()->setInfoDictionary(appInfo());
    Session::setSharedInstance(Session::makeDefault());
    QOR::start(std::make_shared<QOR::Config>("analytics-key", *key));
    ASSERT_TRUE(testing::pumpMainUntil([] { return QOR::adNetworkContainer().has_value(); }, std::chrono::seconds(20)));
    std::optional<Result<Bid>> result;
    AdNetworkApiClient::shared().requestBannerAd(SimulatedAdNetwork::bannerUnit, std::nullopt, AdType::banner,
                                                 AdRequest(), [&result](const Result<Bid>& r) { result = r; });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
}

// A unit naming 300 endpoints, each its own origin, loaded by a process allowed 256 descriptors
// (a child; the endpoints are served from here): every endpoint is asked, and nothing in that
// process meets "Too many open files". The endpoints keep their connections open, so that later
// ones are opened only as the engine lets kept ones go.
TEST_F(AuctionTest, ThreeHundredOriginsTakeNoMoreDescriptorsThanTheEngineCaps) {
    constexpr std::size_t kServers = 20;
    constexpr std::size_t kHostsPerServer = 15;
    std::vector<std::unique_ptr<testing::LoopbackServer>> servers;
    std::string connectTo = testing::environmentVariable("QOR_CONNECT_TO").value_or("");
    auto plan = network().defaultContainer();
    std::int64_t id = 1000;
    for (std::size_t server = 0; server < kServers; ++server) {
        servers.push_back(testing::LoopbackServer::makeHTTP({.threadCount = kHostsPerServer + 1, .keepAlive = true}));
        servers.back()->route("POST", "/bid", testing::ScriptedResponse::text(204, ""));
        const std::string port = std::to_string(servers.back()->port());
        connectTo += ",:" + port + ":127.0.0.1:" + port;  // any host on this port is this server
        for (std::size_t host = 0; host < kHostsPerServer; ++host, ++id) {
            const std::string url = "http://dsp-" + std::to_string(id) + ".crowd.test:" + port + "/bid";
            plan.platforms.push_back({id, "crowd", url, 0, 0});
            plan.inventories[0].platforms.push_back({id, std::nullopt, std::nullopt, 0, 0});
        }
    }
    network().serveContainer("crowd-key", plan);
    const auto outcome = testing::runTestChild(
        "CrowdChild.*", {{"QOR_CROWD_KEY", "crowd-key"}, {"QOR_CONNECT_TO", connectTo}}, std::chrono::seconds(120));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("[       OK ] CrowdChild."), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("Too many open files"), std::string::npos) << outcome.output;
    std::set<std::string> asked;
    for (const auto& server : servers) {
        for (const auto& request : server->requests()) asked.insert(request.header("Host").value_or(""));
    }
    EXPECT_EQ(asked.size(), kServers * kHostsPerServer);
}

}  // namespace
}  // namespace qor::enginetest
