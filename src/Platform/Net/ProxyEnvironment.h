#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::platform::net {

// The proxy settings of the environment, the variables read as libcurl reads them and no_proxy by
// its documented rules (isExemptFromProxy), so that the SDK, not
// libcurl, decides which hop goes through which proxy, and knows it: a hop through a proxy is
// ranked by its own host (the address connected to is the proxy's), any other by the address
// connected to. libcurl is then told the choice for every hop and reads no variable itself.
struct ProxyEnvironment {
    // Each the first non-empty of its variables (an empty one counts as unset, as for libcurl).
    std::string http;     // http_proxy only: HTTP_PROXY is what a CGI script gets from a request's
                          // "Proxy:" field, so no client takes it
    std::string https;    // https_proxy, HTTPS_PROXY
    std::string all;      // all_proxy, ALL_PROXY: for a scheme without its own
    std::string noProxy;  // no_proxy, NO_PROXY: the hosts that go direct

    static ProxyEnvironment read();

    // The proxy a hop to a URL of this scheme and host goes through (libcurl's proxy text, as the
    // variable gives it), or nothing when it goes direct.
    std::optional<std::string> proxyFor(std::string_view scheme, std::string_view host) const;
};

// Whether a no_proxy list exempts a host (a URL's host, without brackets), by libcurl's documented
// rules: "*" alone exempts every host; an entry exempts the name itself and the names under it
// ("example.com" and ".example.com" both exempt "www.example.com", not "nonexample.com"; a
// trailing dot and case do not count); an IPv4 or IPv6 address is exempted by the same address,
// however spelt, or by a network of it whose bits are a plain decimal number ("10.0.0.0/8",
// "fd00::/8"; "/0" takes every address of its family). Entries are separated by commas and blanks;
// any other entry exempts nothing.
//
// libcurl 7.88.1 itself decides otherwise here (measured through its transfers): it compares an
// IPv6 host with the entries as a name only ("0:0::1" and "::1/128" do not exempt "::1", "::1." and
// ".::1" do), takes "/0" for the whole address, and reads bits up to the first non-digit ("/8x" and
// "/+8" as "/8"; "/", "/x" and "/-0" as the whole address; "/-8" as nothing). The SDK keeps the
// documented rules: it decides each hop itself and hands libcurl that decision, so they change only
// which entries exempt, never which hops are checked.
bool isExemptFromProxy(std::string_view host, std::string_view noProxy);

// Whether libcurl resolves a hop's host itself and hands this proxy (libcurl's proxy text) an
// address, as for SOCKS4 and SOCKS5; socks4a, socks5h and HTTP proxies are handed the name.
bool proxyTakesAnAddress(std::string_view proxy);
// The entry of libcurl's resolve list that hands it these numeric addresses for host and port
// instead of its own lookup (an empty text, an address of another family, is left out), or
// nothing when none is left.
std::optional<std::string> resolveListEntry(std::string_view host, int port, const std::vector<std::string>& addresses);

}  // namespace qor::platform::net
