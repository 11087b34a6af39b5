#include "AdNetwork/Auction/EndpointList.h"

#include "Core/SDKLog.h"

namespace qor {

namespace {

constexpr std::int64_t coreEndpointID = -1;

std::optional<std::string> biddingURL(const Container& container, std::int64_t dspID) {
    if (!container.platforms) return std::nullopt;
    for (const DemandSidePlatform& dsp : *container.platforms) {
        if (dsp.id == dspID) return dsp.url;
    }
    return std::nullopt;
}

}  // namespace

std::vector<DemandSidePlatform> resolveDemandSidePlatforms(const Container& container, const Inventory& inventory) {
    std::vector<DemandSidePlatform> resolved;
    if (!inventory.platforms) return resolved;
    resolved.reserve(inventory.platforms->size());
    for (DemandSidePlatform dsp : *inventory.platforms) {
        dsp.url = biddingURL(container, dsp.id);
        resolved.push_back(std::move(dsp));
    }
    return resolved;
}

std::vector<Endpoint> endpointsForDemandSidePlatforms(const Container& container,
                                                      const std::vector<DemandSidePlatform>& resolvedDsps) {
    std::vector<Endpoint> endpoints;
    endpoints.reserve(resolvedDsps.size() + 1);
    for (const DemandSidePlatform& dsp : resolvedDsps) {
        const bool directDeal = dsp.directDeal.value_or(0) > 0;
        // Without a bidding URL there is nowhere to post; the other endpoints are still asked.
        // A direct deal stays, with no URL, so that it fails as its own endpoint and still
        // decides the auction alone: its absence must not hand the ad to the open bidders.
        if (!dsp.url && !directDeal) {
            sdkLog("Demand platform ", dsp.id, " has no bidding URL in the container; it is not asked");
            continue;
        }
        if (!dsp.url) {
            sdkLog("Direct deal ", dsp.id, " has no bidding URL in the container; it fails unasked");
        }
        endpoints.push_back(Endpoint{
            dsp.id,
            dsp.name.value_or("unknown"),
            dsp.url.value_or(""),
            "dsp",
            directDeal,
            dsp.headerBidding.value_or(0) > 0,
        });
    }
    endpoints.push_back(Endpoint{coreEndpointID, "core", container.core.url, "core", false, false});
    return endpoints;
}

std::vector<Endpoint> endpointsForInventory(const Container& container, const Inventory& inventory) {
    return endpointsForDemandSidePlatforms(container, resolveDemandSidePlatforms(container, inventory));
}

}  // namespace qor
