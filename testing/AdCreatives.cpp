/*
 * Builds small ad creatives for the simulated network: HTML for a banner, a full-screen ad and a
 * pass-back, a native response as JSON, and a VAST document. Placeholders in double braces are
 * left as literal text. Only the native markup needs the network, which provides its image and
 * tracker URLs.
 */
#include "testing/AdCreatives.h"

#include <nlohmann/json.hpp>

#include "testing/SimulatedAdNetwork.h"

namespace qor::testing {
namespace {

// Tapping it posts the close message to the SDK's bridge, as a JSON text (the SDK ignores an
// object posted instead).
constexpr const char* kCloseControl =
    "<button id=\"close\" style=\"position:absolute;top:8px;right:8px;font:16px sans-serif\">Close</button>"
    "<script>document.getElementById(\"close\").onclick = function () {"
    " window.webkit.messageHandlers.bridge.postMessage('{\"action\":\"close_ad\"}'); };</script>";

}  // namespace

// The look is placed into the markup exactly as given. Overflow is hidden and the box is set to
// 320 by 50, so nothing draws outside the slot.
std::string bannerMarkup(const std::string& look) {
    return "<div style=\"box-sizing:border-box;width:320px;height:50px;overflow:hidden;display:flex;"
           "align-items:center;justify-content:space-between;padding:0 12px;font:13px/16px sans-serif;"
           "background:#1f4e79;color:#fff\"><span><b>" +
           look +
           "</b><br>won at {{AUCTION_PRICE}}</span>"
           "<a style=\"color:#ffd966\" href=\"https://advertiser.example/offer\" target=\"_blank\">See the "
           "offer</a></div>";
}

// position:relative anchors the absolutely positioned close button to this ad's top-right corner.
// This ad also shows the request id placeholder.
std::string fullScreenMarkup(const std::string& look) {
    return "<div style=\"position:relative;font-family:sans-serif;background:#1f4e79;color:#fff;padding:48px "
           "16px;text-align:center\">"
           "<b>" +
           look +
           "</b><br>won at {{AUCTION_PRICE}}<br><small>request {{REQUEST_ID}}</small>"
           "<br><a style=\"color:#ffd966\" href=\"https://advertiser.example/offer\" target=\"_blank\">See the "
           "offer</a>" +
           kCloseControl + "</div>";
}

// This creative has no look and no price placeholder, only the fixed text and the close control.
std::string passBackMarkup() {
    return "<div style=\"position:relative;font-family:sans-serif;background:#555;color:#fff;padding:48px 16px;"
           "text-align:center\"><b>The app's own promotion</b><br>shown when no bid reaches the floor" +
           std::string(kCloseControl) + "</div>";
}

// The asset ids are 3 for the title, 2 for the main image, 1 for the icon, and 4 and 5 for the
// data. "len" is the title's byte count; for example, "Coffee, delivered" gives 17. Both tracker
// URLs carry the request id placeholder.
std::string nativeMarkup(SimulatedAdNetwork& network, const std::string& path, const std::string& title) {
    const nlohmann::json markup = {
        {"ver", "1.2"},
        {"assets",
         {{{"id", 3}, {"title", {{"text", title}, {"len", title.size()}}}},
          {{"id", 2}, {"img", {{"url", network.imageURL(path + "/main.png")}, {"w", 300}, {"h", 250}}}},
          {{"id", 1}, {"img", {{"url", network.imageURL(path + "/icon.png")}, {"w", 64}, {"h", 64}}}},
          {{"id", 4}, {"data", {{"value", "Fresh beans, roasted this week."}}}},
          {{"id", 5}, {"data", {{"value", "Order now"}}}}}},
        {"link",
         {{"url", "https://advertiser.example/coffee"},
          {"clicktrackers", {network.trackerURL("/native/clicked") + "?rid={{REQUEST_ID}}"}}}},
        {"eventtrackers",
         {{{"event", 1}, {"method", 1}, {"url", network.trackerURL("/native/rendered") + "?rid={{REQUEST_ID}}"}}}},
    };
    // dump gives compact, single-line JSON text.
    return markup.dump();
}

// The title is placed into the document exactly as given.
std::string vastDocument(const std::string& title) {
    return R"(<VAST version="4.0"><Ad id="example"><InLine><AdTitle>)" + title + "</AdTitle></InLine></Ad></VAST>";
}

}  // namespace qor::testing
