#include "Platform/Net/Redirects.h"

#include <cstdio>
#include <string_view>

#include "Platform/Net/Transfer.h"
#include "Platform/Net/URLSessionTask.h"
#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {

namespace {

constexpr long kMaximumRedirects = 16;

// Scheme, host and port, the port spelled out: credentials are sent to the first origin only.
std::string credentialOrigin(const URL& url) {
    const std::string scheme = lowercasedASCII(url.scheme().value_or(""));
    const int port = url.port().value_or(scheme == "https" ? 443 : 80);
    return scheme + "://" + lowercasedASCII(url.host().value_or("")) + ":" + std::to_string(port);
}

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

// The request's headers to its first origin; elsewhere, the same less the credentials.
void prepareHeaders(Transfer& transfer, const URL& first, const URL& next) {
    const bool sameOrigin = credentialOrigin(next) == credentialOrigin(first);
    if (!sameOrigin && !transfer.headersForOtherOrigins) {
        for (const curl_slist* line = transfer.headers; line; line = line->next) {
            if (!isCredential(line->data))
                transfer.headersForOtherOrigins = curl_slist_append(transfer.headersForOtherOrigins, line->data);
        }
    }
    curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER,
                     sameOrigin ? transfer.headers : transfer.headersForOtherOrigins);
}

}  // namespace

bool leadsOn(const Transfer& transfer) {
    const long status = statusOf(transfer);
    return status >= 300 && status < 400 && !headerValue(transfer.responseHeaders, "Location").value_or("").empty();
}

std::optional<std::string> redirectTarget(const Transfer& transfer) {
    // libcurl tells where an answer leads only once it is over.
    char* target = nullptr;
    if (transfer.responseStarted || !leadsOn(transfer) ||
        curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) {
        return std::nullopt;
    }
    return std::string(target);
}

std::optional<URLError> prepareRedirect(Transfer& transfer, const std::string& target) {
    const URL& first = *transfer.task->originalRequest().url();
    if (++transfer.redirectsFollowed > kMaximumRedirects) {
        return URLError(URLError::Code::httpTooManyRedirects,
                        "Maximum (" + std::to_string(kMaximumRedirects) + ") redirects followed", first);
    }
    const auto next = URL::make(target);
    const bool leavesTLS = equalsIgnoringASCIICase(first.scheme().value_or(""), "https") &&
                           !equalsIgnoringASCIICase(next ? next->scheme().value_or("") : "", "https");
    if (!next || !isWebURL(*next) || !namesAHost(*next) || leavesTLS) {
        transfer.redirectRefused = true;
        return transfer.outcome(CURLE_UNSUPPORTED_PROTOCOL);
    }
    prepareMethod(transfer, statusOf(transfer));
    prepareHeaders(transfer, first, *next);
    transfer.setUpHop(*next);
    return std::nullopt;
}

bool followedRedirect(const Transfer& transfer) { return transfer.redirectsFollowed > 0; }

bool refusedRedirectScheme(const Transfer& transfer, CURLcode result) {
    return result == CURLE_UNSUPPORTED_PROTOCOL && followedRedirect(transfer);
}

}  // namespace qor::platform::net
