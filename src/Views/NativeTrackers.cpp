/*
 * Helpers for native ad trackers: they substitute the request id placeholder, fire tracker URLs
 * and pick where a click leads. fireTracker touches the AdController singleton first. It then
 * sends the URL through the shared API client and reports the outcome under the tracker's kind.
 */
#include "Views/NativeTrackers.h"

#include "AdNetwork/AdController.h"
#include "AdNetwork/Auction/AdNetworkApiClient.h"
#include "Platform/Support/ASCIIText.h"
#include "Platform/UIKit/UIApplication.h"

namespace qor {

namespace {

constexpr std::string_view requestIdPlaceholder = "{{REQUEST_ID}}";

// Gives the parsed URL with its text only when the text parses, an application exists and that
// application can open the URL.
std::optional<std::pair<platform::URL, std::string>> openable(const std::string& text) {
    auto url = platform::URL::make(text);
    const auto application = platform::UIApplication::shared();
    if (!url || !application || !application->canOpenURL(*url)) return std::nullopt;
    return std::pair{std::move(*url), text};
}

}  // namespace

// For example, "?rid={{REQUEST_ID}}" with "abc" becomes "?rid=abc". Without a request id, the text
// is returned with the placeholder still in it.
std::string replacingRequestId(std::string text, const std::optional<std::string>& requestId) {
    if (!requestId) return text;
    return platform::replacingOccurrences(std::move(text), requestIdPlaceholder, *requestId);
}

void fireTracker(const std::string& url, const std::optional<std::string>& requestId, AdTrackerType kind) {
    AdController::sharedInstance();  // the start-up guard
    AdNetworkApiClient::shared().fireTracker(replacingRequestId(url, requestId), [kind](const auto& result) {
        AdNetworkApiClient::trackerCompletion(kind, result);
    });
}

void fireClickTracker(const Link& link, const std::optional<std::string>& requestId) {
    // Only the first click tracker is fired, and nothing is fired without a request id.
    if (!link.clickTrackers || link.clickTrackers->empty() || !requestId) return;
    fireTracker(link.clickTrackers->front(), requestId, AdTrackerType::clicked);
}

std::optional<std::pair<platform::URL, std::string>> clickDestination(const Link& link) {
    // The fallback URL is tried only when the primary URL cannot be opened, and its result is
    // returned as it is.
    if (auto target = openable(link.url)) return target;
    if (link.fallbackURL) return openable(*link.fallbackURL);
    return std::nullopt;
}

}  // namespace qor
