#pragma once

// How a transfer follows the redirects of its answers: libcurl never follows one itself, the
// engine does, hop by hop on the same handle, so that every hop is ranked (and a proxied hop's host
// looked up) before it starts. While an answer comes in, `leadsOn` says whether its body is
// nobody's; once it is over, `redirectTarget` gives its Location, and `prepareRedirect` reads it
// against the hop's URL (HopURL.h) and sets the handle up for that hop, or gives the error the load
// ends with. The rules are those libcurl's own following has: the same targets, at most 16 hops,
// POST becomes GET on 301, 302 and 303 and every method but HEAD on 303, otherwise the method and
// body go again (a file from its start), credentials (the request's fields and a user in the
// URL) stay with the first origin, and a load begun over TLS is never led off it.

#include <curl/curl.h>

#include <optional>
#include <string>

#include "Platform/Foundation/URLError.h"

namespace qor::platform::net {

struct Transfer;

// Whether the answer coming in leads on: a 3xx with a Location. An empty one leads nowhere, and the
// answer is the load's last, body and all.
bool leadsOn(const Transfer& transfer);
// The Location of the answer just over, when it leads on.
std::optional<std::string> redirectTarget(const Transfer& transfer);
// Sets the transfer's handle up for its next hop, where `location` leads; or the error the load
// ends with, when the hop may not be taken.
std::optional<URLError> prepareRedirect(Transfer& transfer, const std::string& location);
// Whether the transfer has followed a redirect: a refusal is then the redirect's.
bool followedRedirect(const Transfer& transfer);
// Every request starts with a web URL, so a scheme refused once a redirect was followed is the
// redirect's; before one, the answer had no status line.
bool refusedRedirectScheme(const Transfer& transfer, CURLcode result);

}  // namespace qor::platform::net
