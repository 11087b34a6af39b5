#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Net/HopURL.h"
#include "Platform/Net/RemoteReach.h"

namespace qor::platform::net {

// What a transfer holds while it waits for its hop's host to be resolved: a name nobody holds a
// ticket for any more is passed by. A type of the engine's own rather than a bare integer, so the
// shared library exports no typeinfo for its shared pointer's control block.
struct HostAnswerTicket {
    std::uint64_t number = 0;
};

// The hop of a transfer under way: its first request, or a redirect's. Made afresh and whole for
// each hop (Transfer::setUpHop), so nothing of one hop's state is left to the next; what it waits
// for and what it is refused is noted by the transfer's own methods, and the engine only reads it.
struct TransferHop {
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };

    // Its URL as libcurl reads it and is handed it (the first hop's is read when the load begins).
    std::optional<HopURL> url{};
    // It led where the request may not go: the load ends as a bad answer.
    bool refused = false;
    // It goes through a proxy: it is ranked by its own host (the address connected to is the
    // proxy's), resolved off the I/O thread before the hop starts (nothing: the device cannot
    // resolve it).
    bool proxied = false;
    std::optional<AddressReach> hostReach;
    std::optional<std::string> hostToResolve;                 // its host, until it is ranked
    std::shared_ptr<const HostAnswerTicket> awaitedAnswer{};  // while the host's answer is awaited
    std::chrono::steady_clock::time_point answerAwaitedSince{};
    // The proxy takes an address, not a name (SOCKS4, SOCKS5): libcurl resolves the host for it, and
    // is handed the SDK's own answer for the hop's port (this resolve list), so that what was ranked
    // is what is reached.
    bool proxyTakesAddress = false;
    std::unique_ptr<curl_slist, ListDeleter> resolvedHost{};
    // A redirect's hop: when it was sent, and the body bytes of the hops before it. It is judged on
    // what it brings from its own start (ConnectionPolicy.h), while the load's bound counts every
    // hop's bytes.
    std::optional<std::chrono::steady_clock::time_point> redirectSentAt;
    std::size_t receivedBefore = 0;
};

}  // namespace qor::platform::net
