#include "Platform/Net/Redirects.h"

#include <cstdio>
#include <string_view>

#include "Platform/Net/Transfer.h"
#include "Platform/Net/URLSessionTask.h"
#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {

namespace {

constexpr long kMaximumRedirects = 16;

bool isCredential(std::string_view line) {
    const auto end = line.find_first_of(":;");
    const std::string_view name = line.substr(0, end);
    return equalsIgnoringASCIICase(name, "Authorization") || equalsIgnoringASCIICase(name, "Cookie");
}

long statusOf(const Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// POST becomes GET on 301 and 302, every method but HEAD on 303; otherwise the body goes again.
void prepareMethod(Transfer& transfer, long status) {
    const std::string& method = transfer.method;
    if (((status == 301 || status == 302) && method == "POST") ||
        (status == 303 && method != "GET" && method != "HEAD")) {
        transfer.method = "GET";
        curl_easy_setopt(transfer.easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(transfer.easy, CURLOPT_CUSTOMREQUEST, nullptr);
    } else if (transfer.file) {
        std::rewind(transfer.file);
    }
}

// The request's headers to its first origin; elsewhere, the same less the credentials, and less a
// user and password the next URL carries, as libcurl's own following sends them nowhere else.
void prepareHeaders(Transfer& transfer, HopURL& next) {
    const bool sameOrigin = next.origin() == transfer.firstOrigin;
    if (!sameOrigin) next.dropUserInfo();
    if (!sameOrigin && !transfer.headersForOtherOrigins) {
        for (const curl_slist* line = transfer.headers; line; line = line->next) {
            if (!isCredential(line->data))
                transfer.headersForOtherOrigins = curl_slist_append(transfer.headersForOtherOrigins, line->data);
        }
    }
    curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER,
                     sameOrigin ? transfer.headers : transfer.headersForOtherOrigins);
}

// The answer's Location as libcurl takes it: the first that is not empty.
std::optional<std::string> locationOf(const HTTPHeaderFields& fields) {
    for (const auto& [name, value] : fields) {
        if (headerNamesEqual(name, "Location") && !value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

bool leadsOn(const Transfer& transfer) {
    const long status = statusOf(transfer);
    return status >= 300 && status < 400 && locationOf(transfer.responseHeaders);
}

std::optional<std::string> redirectTarget(const Transfer& transfer) {
    // Where an answer leads is known once it is over: its body was nobody's.
    if (transfer.responseStarted || !leadsOn(transfer)) return std::nullopt;
    return locationOf(transfer.responseHeaders);
}

std::optional<URLError> prepareRedirect(Transfer& transfer, const std::string& location) {
    if (++transfer.redirectsFollowed > kMaximumRedirects) {
        return URLError(URLError::Code::httpTooManyRedirects,
                        "Maximum (" + std::to_string(kMaximumRedirects) + ") redirects followed",
                        transfer.task->originalRequest().url());
    }
    // Read once, here: what is judged below is what libcurl is handed. A Location without a host
    // (or of another scheme) is refused before anything is looked up.
    auto next = transfer.hop.url->follow(location);
    const bool leavesTLS = transfer.firstOrigin.starts_with("https:") && !(next && next->isSecure());
    if (!next || leavesTLS) {
        transfer.hop.refused = true;
        return transfer.outcome(CURLE_UNSUPPORTED_PROTOCOL);
    }
    prepareMethod(transfer, statusOf(transfer));
    prepareHeaders(transfer, *next);
    transfer.setUpHop(std::move(*next));
    return std::nullopt;
}

bool followedRedirect(const Transfer& transfer) { return transfer.redirectsFollowed > 0; }

bool refusedRedirectScheme(const Transfer& transfer, CURLcode result) {
    return result == CURLE_UNSUPPORTED_PROTOCOL && followedRedirect(transfer);
}

}  // namespace qor::platform::net
