#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/HandlerResult.h"
#include "Platform/HeapInUse.h"
#include "Platform/Net/URLSession.h"
#include "Platform/Support/ASCIIText.h"
#include "testing/LoopbackServer.h"
#include "testing/ScopedEnvironment.h"

namespace qor::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// One redirect's Location and where it leads: "A" and "B" are two origins on this host (the
// request starts at A unless `from` names another origin, which A then serves as a proxy),
// followed by the path and query the server read; "refused" when the hop is not taken, and
// nothing is sent. `authorization` is the field that arrived there: the request's own credentials
// reach its first origin only. `libcurlReached` is where libcurl's own following goes instead,
// where the SDK is stricter.
struct LocationCase {
    std::string location;  // "{A}" and "{B}" stand for the two servers' ports
    std::string reached;
    std::string authorization = "none";
    std::string from = "http://127.0.0.1:{A}";
    std::optional<std::string> libcurlReached = std::nullopt;
};

constexpr const char* kCredentials = "Bearer secret";

class RedirectTargetTests : public ::testing::Test {
protected:
    void SetUp() override { serveAfresh(); }

    // Two servers made afresh, with no record of an earlier request (A's listening as `atA` says).
    void serveAfresh(const LoopbackServer::Options& atA = {}) {
        first = LoopbackServer::makeHTTP(atA);
        elsewhere = LoopbackServer::makeHTTP();
        for (auto* server : {first.get(), elsewhere.get()}) {
            server->routeOthers([this](const RecordedRequest& request) {
                if (!request.path.ends_with("/go") || !request.query.empty()) {
                    return ScriptedResponse::text(200, "reached");
                }
                auto moved = ScriptedResponse::text(302, "moved");
                moved.headers.emplace_back("Location", locationOf(request.path));
                return moved;
            });
        }
    }

    // "/from/<row>/go" leads to that row's Location (a proxy is asked for the whole URL).
    std::string locationOf(const std::string& path) const {
        const auto from = path.rfind("/from/") + 6;
        return withPorts(rows.at(std::stoul(path.substr(from, path.size() - 3 - from))).location);
    }

    std::string withPorts(std::string text) const {
        text = replacingOccurrences(std::move(text), "{A}", std::to_string(first->port()));
        return replacingOccurrences(std::move(text), "{B}", std::to_string(elsewhere->port()));
    }

    std::string start(std::size_t row) const {
        return withPorts(rows.at(row).from) + "/from/" + std::to_string(row) + "/go";
    }

    // Where the requests since `before` (counted on A, then on B) went: the last one that is
    // not the redirect itself, and the credentials it carried; "refused" for a load that failed.
    std::pair<std::string, std::string> reachedSince(std::pair<std::size_t, std::size_t> before, bool failed) const {
        std::pair<std::string, std::string> found{"nothing", "none"};
        const auto look = [&](const LoopbackServer& server, std::size_t from, const char* name) {
            const auto requests = server.requests();
            for (std::size_t i = from; i < requests.size(); ++i) {
                const auto& request = requests[i];
                if (request.path.ends_with("/go") && request.query.empty()) continue;
                found.first =
                    std::string(name) + " " + request.path + (request.query.empty() ? "" : "?" + request.query);
                found.second = request.header("Authorization").value_or("none");
            }
        };
        look(*first, before.first, "A");
        look(*elsewhere, before.second, "B");
        if (failed) found.first = found.first == "nothing" ? "refused" : "refused after " + found.first;
        return found;
    }

    std::pair<std::size_t, std::size_t> counts() const { return {first->requestCount(), elsewhere->requestCount()}; }

    // The row through the SDK: the answer, or the refusal, and how long it took.
    std::pair<std::string, std::string> throughSession(URLSession& session, std::size_t row) {
        const auto before = counts();
        URLRequest request(URL::make(start(row)).value(), URLRequestCachePolicy::reloadIgnoringLocalCacheData, 3);
        request.setValue(kCredentials, "Authorization");
        HandlerResult outcome;
        const auto began = std::chrono::steady_clock::now();
        session.dataTask(request, outcome.handler())->resume();
        EXPECT_TRUE(outcome.wait(10s));
        took = std::chrono::steady_clock::now() - began;
        if (outcome.error) {
            EXPECT_EQ(outcome.error->code(), URLError::Code::badServerResponse);
            EXPECT_EQ(outcome.error->localizedDescription(),
                      "The server redirected to a place the request may not go.");
        } else {
            EXPECT_EQ(stringFromData(outcome.data.value_or(Data{})), "reached");
        }
        response = outcome.response;
        return reachedSince(before, outcome.error.has_value());
    }

    // The row through libcurl's own following, which the SDK matches.
    std::pair<std::string, std::string> throughLibcurl(std::size_t row) {
        const auto before = counts();
        CURL* easy = curl_easy_init();
        curl_slist* fields = curl_slist_append(nullptr, (std::string("Authorization: ") + kCredentials).c_str());
        const std::string url = start(row);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
        curl_easy_setopt(
            easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        const CURLcode result = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        curl_slist_free_all(fields);
        return reachedSince(before, result != CURLE_OK);
    }

    std::unique_ptr<LoopbackServer> first;
    std::unique_ptr<LoopbackServer> elsewhere;
    std::vector<LocationCase> rows;
    std::chrono::steady_clock::duration took{};
    std::shared_ptr<URLResponse> response;
};

// Where libcurl's own following sent a character raw that a browser percent-encodes, the same URL
// written as a browser writes it.
std::string asBrowsersEncode(const std::string& reached) {
    const auto query = reached.find('?');
    std::string result;
    for (std::size_t at = 0; at < reached.size(); ++at) {
        const char c = reached[at];
        const bool inQuery = query != std::string::npos && at > query;
        const std::string_view encoded = inQuery ? "\"<>'" : "\"<>`{}";
        if (at < 2 || encoded.find(c) == std::string_view::npos) {
            result.push_back(c);
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        result.append({'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 0xF]});
    }
    return result;
}

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text.append(piece);
    return text;
}

// Every Location libcurl's own following takes is taken, to the very URL it reaches: characters
// a browser percent-encodes are encoded (a space, non-ASCII, '"', '<', '>', and '`', '{', '}' in
// a path, "'" in a query; in upper-case hex, the Location's own escapes kept as written), the rest
// sent as libcurl sends them,
// and only what libcurl cannot read as a web URL with a host is refused. The request's
// credentials go to its own origin, as libcurl reads it, and nowhere else.
TEST_F(RedirectTargetTests, EveryLocationLibcurlFollowsLeadsWhereLibcurlsFollowingGoes) {
    const std::string secret = kCredentials;
    rows = {
        {"/a|b", "A /a|b", secret},
        {"/q?x={1}", "A /q?x={1}", secret},
        {"/a^b", "A /a^b", secret},
        {"/a`b", "A /a%60b", secret},
        {"/a\"b", "A /a%22b", secret},
        {"/a<b>", "A /a%3Cb%3E", secret},
        {"/a[b]", "A /a[b]", secret},
        {"/a{b}", "A /a%7Bb%7D", secret},
        {"/a\\b", "A /a\\b", secret},
        {"/a%zz", "A /a%zz", secret},
        {"/a%2Fb", "A /a%2Fb", secret},
        {"/a b?c d", "A /a%20b?c+d", secret},
        {"/caf\xC3\xA9?q=\xC3\xBC", "A /caf%c3%a9?q=%c3%bc", secret},
        {"HTTP:{B}", "refused"},
        {"https:{B}/x", "refused"},
        {"http:127.0.0.1:{B}/x", "refused"},
        {"http:\\\\127.0.0.1:{B}\\x", "refused"},
        {"http:/127.0.0.1:{B}/one", "B /one"},
        {"http:///127.0.0.1:{B}/three", "B /three"},
        {"http:////127.0.0.1:{B}/four", "refused"},
        {"\\\\127.0.0.1:{B}\\x", "A /from/20/\\\\127.0.0.1:{B}\\x", secret},
        {"http://user:pw@127.0.0.1:{B}/u", "B /u"},
        {"HTTP://127.0.0.1:{A}/upper", "A /upper", secret},
        {"http://127.1:{A}/short", "A /short", secret},
        {"http://localhost:{A}/named", "A /named"},
        {"next", "A /from/25/next", secret},
        {"../up?x=1", "A /from/up?x=1", secret},
        {"?only=query", "A /from/27/go?only=query", secret},
        {"//127.0.0.1:{B}/pr", "B /pr"},
        {"/f#frag", "A /f", secret},
        {"ftp://127.0.0.1:{B}/", "refused"},
        {"/q?a=\"<x>'&b=`{}`", "A /q?a=%22%3Cx%3E%27&b=`{}`", secret},
        // The Location's own escapes go as written, beside the ones the SDK writes.
        {"/a%2Fb{c}", "A /a%2Fb%7Bc%7D", secret},
        {"/q?x=%2F\"y", "A /q?x=%2F%22y", secret},
        {"/%E2%82%AC%2f<?e=%e2%82%ac'", "A /%E2%82%AC%2f%3C?e=%e2%82%ac%27", secret},
        {"http://user:pw@127.0.0.1:{B}/u{1}?v=\"#f{\"}", "B /u%7B1%7D?v=%22"},
        // A host past ASCII, too long to be looked up, whose punycode libcurl does not give: refused,
        // and the copy libcurl hands back with that answer freed (50 times more below: under
        // LeakSanitizer, a copy left is a failure; in any build, as a request's own URL below).
        {"http://" + repeated("\xC3\xA9", 1000) + ":{A}/x", "refused"},
        // A host that holds '%' once decoded, which libcurl looks up decoded and hands a proxy
        // escaped: refused, as browsers refuse it.
        {.location = "http://x%25.localhost:{B}/x", .reached = "refused", .libcurlReached = "B /x"},
    };
    auto session = URLSession::make(URLSessionConfiguration());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto& expected = rows[row];
        SCOPED_TRACE("row " + std::to_string(row) + ": Location " + withPorts(expected.location));
        const auto [sdkReached, sdkCredentials] = throughSession(*session, row);
        const auto [oracleReached, oracleCredentials] = throughLibcurl(row);
        const std::string wanted = withPorts(expected.reached) + " with " + expected.authorization;
        EXPECT_EQ(sdkReached + " with " + sdkCredentials, wanted);
        EXPECT_EQ(asBrowsersEncode(oracleReached) + " with " + oracleCredentials,
                  withPorts(expected.libcurlReached.value_or(expected.reached)) + " with " + expected.authorization)
            << "libcurl's own following";
    }
    const std::size_t unspellable = rows.size() - 2;
    const std::size_t percentHost = rows.size() - 1;
    for (int again = 0; again < 50; ++again) EXPECT_EQ(throughSession(*session, unspellable).first, "refused");
    // No load leaves anything in the heap: a request's own URL refused at once (that host's copy
    // freed as well), a redirect refused or followed. After a warm-up, 400 rounds leave the heap in
    // use within a tenth of 2,000 bytes a load. The servers are renewed before each reading, as each
    // keeps a record of every request.
    const auto heapLeftBy = [&](const std::function<void()>& round) {
        const auto rounds = [&](int times) {
            for (int again = 0; again < times; ++again) round();
            serveAfresh();
            return heapInUse();
        };
        const std::size_t before = rounds(20);
        const std::size_t after = rounds(400);
        return after > before ? after - before : 0;
    };
    const auto load = [&](const std::string& url) {
        HandlerResult outcome;
        session->dataTask(URLRequest(URL::make(url).value()), outcome.handler())->resume();
        EXPECT_TRUE(outcome.wait(10s));
        return outcome.error ? std::optional(outcome.error->code()) : std::nullopt;
    };
    const std::string ownUnspellable = "http://" + repeated("%C3%A9", 1000) + "/x";
    const auto refusedAtOnce = [&] { EXPECT_EQ(load(ownUnspellable), std::optional(URLError::Code::badURL)); };
    EXPECT_LT(heapLeftBy(refusedAtOnce), 400u * 2000u / 10u);
    // Refused: a Location without a host, of another scheme, of a host past ASCII; followed: to the
    // same origin, and to another with the user it names dropped.
    const std::vector<std::size_t> hops{13, 30, unspellable, 25, 21};
    const auto redirected = [&] {
        for (const std::size_t row : hops) load(start(row));
    };
    EXPECT_LT(heapLeftBy(redirected), 400u * hops.size() * 2000u / 10u);
    // The answer's URL is where the load ended, escaped where the URL value needs it.
    throughSession(*session, 0);
    ASSERT_TRUE(response && response->url());
    EXPECT_EQ(response->url()->absoluteString(), first->url("/a%7Cb"));
    // Through a proxy, which is handed names, a Location without a host, or whose host holds '%',
    // is refused as soon: there is no name to look up, and none is.
    const testing::ScopedEnvironment httpProxy("http_proxy", first->baseURL());
    const testing::ScopedEnvironment noProxy("no_proxy", std::nullopt);
    const testing::ScopedEnvironment upperNoProxy("NO_PROXY", std::nullopt);
    auto proxied = URLSession::make(URLSessionConfiguration());
    for (const std::size_t row : {std::size_t{13}, std::size_t{15}, percentHost}) {
        SCOPED_TRACE("through the proxy, row " + std::to_string(row) + ": Location " + withPorts(rows[row].location));
        EXPECT_EQ(throughSession(*proxied, row).first, "refused");
        EXPECT_LT(took, 1s);
    }
    const auto [viaProxy, credentials] = throughSession(*proxied, 0);
    EXPECT_EQ(viaProxy + " with " + credentials, withPorts("A http://127.0.0.1:{A}/a|b with ") + secret);
    // An IPv6 literal's zone is part of its origin and names the interface it is reached on: the
    // credentials follow within the zone the load began in, a relative Location's included, and to
    // no other (the same interface written "1" is another origin); no hop reaches an address more
    // private than the first (link-local is private); the answer's URL keeps the zone.
    const std::string zoned = "http://[fe80::1%25lo]:{A}";
    const std::size_t firstZoned = rows.size();
    const auto here = [&] { return "/from/" + std::to_string(rows.size()); };  // the row about to be added
    rows.push_back({zoned + "/same", "A /same", secret, zoned});
    rows.push_back({"http://[fe80::1%251]:{A}/other", "A /other", "none", zoned});
    rows.push_back({"/echo", "A /echo", secret, zoned});
    rows.push_back({"echo2", "A " + here() + "/echo2", secret, zoned});
    rows.push_back({"?q", "A " + here() + "/go?q", secret, zoned});
    rows.push_back({"http://127.0.0.1:{B}/lo", "refused", "none", zoned});
    rows.push_back({zoned + "/up", "A /up", "none", "http://127.0.0.1:{B}"});
    // What A read is the path or, through the proxy, the URL (`proxiedAs` and the path): libcurl
    // hands a proxy the address without its zone, and nothing connects to the addresses named.
    const auto zonedRows = [&](URLSession& through, std::string_view proxiedAs) {
        for (std::size_t index = firstZoned; index < rows.size(); ++index) {
            const auto& row = rows[index];
            SCOPED_TRACE("from " + withPorts(row.from) + ": Location " + withPorts(row.location));
            const auto [reached, carried] = throughSession(through, index);
            const std::string wanted = replacingOccurrences(row.reached, "A /", "A " + std::string(proxiedAs) + "/");
            EXPECT_EQ(reached + " with " + carried, withPorts(wanted) + " with " + row.authorization);
            if (row.reached == "refused") continue;
            const auto origin =
                row.location.starts_with("http") ? row.location.substr(0, row.location.find('/', 7)) : row.from;
            ASSERT_TRUE(response && response->url());
            EXPECT_EQ(response->url()->absoluteString(), withPorts(origin + row.reached.substr(2)));
        }
    };
    zonedRows(*proxied, "http://[fe80::1]:{A}");
    // Directly, A listening on a link-local address in a network of the test's own.
    const auto refusal = LoopbackServer::runInNetworkOfItsOwn([&] {
        const testing::ScopedEnvironment direct("http_proxy", std::nullopt);
        serveAfresh({.address = LoopbackServer::kOwnLinkLocal});
        zonedRows(*URLSession::make(URLSessionConfiguration()), "");
    });
    if (refusal) GTEST_SKIP() << "no network of its own for the direct zoned rows: " << *refusal;
}

}  // namespace
}  // namespace qor::platform
