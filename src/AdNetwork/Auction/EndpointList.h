#pragma once

#include <vector>

#include "AdNetwork/Auction/Endpoint.h"
#include "AdNetwork/Container.h"
#include "AdNetwork/DemandSidePlatform.h"
#include "AdNetwork/Inventory.h"

namespace qor {

// The inventory's demand-side platforms (dsps) in its order, each a copy whose `url` is the
// "bidding_url" of the first container dsp with the same id (absent when there is none); every
// other field is the inventory's own. An inventory without "dsps" gives an empty list.
std::vector<DemandSidePlatform> resolveDemandSidePlatforms(const Container& container, const Inventory& inventory);

// The endpoints of one auction: one "dsp" endpoint per resolved dsp, in order (named
// "unknown" when the dsp has no name; flags true when above 0), then the core ad server
// last (id -1, "core"), so the list always ends with the core endpoint and is never empty. A
// dsp without a bidding URL is left out with a debug line, unless it is a direct deal: that
// one stays with an empty URL, fails when sent (no request goes out) and still decides alone.
std::vector<Endpoint> endpointsForDemandSidePlatforms(const Container& container,
                                                      const std::vector<DemandSidePlatform>& resolvedDsps);

// Both steps at once.
std::vector<Endpoint> endpointsForInventory(const Container& container, const Inventory& inventory);

}  // namespace qor
