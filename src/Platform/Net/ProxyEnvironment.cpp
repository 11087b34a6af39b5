/*
 * Decides, from the proxy variables of the environment, which proxy each hop goes through and
 * whether no_proxy exempts its host. read fills the four settings once, and proxyFor picks a
 * scheme's own variable or all_proxy, then asks isExemptFromProxy. That function splits no_proxy
 * into entries: an address host is matched against address entries by prefix bits, and a name host
 * against name entries by suffix. The two remaining functions serve libcurl's options: one tells
 * SOCKS proxies that take addresses apart, and one builds a resolve-list entry.
 */
#include "Platform/Net/ProxyEnvironment.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "Platform/Support/ASCIIText.h"
#include "Platform/Support/ProcessInfo.h"

namespace qor::platform::net {
namespace {

std::string firstSet(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (auto value = environmentValue(name); value && !value->empty()) return *value;
    }
    return {};
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The address a text spells, as bytes (4 for IPv4, 16 for IPv6); nothing for a name.
std::optional<std::array<std::uint8_t, 16>> addressBytes(std::string_view text, std::size_t& length) {
    // inet_pton needs a NUL-terminated string, which a string_view slice does not guarantee.
    const std::string copy(text);
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) {
        length = 4;
        return bytes;
    }
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) {
        length = 16;
        return bytes;
    }
    return std::nullopt;
}

// An address entry ("10.0.0.1", "10.0.0.0/8", "fd00::/8") against an address host of its family.
bool networkContains(std::string_view entry, const std::array<std::uint8_t, 16>& host, std::size_t hostLength) {
    const auto slash = entry.find('/');
    std::size_t length = 0;
    const auto network = addressBytes(entry.substr(0, slash), length);
    if (!network || length != hostLength) return false;
    std::size_t bits = length * 8;
    if (slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        // from_chars takes no sign and the whole text must be digits, so "/", "/8x", "/+8" and
        // "/-8" exempt nothing, nor does "/33" for IPv4.
        if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || bits > length * 8) return false;
    }
    for (std::size_t i = 0; i < length && bits > 0; ++i, bits -= std::min<std::size_t>(bits, 8)) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - std::min<std::size_t>(bits, 8)));
        if ((host[i] ^ (*network)[i]) & mask) return false;
    }
    return true;
}

// A name entry exempts the name itself and the names under it.
bool nameMatches(std::string_view entry, std::string_view host) {
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    // An entry longer than the host can't be a suffix; an entry of "." alone becomes empty and
    // exempts nothing.
    if (entry.empty() || entry.size() > host.size()) return false;
    if (entry.size() == host.size()) return equalsIgnoringASCIICase(entry, host);
    // The dot before the suffix keeps "example.com" from matching "nonexample.com", since host[2]
    // is 'n', not '.'.
    return host[host.size() - entry.size() - 1] == '.' &&
           equalsIgnoringASCIICase(entry, host.substr(host.size() - entry.size()));
}

}  // namespace

ProxyEnvironment ProxyEnvironment::read() {
    return {firstSet({"http_proxy"}), firstSet({"https_proxy", "HTTPS_PROXY"}), firstSet({"all_proxy", "ALL_PROXY"}),
            firstSet({"no_proxy", "NO_PROXY"})};
}

std::optional<std::string> ProxyEnvironment::proxyFor(std::string_view scheme, std::string_view host) const {
    // A scheme other than http or https uses all_proxy directly.
    const std::string& own = equalsIgnoringASCIICase(scheme, "https")  ? https
                             : equalsIgnoringASCIICase(scheme, "http") ? http
                                                                       : all;
    // An unset scheme variable falls back to all_proxy, so https_proxy empty with all_proxy set
    // still proxies.
    const std::string& proxy = own.empty() ? all : own;
    if (proxy.empty() || isExemptFromProxy(host, noProxy)) return std::nullopt;
    return proxy;
}

bool isExemptFromProxy(std::string_view host, std::string_view noProxy) {
    if (noProxy.empty() || host.empty()) return false;
    if (noProxy == "*") return true;
    std::size_t hostLength = 0;
    const auto address = addressBytes(host, hostLength);
    if (!address && host.ends_with('.')) host.remove_suffix(1);
    std::size_t at = 0;
    while (at < noProxy.size()) {
        while (at < noProxy.size() && (isBlank(noProxy[at]) || noProxy[at] == ',')) ++at;
        const std::size_t start = at;
        while (at < noProxy.size() && !isBlank(noProxy[at]) && noProxy[at] != ',') ++at;
        const std::string_view entry = noProxy.substr(start, at - start);
        // Trailing separators leave an empty last entry, which is skipped; the loop then ends
        // because at has reached the end.
        if (entry.empty()) continue;
        if (address ? networkContains(entry, *address, hostLength) : nameMatches(entry, host)) return true;
    }
    return false;
}

bool proxyTakesAnAddress(std::string_view proxy) {
    // With no "://" the scheme is the whole text, its size equals the proxy's, and the result is
    // false.
    const auto scheme = proxy.substr(0, proxy.find("://"));
    return scheme.size() < proxy.size() &&
           (equalsIgnoringASCIICase(scheme, "socks4") || equalsIgnoringASCIICase(scheme, "socks5"));
}

std::optional<std::string> resolveListEntry(std::string_view host, int port,
                                            const std::vector<std::string>& addresses) {
    std::string listed;
    for (const auto& address : addresses) {
        if (address.empty()) continue;
        // IPv6 addresses are bracketed because the resolve entry uses ':' to separate host, port
        // and addresses.
        const bool ipv6 = address.find(':') != std::string::npos;
        listed.append(listed.empty() ? "" : ",").append(ipv6 ? "[" + address + "]" : address);
    }
    if (listed.empty()) return std::nullopt;
    // "+": the entry ages out of libcurl's cache, shared by a session's transfers, as one it
    // looked up itself would.
    return "+" + std::string(host) + ":" + std::to_string(port) + ":" + listed;
}

}  // namespace qor::platform::net
