// How a transfer's hops are made and carried on: each hop, the first or a redirect's, is built
// whole in one place (Transfer::setUpHop), a redirect's by the rules of Redirects.h
// (Transfer::followTo); what a hop waits for while it holds its connection (its host's answer, when
// a proxy carries it) is the transfer's own to note, and the engine only reads it. All of it runs
// on the engine's I/O thread.
#include <cstdio>
#include <utility>

#include "Platform/Net/Redirects.h"
#include "Platform/Net/Transfer.h"
#include "Platform/Net/URLSessionTask.h"

namespace qor::platform::net {

namespace {

// The next hop's method: a GET without a body where the answer's status says so, else the method
// and body again (a file from its start).
void setMethodAfter(Transfer& transfer, long status) {
    if (becomesGET(status, transfer.method)) {
        transfer.method = "GET";
        curl_easy_setopt(transfer.easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(transfer.easy, CURLOPT_CUSTOMREQUEST, nullptr);
    } else if (transfer.file) {
        std::rewind(transfer.file);
    }
}

// The request's headers to its first origin; elsewhere, the same less the credentials.
void setHeadersFor(Transfer& transfer, bool toFirstOrigin) {
    if (!toFirstOrigin && !transfer.headersForOtherOrigins) {
        for (const curl_slist* line = transfer.headers.get(); line; line = line->next) {
            if (goesToOtherOrigins(line->data))
                transfer.headersForOtherOrigins = curl_slist_append(transfer.headersForOtherOrigins, line->data);
        }
    }
    curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER,
                     toFirstOrigin ? transfer.headers.get() : transfer.headersForOtherOrigins);
}

}  // namespace

// libcurl is handed the hop's URL as it was read, and whether a proxy carries it, which is then the
// SDK's choice and libcurl's alike (it reads no variable itself, nor applies no_proxy a second
// time). A hop through a proxy is ranked by its own host: at once for an address or localhost, else
// once the host is resolved off the I/O thread. A redirect's hop is judged on what it brings from
// its own start (ConnectionPolicy.h), while the load's bound counts every hop's bytes.
void Transfer::setUpHop(HopURL url, std::optional<Clock::time_point> redirectSentAt) {
    curl_easy_setopt(easy, CURLOPT_CURLU, url.handle());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);  // before the last hop's list goes
    const auto proxy = proxies.proxyFor(url.scheme(), url.host());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // libcurl works on a copy of the handle, which leaves the zone out: a link-local address
    // connects on the interface its zone names only when told so. A proxy is handed the address
    // without its zone.
    curl_easy_setopt(easy, CURLOPT_ADDRESS_SCOPE, proxy ? 0L : static_cast<long>(url.interfaceIndex()));
    const auto hostReach = proxy ? reachOfHostWithoutLookup(url.host()) : std::nullopt;
    hop = TransferHop{.proxied = proxy.has_value(),
                      .hostReach = hostReach,
                      .hostToResolve = proxy && !hostReach ? std::optional(url.host()) : std::nullopt,
                      .proxyTakesAddress = proxy && proxyTakesAnAddress(*proxy),
                      .redirectSentAt = redirectSentAt,
                      .receivedBefore = received};
    hop.url = std::move(url);  // moved once, into its place
}

std::optional<std::string> Transfer::redirectTarget() const {
    // Where an answer leads is known once it is over: its body was nobody's.
    if (responseStarted) return std::nullopt;
    return net::redirectTarget(status(), responseHeaders);
}

std::optional<URLError> Transfer::followTo(const std::string& location, Clock::time_point now) {
    if (++redirectsFollowed > kMaximumRedirects) return tooManyRedirects(task->originalRequest().url());
    auto next = redirectHop(*hop.url, firstOrigin, location);
    if (!next) {
        hop.refused = true;
        return outcome(CURLE_UNSUPPORTED_PROTOCOL);
    }
    setMethodAfter(*this, status());
    setHeadersFor(*this, next->toFirstOrigin);
    setUpHop(std::move(next->url), now);
    lastActivity = now;
    return std::nullopt;
}

// The deployment's, bids', or that of every other name remote data named, as the connection policy
// shares connections.
ResolverQueue::Lane Transfer::lookupLane() const {
    if (!remoteNamed()) return ResolverQueue::Lane::deployment;
    return task->kind_ == TransferKind::bid ? ResolverQueue::Lane::bid : ResolverQueue::Lane::remoteNamed;
}

void Transfer::awaitAnswer(std::shared_ptr<const HostAnswerTicket> ticket, Clock::time_point now) {
    hop.awaitedAnswer = std::move(ticket);
    hop.answerAwaitedSince = now;
}

void Transfer::useResolvedHost(const ResolvedHost& answer, Clock::time_point now) {
    lastActivity = now;
    const auto entry = resolveListEntry(hop.hostToResolve.value_or(""), hop.url->port(), answer.addresses);
    hop.hostToResolve.reset();
    hop.awaitedAnswer.reset();
    hop.hostReach = answer.reach;
    if (!hop.proxyTakesAddress || !entry) return;
    hop.resolvedHost.reset(curl_slist_append(nullptr, entry->c_str()));
    curl_easy_setopt(easy, CURLOPT_RESOLVE, hop.resolvedHost.get());
}

std::optional<URLError> Transfer::outOfPatience() {
    hop.refused = true;
    return outcome(CURLE_COULDNT_RESOLVE_HOST);
}

TransferStanding Transfer::standing() const {
    return {.kind = task->kind_,
            .namer = task->originalRequest().namedBy(),
            .origin = origin,
            .holdsConnection = holdsConnection,
            .connectedAt = connectedAt,
            .received = received - hop.receivedBefore,  // the hop under way's
            .redirectSentAt = hop.redirectSentAt};
}

}  // namespace qor::platform::net
