#pragma once

// One hop's URL, read once by libcurl's URL parser: the request's own, or where a redirect's
// Location leads from the hop before. What the rules judge (scheme, host, port, the origin that
// keeps the credentials) is read from this handle, and libcurl is handed the handle itself
// (CURLOPT_CURLU), so the URL judged is the URL sent. Two parsers would disagree somewhere: a
// Location such as "HTTP:8080" is a URL without a host to one reading and the host "HTTP" to the
// other.

#include <curl/curl.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace qor::platform::net {

class HopURL {
public:
    // The request's URL; nothing when it is not an http or https URL with a host. A host that
    // holds '%' once its escapes are read is none: it names no host a browser would reach.
    static std::optional<HopURL> read(const std::string& text);
    // Where a redirect's Location leads from this URL, resolved as libcurl's own following does
    // and percent-encoded as a browser does (a space, bytes past ASCII, and in a path '"', '<',
    // '>', '`', '{', '}', in a query '"', '<', '>', "'"; the last in upper-case hex), the escapes
    // the Location carries kept as written; nothing when that is not an http or https URL with a
    // host, which then is never looked up.
    std::optional<HopURL> follow(const std::string& location) const;

    const std::string& scheme() const { return scheme_; }  // "http" or "https"
    bool isSecure() const { return scheme_ == "https"; }
    // Without the brackets of an IPv6 address, nor its zone; a name past ASCII in its punycode
    // form: the name libcurl looks up or hands a proxy.
    const std::string& host() const { return host_; }
    int port() const { return port_; }  // the scheme's default unless one is given
    // Scheme, host and port, the port spelt out, and an IPv6 address's zone as the URL wrote it
    // (the same address on another interface is another host): the request's credentials go to
    // its first origin only.
    std::string origin() const;
    // The interface an IPv6 address with a zone is reached on: the zone's number, or the index of
    // the interface it names here; 0 without a zone, or for one that names no interface here (a
    // link-local address then cannot be reached).
    unsigned int interfaceIndex() const;
    // Takes out a user and password the URL carries, which go to the request's first origin only.
    void dropUserInfo();
    // The whole URL, as libcurl tells it; and as a URL value for the answer, with what the value's
    // parser refuses (a bare "%", characters libcurl sends as they came) escaped.
    const std::string& text() const;
    std::optional<URL> url() const;
    CURLU* handle() const { return handle_.get(); }

private:
    friend class ReadHopURLs;
    using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
    explicit HopURL(Handle handle) : handle_(std::move(handle)) {}
    static std::optional<HopURL> judged(Handle handle);
    // The same URL with a handle of its own, as reading its text again would give; nothing when
    // libcurl has no memory for the copy.
    std::optional<HopURL> copy() const;

    Handle handle_;
    std::string scheme_;
    std::string host_;
    std::string zone_;
    int port_ = 0;
    // The text, spelt when first asked: libcurl only reads a handle it is handed, and
    // dropUserInfo, the one change made to it here, spells it again.
    mutable std::optional<std::string> text_;
};

// The requests' URLs a session has read, by their text: its loads go to the same few URLs again
// and again (an auction's bidders, the deployment's own), and a copy of what reading one gave
// costs a fraction of reading it again. The copy is what HopURL::read would give, so the URL judged
// is still the URL sent. Bounded: past kMostURLs the URLs kept so far are let go. Not thread-safe;
// one engine's I/O thread uses it.
class ReadHopURLs {
public:
    std::optional<HopURL> read(const std::string& text);

private:
    static constexpr std::size_t kMostURLs = 64;
    std::map<std::string, HopURL, std::less<>> read_;
};

}  // namespace qor::platform::net
