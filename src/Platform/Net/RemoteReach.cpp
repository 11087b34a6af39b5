#include "Platform/Net/RemoteReach.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {
namespace {

using IPv4 = std::array<std::uint8_t, 4>;
using IPv6 = std::array<std::uint8_t, 16>;

constinit std::atomic<PublicAddressDeclaration> publicAddressDeclaration{nullptr};
constinit std::atomic<AddressReach> adNetwork{AddressReach::publicNetwork};
constinit std::atomic<HostLookup> hostLookup{nullptr};

AddressReach reachOfIPv4(const IPv4& a) {
    // 0.0.0.0/8 reaches this host on Linux as 127.0.0.0/8 does.
    if (a[0] == 127 || a[0] == 0) return AddressReach::loopback;
    // Multicast (224/4), reserved (240/4) and the broadcast address: no server is there.
    if (a[0] >= 224) return AddressReach::forbidden;
    const bool privateRange = a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
    const bool sharedRange = a[0] == 100 && (a[1] & 0xC0) == 64;  // carrier-grade NAT
    const bool linkLocal = a[0] == 169 && a[1] == 254;
    // Benchmarking (198.18/15) and protocol assignments (192.0.0/24): never the open internet.
    const bool special = (a[0] == 198 && (a[1] & 0xFE) == 18) || (a[0] == 192 && a[1] == 0 && a[2] == 0);
    return privateRange || sharedRange || linkLocal || special ? AddressReach::localNetwork
                                                               : AddressReach::publicNetwork;
}

bool allZero(const IPv6& a, std::size_t from, std::size_t to) {
    return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0; });
}

IPv4 embedded(const IPv6& a, std::size_t first) { return {a[first], a[first + 1], a[first + 2], a[first + 3]}; }

// The local-use NAT64 prefix 64:ff9b:1::/48 is divided as each network chooses, so where the
// IPv4 address sits is not known for sure: a /96 reading when the bits between are zero, else the
// most private of the /48, /56 and /64 readings, and never less than the local network.
AddressReach reachOfLocalNAT64(const IPv6& a) {
    if (allZero(a, 6, 12)) return reachOfIPv4(embedded(a, 12));
    AddressReach reach = AddressReach::localNetwork;
    for (const IPv4& v4 : {IPv4{a[6], a[7], a[9], a[10]}, IPv4{a[7], a[9], a[10], a[11]}, embedded(a, 9)}) {
        reach = std::max(reach, reachOfIPv4(v4));
    }
    return reach;
}

AddressReach reachOfIPv6(const IPv6& a) {
    // ::a.b.c.d (IPv4-compatible; :: and ::1 among them), ::ffff:a.b.c.d (mapped) and
    // ::ffff:0:a.b.c.d (translated) reach their IPv4 address.
    if (allZero(a, 0, 8)) {
        const bool compatible = allZero(a, 8, 12);
        const bool mapped = a[8] == 0 && a[9] == 0 && a[10] == 0xFF && a[11] == 0xFF;
        const bool translated = a[8] == 0xFF && a[9] == 0xFF && a[10] == 0 && a[11] == 0;
        if (compatible || mapped || translated) return reachOfIPv4(embedded(a, 12));
    }
    const bool nat64Prefix = a[0] == 0 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B;
    if (nat64Prefix && allZero(a, 4, 12)) return reachOfIPv4(embedded(a, 12));  // 64:ff9b::/96
    if (nat64Prefix && a[4] == 0 && a[5] == 1) return reachOfLocalNAT64(a);     // 64:ff9b:1::/48
    if (a[0] == 0x20 && a[1] == 0x02) return reachOfIPv4(embedded(a, 2));       // 6to4, 2002::/16
    if (a[0] == 0xFF) return AddressReach::forbidden;                           // multicast
    const bool uniqueLocal = (a[0] & 0xFE) == 0xFC;                             // fc00::/7
    const bool linkOrSiteLocal = a[0] == 0xFE && (a[1] & 0x80) == 0x80;         // fe80::/10, fec0::/10
    return uniqueLocal || linkOrSiteLocal ? AddressReach::localNetwork : AddressReach::publicNetwork;
}

bool isDeclaredPublic(std::string_view numericAddress) {
    const PublicAddressDeclaration declaration = publicAddressDeclaration.load(std::memory_order_acquire);
    return declaration != nullptr && declaration(numericAddress);
}

bool isDeclaredPublic(const void* address, int family) {
    if (publicAddressDeclaration.load(std::memory_order_acquire) == nullptr) return false;
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, address, text, sizeof text) != nullptr && isDeclaredPublic(text);
}

bool isLocalhostName(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    constexpr std::string_view suffix = ".localhost";
    return equalsIgnoringASCIICase(host, "localhost") ||
           (host.size() > suffix.size() && equalsIgnoringASCIICase(host.substr(host.size() - suffix.size()), suffix));
}

// The numeric addresses a name resolves to here; none when it does not resolve.
std::vector<std::string> lookUp(std::string_view host) {
    if (const HostLookup lookup = hostLookup.load(std::memory_order_acquire)) {
        if (auto answer = lookup(host)) return std::move(*answer);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        } else if (entry->ai_family == AF_INET6 && entry->ai_addr) {
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        }
        // An address of another family is of unknown reach (an empty text): the most private.
        addresses.emplace_back(address && inet_ntop(entry->ai_family, address, text, sizeof text) ? text : "");
    }
    freeaddrinfo(found);
    return addresses;
}

}  // namespace

std::optional<AddressReach> reachOf(std::string_view numericAddress) {
    const std::string text(numericAddress);
    IPv4 v4{};
    if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) {
        return isDeclaredPublic(numericAddress) ? AddressReach::publicNetwork : reachOfIPv4(v4);
    }
    IPv6 v6{};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) {
        return isDeclaredPublic(numericAddress) ? AddressReach::publicNetwork : reachOfIPv6(v6);
    }
    return std::nullopt;
}

std::optional<AddressReach> reachOf(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        if (isDeclaredPublic(&in.sin_addr, AF_INET)) return AddressReach::publicNetwork;
        IPv4 v4{};
        std::memcpy(v4.data(), &in.sin_addr, v4.size());
        return reachOfIPv4(v4);
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        if (isDeclaredPublic(&in6.sin6_addr, AF_INET6)) return AddressReach::publicNetwork;
        IPv6 v6{};
        std::memcpy(v6.data(), &in6.sin6_addr, v6.size());
        return reachOfIPv6(v6);
    }
    return std::nullopt;
}

std::optional<AddressReach> reachOfHostWithoutLookup(std::string_view host) {
    // A scoped IPv6 literal ("fe80::1%eth0") ranks by its address.
    if (const auto literal = reachOf(host.substr(0, host.find('%')))) return *literal;
    if (isLocalhostName(host)) return AddressReach::loopback;
    return std::nullopt;
}

std::optional<AddressReach> reachOfHost(std::string_view host) { return resolveHost(host).reach; }

ResolvedHost resolveHost(std::string_view host) {
    if (const auto known = reachOfHostWithoutLookup(host)) return {{}, known};
    ResolvedHost resolved{lookUp(host), std::nullopt};
    if (resolved.addresses.empty()) return resolved;
    AddressReach reach = AddressReach::publicNetwork;
    for (const auto& address : resolved.addresses) {
        reach = std::max(reach, reachOf(address).value_or(AddressReach::loopback));
    }
    resolved.reach = reach;
    return resolved;
}

AddressReach adNetworkReach() { return adNetwork.load(std::memory_order_acquire); }

void setAdNetworkReach(AddressReach reach) { adNetwork.store(reach, std::memory_order_release); }

PublicAddressDeclaration setPublicAddressDeclaration(PublicAddressDeclaration declaration) {
    return publicAddressDeclaration.exchange(declaration, std::memory_order_acq_rel);
}

HostLookup setHostLookup(HostLookup lookup) { return hostLookup.exchange(lookup, std::memory_order_acq_rel); }

bool isWebURL(const URL& url) {
    const auto scheme = url.scheme();
    return scheme && (equalsIgnoringASCIICase(*scheme, "http") || equalsIgnoringASCIICase(*scheme, "https"));
}

bool namesAHost(const URL& url) {
    const auto host = url.host();
    return host && !host->empty();
}

// An address of unknown reach is taken as the most private when it is led to (remote data naming
// a first hop leads there too), and as the least when a request begins there by its own URL:
// either way, the stricter reading.
bool RedirectGuard::mayConnect(std::optional<AddressReach> reach) const {
    return reach.value_or(AddressReach::loopback) <= begun_.value_or(firstHop_);
}

bool RedirectGuard::maySend(std::optional<AddressReach> reach, bool secure) {
    if (!begun_) {
        const AddressReach first = reach.value_or(bounded_ ? AddressReach::loopback : AddressReach::publicNetwork);
        if (first > firstHop_) return false;
        begun_ = first;
        secure_ = secure;
        return true;
    }
    if (secure_ && !secure) return false;
    secure_ = secure_ || secure;
    return mayConnect(reach);
}

}  // namespace qor::platform::net
