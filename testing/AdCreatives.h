#pragma once

#include <string>

namespace qor::testing {

class SimulatedAdNetwork;

// Small self-contained ads for the simulated network to serve, readable in a browser once the
// servers are gone. "{{AUCTION_PRICE}}" and "{{REQUEST_ID}}" are left for the SDK to fill in.

// A banner that fills its 320x50 slot and no more: two lines on the left, the link on the right,
// all inside the box it declares.
std::string bannerMarkup(const std::string& look);
// A full-screen ad: the look, the price, the request and the link, with a close control whose tap
// posts the close message to the SDK's bridge as a JSON text.
std::string fullScreenMarkup(const std::string& look);
// A unit's pass-back: the app's own promotion, full-screen, with the same close control.
std::string passBackMarkup();
// A native ad's markup (a native response) with this title: its two images served by the network
// under `path`, its click and impression trackers on the network's tracker server, named as the
// SDK's console names them ("/native/clicked", "/native/rendered").
std::string nativeMarkup(SimulatedAdNetwork& network, const std::string& path, const std::string& title);
// A VAST document of one inline ad with this title.
std::string vastDocument(const std::string& title);

}  // namespace qor::testing
