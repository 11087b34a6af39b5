#include "Platform/Net/HopURL.h"

#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {

namespace {

// As libcurl's own following reads a Location: a space and every byte past ASCII percent-encoded,
// a relative reference taken from the URL before. The scheme is never guessed, so "HTTP:8080" is
// a URL without a host, not the host "HTTP".
constexpr unsigned int kReading = CURLU_URLENCODE | CURLU_ALLOW_SPACE;

// A text libcurl hands back, freed whatever libcurl answered: a refusal can come with one (asked
// for the punycode of a host past ASCII, libcurl 7.88.1 fails and hands back the host's copy).
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

std::optional<std::string> partOf(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    const CURLUcode result = curl_url_get(handle, which, &text, flags);
    const CurlText owned(text);
    if (result != CURLUE_OK || !owned) return std::nullopt;
    return std::string(owned.get());
}

// libcurl reads a host's escapes and looks the name up decoded, but hands a proxy the escapes as
// written, so a '%' left in the decoded host ("h%25x.test" is "h%x.test") would be ranked under one
// name and reached under another; browsers refuse such a host too. An IPv6 literal's zone is not
// part of the host read here (libcurl keeps it apart, CURLUPART_ZONEID), so "[fe80::1%25eth0]"
// holds none.
bool holdsPercent(std::string_view host) { return host.find('%') != std::string_view::npos; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What the URL value's parser takes after the authority: RFC 3986's characters, "%" only as an
// escape, one "#".
bool keepsAsItIs(std::string_view text, std::size_t at, bool inFragment) {
    const char c = text[at];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '%') return at + 2 < text.size() && isHexDigit(text[at + 1]) && isHexDigit(text[at + 2]);
    if (c == '#') return !inFragment;
    return std::string_view("-._~:/?@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// libcurl sends some characters as they came ("|", "{", a bare "%"), which the URL value's parser
// refuses: the answer's URL has them escaped.
std::string escapedAfterAuthority(std::string_view text) {
    const auto authority = text.find("://");
    const auto path = text.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    if (path == std::string_view::npos) return std::string(text);
    std::string escaped(text.substr(0, path));
    bool inFragment = false;
    for (std::size_t at = path; at < text.size(); ++at) {
        if (keepsAsItIs(text, at, inFragment)) {
            escaped.push_back(text[at]);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(text[at]);
            escaped.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
        }
        inFragment = inFragment || text[at] == '#';
    }
    return escaped;
}

// A browser percent-encodes these where libcurl sends them as they came: in a path '"', '<', '>',
// '`', '{' and '}'; in a query '"', '<', '>' and "'". The server reads the same URL, and one that
// refuses a raw '"' or '<' in the request line is not handed one.
constexpr std::string_view kEncodedInPath = "\"<>`{}";
constexpr std::string_view kEncodedInQuery = "\"<>'";

// Every ASCII character but `encoded`: what libcurl read is ASCII already (it encoded every byte
// past it), and a '%' is an escape the Location wrote, kept as written.
CharacterSet asciiBut(std::string_view encoded) {
    std::string ascii;
    for (int c = 0; c < 128; ++c) ascii.push_back(static_cast<char>(c));
    return CharacterSet::fromCharacters(ascii).removing(encoded);
}

// Whether the path or the query holds a character a browser encodes: read part by part, which
// costs libcurl far less than spelling the whole URL.
bool needsEncoding(CURLU* handle) {
    const auto holds = [&](CURLUPart which, std::string_view encoded) {
        const auto part = partOf(handle, which);
        return part && part->find_first_of(encoded) != std::string::npos;
    };
    return holds(CURLUPART_PATH, kEncodedInPath) || holds(CURLUPART_QUERY, kEncodedInQuery);
}

// The URL as libcurl spells it ("scheme://authority/path?query#fragment": no '/' in the
// authority, no '?' in the path, no '#' before the fragment) with what a browser encodes encoded,
// in upper-case hex as a browser writes it.
std::string encodedAsBrowsersDo(std::string_view url) {
    const auto authority = url.find("://");
    const auto path = authority == std::string_view::npos ? authority : url.find('/', authority + 3);
    if (path == std::string_view::npos) return std::string(url);
    const auto fragment = std::min(url.find('#', path), url.size());
    const auto query = std::min(url.find('?', path), fragment);
    static const CharacterSet keptInPath = asciiBut(kEncodedInPath);
    static const CharacterSet keptInQuery = asciiBut(kEncodedInQuery);
    std::string encoded(url.substr(0, path));
    encoded.append(percentEscapingBytes(url.substr(path, query - path), keptInPath));
    encoded.append(percentEscapingBytes(url.substr(query, fragment - query), keptInQuery));
    return encoded.append(url.substr(fragment));
}

}  // namespace

std::optional<HopURL> HopURL::read(const std::string& text) {
    Handle handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kReading) != CURLUE_OK) {
        return std::nullopt;
    }
    return judged(std::move(handle));
}

std::optional<HopURL> HopURL::follow(const std::string& location) const {
    Handle next(curl_url_dup(handle_.get()), curl_url_cleanup);
    // libcurl's copy leaves the zone out, and a relative Location is resolved against the copy: with
    // the zone put back, "/next" stays on the hop's interface and in its origin (where the
    // credentials go); a Location that names a host brings its own zone, or none.
    if (!next || (!zone_.empty() && curl_url_set(next.get(), CURLUPART_ZONEID, zone_.c_str(), 0) != CURLUE_OK) ||
        curl_url_set(next.get(), CURLUPART_URL, location.c_str(), kReading) != CURLUE_OK) {
        return std::nullopt;
    }
    // Read again whole when it needs encoding: libcurl lowercases the escapes of a path or query
    // set alone, while a URL it reads keeps them as written.
    if (needsEncoding(next.get())) {
        const auto encoded = encodedAsBrowsersDo(partOf(next.get(), CURLUPART_URL).value_or(""));
        if (curl_url_set(next.get(), CURLUPART_URL, encoded.c_str(), kReading) != CURLUE_OK) return std::nullopt;
    }
    return judged(std::move(next));
}

std::optional<HopURL> HopURL::judged(Handle handle) {
    const auto scheme = partOf(handle.get(), CURLUPART_SCHEME);
    const auto host = partOf(handle.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    const auto port = partOf(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || host->empty() || !port || holdsPercent(*host)) return std::nullopt;
    HopURL hop(std::move(handle));
    hop.scheme_ = lowercasedASCII(*scheme);
    if (hop.scheme_ != "http" && hop.scheme_ != "https") return std::nullopt;
    std::string_view name = *host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    hop.host_ = std::string(name);
    hop.zone_ = partOf(hop.handle_.get(), CURLUPART_ZONEID).value_or("");
    hop.port_ = std::atoi(port->c_str());
    return hop;
}

std::string HopURL::origin() const {
    const bool address6 = host_.find(':') != std::string::npos;
    std::string origin = scheme_ + "://";
    origin.append(address6 ? "[" : "").append(lowercasedASCII(host_));
    if (!zone_.empty()) origin.append("%25").append(zone_);
    origin.append(address6 ? "]" : "");
    return origin + ":" + std::to_string(port_);
}

unsigned int HopURL::interfaceIndex() const {
    unsigned int index = 0;
    const char* end = zone_.data() + zone_.size();
    if (zone_.empty() || std::from_chars(zone_.data(), end, index).ptr == end) return index;
    return if_nametoindex(zone_.c_str());
}

void HopURL::dropUserInfo() {
    curl_url_set(handle_.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle_.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(handle_.get(), CURLUPART_OPTIONS, nullptr, 0);
    text_.reset();
}

const std::string& HopURL::text() const {
    if (!text_) text_ = partOf(handle_.get(), CURLUPART_URL).value_or("");
    return *text_;
}

std::optional<HopURL> HopURL::copy() const {
    Handle handle(curl_url_dup(handle_.get()), curl_url_cleanup);
    // libcurl's copy leaves an IPv6 address's zone out: it is put back, as reading gave it.
    if (!handle || (!zone_.empty() && curl_url_set(handle.get(), CURLUPART_ZONEID, zone_.c_str(), 0) != CURLUE_OK)) {
        return std::nullopt;
    }
    HopURL copied(std::move(handle));
    copied.scheme_ = scheme_;
    copied.host_ = host_;
    copied.zone_ = zone_;
    copied.port_ = port_;
    copied.text_ = text_;
    return copied;
}

std::optional<HopURL> ReadHopURLs::read(const std::string& text) {
    if (const auto found = read_.find(text); found != read_.end()) {
        if (auto copied = found->second.copy()) return copied;
    }
    auto hop = HopURL::read(text);
    if (!hop) return std::nullopt;
    (void)hop->text();  // spelt once, for every copy
    auto kept = hop->copy();
    if (!kept) return hop;
    if (read_.size() >= kMostURLs) read_.clear();
    read_.insert_or_assign(text, std::move(*kept));
    return hop;
}

std::optional<URL> HopURL::url() const {
    const std::string& whole = text();
    if (auto parsed = URL::make(whole)) return parsed;
    return URL::make(escapedAfterAuthority(whole));
}

}  // namespace qor::platform::net
