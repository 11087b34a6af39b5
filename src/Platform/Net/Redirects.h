#pragma once

// The rules a transfer follows the redirects of its answers by: libcurl never follows one itself,
// the engine does, hop by hop on the same handle, so that every hop is ranked (and a proxied hop's
// host looked up) before it starts; the transfer builds each next hop by these rules
// (Transfer::followTo). They are those libcurl's own following has: the same targets, at most 16
// hops, POST becomes GET on 301, 302 and 303 and every method but HEAD on 303, otherwise the
// method and body go again (a file from its start), credentials (the request's fields and a user
// in the URL) stay with the first origin, and a load begun over TLS is never led off it. Each is a
// function of the values it names, and nothing else.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/HTTPHeaders.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/Net/HopURL.h"

namespace qor::platform::net {

constexpr long kMaximumRedirects = 16;

// The Location of an answer with this status and these fields when it leads on: a 3xx with a
// Location. An empty one leads nowhere, and the answer is the load's last, body and all.
std::optional<std::string> redirectTarget(long status, const HTTPHeaderFields& fields);
bool leadsOn(long status, const HTTPHeaderFields& fields);
// How a load led on more than kMaximumRedirects times ends.
URLError tooManyRedirects(const std::optional<URL>& requested);

// Where a redirect leads: its URL, without the user and password it carries when it leaves the
// request's first origin, and whether it goes back to that origin, where the request's credentials
// go.
struct RedirectHop {
    HopURL url;
    bool toFirstOrigin = false;
};
// Where `location` leads from the hop `from` of a load whose first hop had `firstOrigin`; nothing
// when it may not be taken: not an http or https URL with a host, or off TLS where the load began
// on it.
std::optional<RedirectHop> redirectHop(const HopURL& from, std::string_view firstOrigin, const std::string& location);
// Whether the next hop goes as a GET without a body, rather than with the method and body again.
bool becomesGET(long status, std::string_view method);
// Whether a line of the request's header fields goes to origins other than the first: all but
// the credentials.
bool goesToOtherOrigins(std::string_view line);

// Every request starts with a web URL, so a scheme refused once a redirect was followed is the
// redirect's; before one, the answer had no status line.
bool refusedRedirectScheme(CURLcode result, long redirectsFollowed);

}  // namespace qor::platform::net
