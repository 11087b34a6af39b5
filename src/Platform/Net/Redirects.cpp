#include "Platform/Net/Redirects.h"

#include <utility>

#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {

namespace {

// The answer's Location as libcurl takes it: the first that is not empty.
const std::string* locationOf(const HTTPHeaderFields& fields) {
    for (const auto& [name, value] : fields) {
        if (headerNamesEqual(name, "Location") && !value.empty()) return &value;
    }
    return nullptr;
}

bool isRedirectStatus(long status) { return status >= 300 && status < 400; }

}  // namespace

std::optional<std::string> redirectTarget(long status, const HTTPHeaderFields& fields) {
    const std::string* location = isRedirectStatus(status) ? locationOf(fields) : nullptr;
    if (!location) return std::nullopt;
    return *location;
}

bool leadsOn(long status, const HTTPHeaderFields& fields) {
    return isRedirectStatus(status) && locationOf(fields) != nullptr;
}

URLError tooManyRedirects(const std::optional<URL>& requested) {
    return URLError(URLError::Code::httpTooManyRedirects,
                    "Maximum (" + std::to_string(kMaximumRedirects) + ") redirects followed", requested);
}

std::optional<RedirectHop> redirectHop(const HopURL& from, std::string_view firstOrigin, const std::string& location) {
    // Read once, here: what is judged below is what libcurl is handed. A Location without a host
    // (or of another scheme) is refused before anything is looked up.
    auto next = from.follow(location);
    if (!next || (firstOrigin.starts_with("https:") && !next->isSecure())) return std::nullopt;
    const bool toFirstOrigin = next->origin() == firstOrigin;
    if (!toFirstOrigin) next->dropUserInfo();
    return RedirectHop{std::move(*next), toFirstOrigin};
}

// POST becomes GET on 301 and 302, every method but HEAD on 303; otherwise the body goes again.
bool becomesGET(long status, std::string_view method) {
    return ((status == 301 || status == 302) && method == "POST") ||
           (status == 303 && method != "GET" && method != "HEAD");
}

bool goesToOtherOrigins(std::string_view line) {
    const std::string_view name = line.substr(0, line.find_first_of(":;"));
    return !equalsIgnoringASCIICase(name, "Authorization") && !equalsIgnoringASCIICase(name, "Cookie");
}

bool refusedRedirectScheme(CURLcode result, long redirectsFollowed) {
    return result == CURLE_UNSUPPORTED_PROTOCOL && redirectsFollowed > 0;
}

}  // namespace qor::platform::net
