#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AdNetwork/Auction/AdNetworkApiClient.h"
#include "AdNetwork/Auction/Endpoint.h"
#include "AdNetwork/Container.h"
#include "Models/OpenRTB/BidResponse.h"

namespace qor {

// What the auction reads of one ad request's answers: each endpoint's last bid, by endpoint id.
// Shared by every send of the request and its auction; the sends' completions may run on any
// queue, so it is guarded. The auction takes the bids out instead of copying them.
class ResponseTable {
public:
    // Keeps the answer's last bid (of its last seat that has one); an answer without one leaves
    // nothing.
    void store(std::int64_t endpointID, std::optional<Bid> lastBid);
    std::optional<Bid> take(std::int64_t endpointID);

private:
    std::mutex mutex_;
    std::map<std::int64_t, Bid> lastBids_;
};

// Calls the completion, when there is one, with the SDK's core error of `message`.
void failBid(const AdNetworkApiClient::BidCompletion& completion, std::string message);

// The auction of one ad request, on the main thread once every endpoint has answered: picks the
// winner among the endpoints' last bids (taken out of `responses`) that meet the inventory's
// floor, the highest price first (a direct deal decides alone), records it as the bid winner and
// calls the completion once; without one, the inventory's pass-back (no auction event) or the
// "no content" bid error and the failure noAdMessage.
void runAuction(const std::vector<Endpoint>& endpoints, ResponseTable& responses, const Inventory& inventory,
                const std::vector<DemandSidePlatform>& dsps, const Container& container, std::int64_t adUnitID,
                const std::string& requestId, const std::string& anonymousId,
                const AdNetworkApiClient::BidCompletion& completion);

}  // namespace qor
