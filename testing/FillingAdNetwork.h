#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/SimulatedAdNetwork.h"

namespace qor::testing {

// The simulated ad network as an app's own test network: the container for any write key, with
// one unit of each format, and a demand endpoint that fills every load with an ad of the load's
// format (a banner, a full-screen page with its close control, a native ad with its images, a
// VAST tag URL) bidding above every floor; the core stays silent. Trackers, markup, images, the
// collection endpoint and the IP echo answer as the simulated network's do. While it lives the
// deployment variables point at it.
class FillingAdNetwork {
public:
    // One unit of the container.
    struct Unit {
        std::int64_t id = 0;
        std::string format;  // how the app loads it: "banner", "interstitial", "first view", ...
    };
    static const std::vector<Unit>& units();

    FillingAdNetwork();

    SimulatedAdNetwork& network() { return *network_; }
    // One "export NAME='value'" line per deployment variable an app needs to reach it.
    std::vector<std::string> exportLines() const;
    // What the apps sent it so far, a line per subject: loads per unit, trackers fired, analytics
    // batches and events, auction events.
    std::vector<std::string> summary() const;

private:
    std::unique_ptr<SimulatedAdNetwork> network_;
};

}  // namespace qor::testing
