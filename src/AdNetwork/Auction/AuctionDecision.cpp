/*
 * Decides one ad request's auction from the bids its endpoints returned. Each send stores its
 * endpoint's last bid in a ResponseTable under that table's mutex. runAuction then takes the bids
 * out through candidates, drops those below the inventory's floor, orders them by price and
 * reports the first as the winner, both as a recorded event and through the completion. Without a
 * winner it hands over the inventory's pass-back bid, or else records a "no content" bid error and
 * fails the completion. Because taking removes a bid, the bids must be stored before the auction
 * runs, and a second auction over the same table finds none.
 */
#include "AdNetwork/Auction/AuctionDecision.h"

#include <algorithm>
#include <utility>

#include "AdNetwork/Container/InventoryReaders.h"
#include "AdNetwork/Events/BatchRecorder.h"

namespace qor {
namespace {

// The bids that compete: each endpoint's last bid, in endpoint-list order. When an endpoint is
// a direct deal, the first such endpoint decides alone.
std::vector<std::pair<std::int64_t, Bid>> candidates(const std::vector<Endpoint>& endpoints, ResponseTable& responses) {
    std::vector<std::pair<std::int64_t, Bid>> result;
    auto addLastBid = [&](std::int64_t endpointID) {
        // An endpoint listed twice has been taken already.
        if (auto bid = responses.take(endpointID)) result.emplace_back(endpointID, std::move(*bid));
    };
    const auto directDeal =
        std::find_if(endpoints.begin(), endpoints.end(), [](const Endpoint& e) { return e.directDeal; });
    if (directDeal != endpoints.end()) {
        // Only the direct deal's bid is considered; when it has none the list stays empty, so the
        // open bidders are never asked to fill in and the auction falls through to pass-back or
        // the error.
        addLastBid(directDeal->id);
        return result;
    }
    for (const auto& endpoint : endpoints) addLastBid(endpoint.id);
    return result;
}

QORSDKError coreError(std::string message) {
    return QORSDKError::generalError{QORSDKError::GeneralErrorReason::coreError{std::move(message)}};
}

}  // namespace

// A null completion is skipped silently; otherwise the message reaches it wrapped as the SDK's
// core error.
void failBid(const AdNetworkApiClient::BidCompletion& completion, std::string message) {
    if (completion) completion(Result<Bid>::failure(coreError(std::move(message))));
}

void ResponseTable::store(std::int64_t endpointID, std::optional<Bid> lastBid) {
    std::lock_guard lock(mutex_);
    // A later answer without a bid erases an earlier stored bid for the same endpoint instead of
    // leaving it in place.
    if (lastBid) {
        lastBids_.insert_or_assign(endpointID, std::move(*lastBid));
    } else {
        lastBids_.erase(endpointID);
    }
}

// Moves the bid out and erases its entry, so a second take of the same id returns nothing.
std::optional<Bid> ResponseTable::take(std::int64_t endpointID) {
    std::lock_guard lock(mutex_);
    const auto found = lastBids_.find(endpointID);
    if (found == lastBids_.end()) return std::nullopt;
    std::optional<Bid> bid = std::move(found->second);
    lastBids_.erase(found);
    return bid;
}

void runAuction(const std::vector<Endpoint>& endpoints, ResponseTable& responses, const Inventory& inventory,
                const std::vector<DemandSidePlatform>& dsps, const Container& container, std::int64_t adUnitID,
                const std::string& requestId, const std::string& anonymousId,
                const AdNetworkApiClient::BidCompletion& completion) {
    const std::string writeKey = container.configurationID.value_or("");
    auto list = candidates(endpoints, responses);
    // The floor is applied before sorting, so a high bid below the floor can never win.
    std::erase_if(list, [&](const auto& entry) { return !meetsFloor(inventory, entry.second.price); });
    // Ties keep endpoint-list order because the sort is stable. Example: A 2.0, B 3.0, C 3.0 sorts
    // to B, C, A, so B wins.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second.price > b.second.price; });

    if (!list.empty()) {
        auto& [endpointID, bid] = list.front();
        AdData::BidWinner winner;
        winner.id = bid.id;
        winner.impressionId = bid.impressionID;
        winner.price = bid.price;
        winner.adMarkup = bid.adMarkup;
        // When no dsp has the winning endpoint's id, dspId and dspName are left unset.
        const auto dsp = std::find_if(dsps.begin(), dsps.end(),
                                      [id = endpointID](const DemandSidePlatform& d) { return d.id == id; });
        if (dsp != dsps.end()) {
            winner.dspId = dsp->id;
            winner.dspName = dsp->name;
        }
        winner.isHeaderBidding = false;
        winner.containerId = container.id;
        winner.inventoryId = adUnitID;
        BatchRecorder::shared()->addBatch(BatchType::bidWinner, writeKey, requestId, AdData(std::move(winner)),
                                          anonymousId);
        // The request id is put on the bid only after the event is recorded, and only on the bid
        // handed to the completion.
        bid.requestId = requestId;
        if (completion) completion(Result<Bid>::success(std::move(bid)));
        return;
    }
    // This is reached only when no bid survived the floor.
    if (auto passBack = passBackBid(inventory.metadata, requestId)) {
        // Handed over without an auction event.
        if (completion) completion(Result<Bid>::success(std::move(*passBack)));
        return;
    }
    AdData::BidError error;
    error.bidRequestId = requestId;
    error.errorCode = "04";
    error.errorReason = "NO_CONTENT";
    error.isHeaderBidding = false;
    // The error event names no inventory ids.
    error.inventoryIds = {};
    BatchRecorder::shared()->addBatch(BatchType::bidError, writeKey, requestId, AdData(error), anonymousId);
    failBid(completion, AdNetworkApiClient::noAdMessage);
}

}  // namespace qor
