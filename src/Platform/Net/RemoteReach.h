#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"

struct sockaddr;

namespace qor::platform::net {

// How far into the device's own surroundings an address reaches, from the open internet to the
// device itself. Ordered: a later case is more private. `forbidden` is an address no request may
// reach at all (multicast, reserved, the broadcast address): no bound admits it.
enum class AddressReach { publicNetwork, localNetwork, loopback, forbidden };

// The reach of a numeric IPv4 or IPv6 address; nothing for any other text. An IPv6 address that
// embeds an IPv4 address a translator or relay reaches (IPv4-mapped or -compatible, NAT64, 6to4)
// ranks as that IPv4 address.
std::optional<AddressReach> reachOf(std::string_view numericAddress);
// The reach of a socket address; nothing for a family other than IPv4 and IPv6.
std::optional<AddressReach> reachOf(const sockaddr& address);
// The reach of a URL's host that is known without a lookup: an address literal ranks as that
// address, `localhost` and the names under `.localhost` as loopback; nothing for any other name.
std::optional<AddressReach> reachOfHostWithoutLookup(std::string_view host);
// The reach of a URL's host as a proxy would meet it: as above, or for any other name the most
// private of the addresses it resolves to here, and nothing (an unknown reach) when it resolves
// to none. Looks the name up, which may take seconds: never on a transfer engine's I/O thread.
std::optional<AddressReach> reachOfHost(std::string_view host);
// A host's numeric addresses as looked up here (none for a name known without a lookup, or one
// that does not resolve) and its reach as reachOfHost gives it.
struct ResolvedHost {
    std::vector<std::string> addresses;
    std::optional<AddressReach> reach;
};
ResolvedHost resolveHost(std::string_view host);

// How far the ad network's own server is from the device: the reach of the address its container
// was last downloaded from, and the bound of every URL remote data names. Public until a
// container was downloaded.
AddressReach adNetworkReach();
void setAdNetworkReach(AddressReach reach);

// A test seam: a function that may declare a numeric address public, so that a test on loopback
// can play a server on the open internet. Without one (always, outside the tests, which install
// one through testing/) ranking costs one load of a null pointer more. Not exported.
using PublicAddressDeclaration = bool (*)(std::string_view numericAddress);
// Installs the declaration (nullptr: none) and returns the one it replaces.
PublicAddressDeclaration setPublicAddressDeclaration(PublicAddressDeclaration declaration);

// A test seam standing in for the device's resolver: the numeric addresses a name resolves to
// (none: it does not resolve), or nothing to let the device answer. Not exported.
using HostLookup = std::optional<std::vector<std::string>> (*)(std::string_view host);
// Installs the lookup (nullptr: none) and returns the one it replaces.
HostLookup setHostLookup(HostLookup lookup);

// The only schemes a transfer takes: nothing a remote party names reaches a local file.
bool isWebURL(const URL& url);
// Whether a URL names a host. A web URL that names none ("http:///page", "http://:80/",
// "http:/page") leads nowhere: there is nothing to look up or connect to, through a proxy or not.
bool namesAHost(const URL& url);

// Where one request may lead, from its first hop through every redirect. The first request sent
// sets the bounds: the reach of the address it was sent to, and whether it was sent over TLS.
// Later hops may not reach further into the device's surroundings, and nothing follows plain
// HTTP once TLS was used. A request whose URL remote data named is bounded from its first hop on.
class RedirectGuard {
public:
    // The first hop goes where the URL says.
    RedirectGuard() = default;
    // The first hop reaches no address more private than `firstHop`.
    explicit RedirectGuard(AddressReach firstHop) : firstHop_(firstHop), bounded_(true) {}

    // A new connection of this request is about to be opened to an address of this reach.
    bool mayConnect(std::optional<AddressReach> reach) const;
    // A request (the first or a redirect's) is about to be sent over a connection to an address of
    // this reach, with TLS or without. The first one sets the bounds.
    bool maySend(std::optional<AddressReach> reach, bool secure);

private:
    AddressReach firstHop_ = AddressReach::loopback;
    bool bounded_ = false;
    std::optional<AddressReach> begun_;
    bool secure_ = false;
};

}  // namespace qor::platform::net
