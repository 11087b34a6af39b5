#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/Foundation/URLRequest.h"
#include "Platform/Net/ConnectionPolicy.h"
#include "Platform/Net/HopURL.h"
#include "Platform/Net/ProxyEnvironment.h"
#include "Platform/Net/RemoteReach.h"
#include "Platform/Net/URLSessionConfiguration.h"

namespace qor::platform {
class URLSessionTask;
}  // namespace qor::platform

namespace qor::platform::net {

using Clock = std::chrono::steady_clock;

// What a transfer holds while it waits for its hop's host to be resolved: a name nobody holds a
// ticket for any more is passed by. A type of the engine's own rather than a bare integer, so the
// shared library exports no typeinfo for its shared pointer's control block.
struct HostAnswerTicket {
    std::uint64_t number = 0;
};

// Where a transfer hands the chunks of a body nobody collects: its engine, which passes them on to
// the session's delegate.
class ChunkSink {
public:
    virtual void takeChunk(const std::shared_ptr<URLSessionTask>& task, Data chunk) = 0;

protected:
    ~ChunkSink() = default;
};

// One task's load: its libcurl handle, the hooks that keep every hop where the request may go,
// the callbacks that take the answer in, and how the end is told to the task. The engine owns
// it; every member is touched on the engine's I/O thread only.
struct Transfer {
    Transfer(ChunkSink& chunks, std::shared_ptr<URLSessionTask> task);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Takes the request's time-outs, answer limit, redirect rule and proxies, and opens its upload
    // source; the error the task ends with when that source cannot be read.
    std::optional<URLError> bound(const URLSessionConfiguration& configuration, Clock::time_point resumedAt);
    std::optional<URLError> openUpload(const URL& source);
    bool remoteNamed() const;
    // Its deadline has passed, or it holds a connection that brought nothing for its time-out.
    bool isOverdue(Clock::time_point now) const;
    // When a remote-named hop waiting for its host's answer runs out of patience; nothing otherwise.
    std::optional<Clock::time_point> patienceEnds() const;
    // Sets the handle (a fresh or reset one) up for the task's request: URL and proxy, protocols,
    // redirect limit, the socket and pre-request hooks, header/body/upload callbacks, time-outs,
    // CA file, connect-to rules, method and body, headers.
    void configure(CURL* handle, const URLSessionConfiguration& configuration);
    // Sets the handle up for a redirect's hop to `url`: its URL, whether a proxy carries it, and
    // how it is ranked.
    void setUpHop(HopURL url);
    // The answer's metadata, made once the final answer's head is in (its first
    // body byte, or the end of the load). Every transfer is HTTP or HTTPS.
    void ensureResponse();
    // Hands a chunk of a body nobody collects to the sink, for the session's delegate.
    void reportChunk(const char* bytes, std::size_t length);
    // How the finished load ends: nothing on success, else the error its task completes with.
    std::optional<URLError> outcome(CURLcode result) const;
    // Ranks the hop under way by its host's answer, awaited no longer, and where libcurl would
    // resolve the host again for the proxy, hands it that answer instead.
    void useResolvedHost(const ResolvedHost& answer);

    ChunkSink& chunks;
    std::shared_ptr<URLSessionTask> task;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    std::FILE* file = nullptr;

    HTTPHeaderFields responseHeaders;
    bool responseStarted = false;
    bool collects = false;  // a completion handler wants the whole body at the end
    Data collected;

    // Transfers the connection policy holds back wait here, in order, before libcurl sees them
    // (its own limits can leave waiting transfers stalled).
    std::string origin;
    bool holdsConnection = false;   // holds a connection: in libcurl, or its hop's host being looked up
    Clock::time_point connectedAt;  // since when: what it brings is judged from then (ConnectionPolicy.h)
    TransferStanding standing() const;

    Clock::time_point lastActivity = Clock::now();
    double timeoutSeconds = 0;
    Clock::duration idleTimeout{};
    // The end of the whole exchange, when the request bounds it: counted from resume() for what
    // remote data names, whose wait for a connection is its namer's doing; for the deployment's own
    // requests from when the connection is had, so a post queued behind others is not spent unsent.
    std::optional<Clock::duration> wholeLoad;
    std::optional<Clock::time_point> deadline;
    // Body bytes taken so far, and the request's limit on them.
    std::size_t received = 0;
    std::optional<std::size_t> maximumLength;
    bool tooLong = false;  // ended for passing the limit: reported as such, not as a write failure
    RedirectGuard redirects;
    bool redirectRefused = false;         // a hop led where the request may not go: reported as a bad answer
    std::optional<AddressReach> reached;  // the reach of the last hop sent

    // Read once, when the load begins: which hop goes through which proxy is the SDK's choice,
    // told to libcurl for each hop.
    ProxyEnvironment proxies;
    // The hop under way's URL (the request's own until a redirect is followed), as libcurl reads
    // it and is handed it; and the first hop's origin, where the request's credentials go.
    std::optional<HopURL> hopURL;
    std::string firstOrigin;
    // How the redirects followed so far (Redirects.h) changed the request.
    long redirectsFollowed = 0;
    std::string method;                            // of the hop under way
    curl_slist* headersForOtherOrigins = nullptr;  // the headers less the credentials
    // The hop under way goes through a proxy: it is ranked by its own host (the address connected
    // to is the proxy's), resolved off the I/O thread before the hop starts (nothing: the device
    // cannot resolve it).
    bool proxied = false;
    std::optional<AddressReach> hopReach;
    std::optional<std::string> hostToResolve;               // the hop's host, until it is ranked
    std::shared_ptr<const HostAnswerTicket> awaitedAnswer;  // while the host's answer is awaited
    Clock::time_point answerAwaitedSince;
    // The proxy takes an address, not a name (SOCKS4, SOCKS5): libcurl resolves the host for it, and
    // is handed the SDK's own answer for the hop's port, so that what was ranked is what is reached.
    bool proxyTakesAddress = false;
    int hopPort = 0;
    curl_slist* resolvedHop = nullptr;
    std::int64_t uploadSize = -1;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

}  // namespace qor::platform::net
