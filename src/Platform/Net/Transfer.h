#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/Foundation/URLRequest.h"
#include "Platform/Net/ConnectionPolicy.h"
#include "Platform/Net/HopURL.h"
#include "Platform/Net/ProxyEnvironment.h"
#include "Platform/Net/RemoteReach.h"
#include "Platform/Net/ResolverQueue.h"
#include "Platform/Net/SpareHandles.h"
#include "Platform/Net/TransferHop.h"
#include "Platform/Net/URLSessionConfiguration.h"

namespace qor::platform {
class URLSessionTask;
}  // namespace qor::platform

namespace qor::platform::net {

using Clock = std::chrono::steady_clock;

// Where a transfer hands the chunks of a body nobody collects: its engine, which passes them on to
// the session's delegate.
class ChunkSink {
public:
    virtual void takeChunk(const std::shared_ptr<URLSessionTask>& task, Data chunk) = 0;

protected:
    ~ChunkSink() = default;
};

// A libcurl list that transfers share, freed with the last of them.
using SharedList = std::shared_ptr<curl_slist>;

// The libcurl lists a session's transfers are set up with, each made once and shared: the session's
// connect-to rules, and the header lines of each set of request fields over the session's own (a
// session sends the same few sets again and again: every bid of an auction carries the same). A
// set of fields not seen among the latest kMostFieldSets is made afresh. Not thread-safe; one
// engine's I/O thread uses it.
class TransferLists {
public:
    explicit TransferLists(const URLSessionConfiguration& configuration);
    TransferLists(const TransferLists&) = delete;
    TransferLists& operator=(const TransferLists&) = delete;

    // Nothing when the session has no rule.
    const SharedList& connectTo() const { return connectTo_; }
    // The lines libcurl sends for the request's fields (see Transfer::configure).
    SharedList headerLines(const URLRequest& request, bool sendsBody);

private:
    static constexpr std::size_t kMostFieldSets = 16;
    struct Lines {
        HTTPHeaderFields fields;  // the request's own
        bool sendsBody = false;
        SharedList lines;
    };

    const URLSessionConfiguration& configuration_;
    SharedList connectTo_;
    std::vector<Lines> made_;  // the latest last
};

// One task's load: its libcurl handle, the hooks that keep every hop where the request may go,
// the callbacks that take the answer in, and how the end is told to the task. The engine owns
// it, reads it, and changes it only through its methods; every member is touched on the engine's
// I/O thread only.
struct Transfer {
    // The task's load, its first hop's URL read when the load begins.
    Transfer(ChunkSink& chunks, std::shared_ptr<URLSessionTask> task, HopURL firstHop);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Takes the request's time-outs, answer limit, redirect rule and proxies, and opens its upload
    // source; the error the task ends with when that source cannot be read.
    std::optional<URLError> bound(const URLSessionConfiguration& configuration, Clock::time_point resumedAt);
    std::optional<URLError> openUpload(const URL& source);
    bool remoteNamed() const;
    // It holds a connection from `now`: its idle clock starts, and the deployment's whole-load
    // deadline.
    void holdConnection(Clock::time_point now);
    // Its deadline has passed, or it holds a connection that brought nothing for its time-out.
    bool isOverdue(Clock::time_point now) const;
    // When a remote-named hop waiting for its host's answer runs out of patience; nothing otherwise.
    std::optional<Clock::time_point> patienceEnds() const;
    // Sets the handle (a fresh or reset one) up for the task's request: its first hop, the hooks
    // and callbacks, time-outs, trusted roots and routing, method and body, header fields (exactly
    // the request's, over the session's additional ones, less those that could split the request
    // or that libcurl computes from the body, and with libcurl's own Accept, Expect and form
    // Content-Type taken out). The lists come from `lists`, made for `configuration`.
    void configure(CURL* handle, const URLSessionConfiguration& configuration, TransferLists& lists);
    // The answer's metadata, made once the final answer's head is in (its first
    // body byte, or the end of the load). Every transfer is HTTP or HTTPS.
    void ensureResponse();
    // Hands a chunk of a body nobody collects to the sink, for the session's delegate.
    void reportChunk(const char* bytes, std::size_t length);
    // How the finished load ends: nothing on success, else the error its task completes with.
    std::optional<URLError> outcome(CURLcode result) const;
    // The status of the answer coming in, or just over.
    long status() const;
    // Where the answer just over leads, when it leads on (Redirects.h).
    std::optional<std::string> redirectTarget() const;
    // Sets the handle up for the hop `location` leads to from the hop under way, sent at `now`; or
    // the error the load ends with, when the hop may not be taken.
    std::optional<URLError> followTo(const std::string& location, Clock::time_point now);
    // The lane its hops' hosts are looked up in, when a proxy carries them (ResolverQueue.h).
    ResolverQueue::Lane lookupLane() const;
    // The hop under way waits for its host's answer from `now`, whoever holds `ticket`.
    void awaitAnswer(std::shared_ptr<const HostAnswerTicket> ticket, Clock::time_point now);
    // Ranks the hop under way by its host's answer, awaited no longer, and where libcurl would
    // resolve the host again for the proxy, hands it that answer instead; the hop goes on at `now`.
    void useResolvedHost(const ResolvedHost& answer, Clock::time_point now);
    // The error of a hop whose host had no answer within its patience: of unknown reach, as a
    // name the device cannot resolve.
    std::optional<URLError> outOfPatience();
    // The whole body, for a completion handler that collects it; nothing otherwise.
    std::optional<Data> takeCollected() { return collects ? std::optional(std::move(collected)) : std::nullopt; }
    // Gives the handle over to `spares` for the next transfers, when they take it.
    void giveHandleTo(SpareHandles& spares) {
        if (spares.keep(easy)) easy = nullptr;
    }

    ChunkSink& chunks;
    std::shared_ptr<URLSessionTask> task;
    CURL* easy = nullptr;
    SharedList headers;
    SharedList connectTo;
    std::FILE* file = nullptr;

    HTTPHeaderFields responseHeaders;
    bool responseStarted = false;
    bool collects = false;  // a completion handler wants the whole body at the end
    Data collected;

    // Scheme, host and port of the request's URL: the unit the connection policy's per-origin
    // limit counts.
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
    // Body bytes taken so far, the redirects' included, and the request's limit on them.
    std::size_t received = 0;
    std::optional<std::size_t> maximumLength;
    bool tooLong = false;  // ended for passing the limit: reported as such, not as a write failure
    RedirectGuard redirects;
    std::optional<AddressReach> reached;  // the reach of the last hop sent

    // Read once, when the load begins: which hop goes through which proxy is the SDK's choice,
    // told to libcurl for each hop.
    ProxyEnvironment proxies;
    // The hop under way (the request's own until a redirect is followed).
    TransferHop hop;
    // The first hop's origin, where the request's credentials go; how the redirects followed so
    // far (Redirects.h) changed the request.
    std::string firstOrigin;
    long redirectsFollowed = 0;
    std::string method;                            // the next hop's: the request's, as redirects changed it
    curl_slist* headersForOtherOrigins = nullptr;  // the headers less the credentials
    std::int64_t uploadSize = -1;
    char errorBuffer[CURL_ERROR_SIZE] = {};

private:
    // Sets the handle up for a hop to `url`, the first or a redirect's sent at `redirectSentAt`:
    // the hop is made whole here, for each hop afresh (its URL, whether a proxy carries it, how it
    // is ranked, what it is judged on).
    void setUpHop(HopURL url, std::optional<Clock::time_point> redirectSentAt);
};

}  // namespace qor::platform::net
