#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLRequest.h"
#include "Platform/Net/TransferKind.h"

// Which waiting transfer gets a connection next, and which running one gives its connection up:
// a pure decision over what each transfer is, who named it, how long it has held its connection
// and what it has brought since. The engine describes its transfers (running and waiting, in the
// order they were queued) and applies the answer:
//
//     auto decision = decideConnections(standings, perOriginLimit, Clock::now());
//     // end decision.givingWay as timed out, start decision.starting in order,
//     // and look again by decision.reviewBy at the latest
namespace qor::platform::net {

using Clock = std::chrono::steady_clock;

// Connections open at once, to every origin together, in use or kept idle for reuse. Each is a
// descriptor of the host's process, whose limit (often 1,024) the host's own files and the SDK's
// share: a container naming a thousand endpoints must not take them all.
constexpr std::size_t kMostConnections = 64;

// Of those, the share remote-named transfers can never take: remote data can name as many slow
// answers as it likes, on hosts of its choosing, and the deployment's own requests (the container,
// the IP echo, analytics uploads, auction-event posts) must still go out at once. They run a few at
// a time: a container download, an IP echo, an upload per analytics destination and an envelope or
// two of auction events; 8 lets all of them run together.
constexpr std::size_t kDeploymentShare = 8;

// And the share only bids can take: an auction posts to each of its unit's bidders at once and is
// worth nothing after its bid time-out, so its posts must never wait behind markup, images or
// trackers an earlier ad named. A unit names a handful of bidders, and a screen loads two or three
// ads at once; 16 sends all of their bids together, and leaves 40 to markup, images and trackers,
// still several times what an ad's markup, images and trackers take.
constexpr std::size_t kBidShare = 16;

// A remote-named transfer that has held its connection for kGraceToProve and brought less than
// kLeastBytesPerSecond on average since it got it gives the connection up when a waiting transfer
// could take it, and ends as timed out. The average runs from when it got its connection, so a
// sender cannot keep one by sending a little now and then: to hold it for a whole deadline (a
// minute for markup, images and trackers) it must send 4 KiB for every second, 240 KiB a
// connection, which a tracker's answer bound (64 KiB) does not even allow. An ad's answers come
// far faster: the largest markup (4 MiB) over a slow mobile link arrives at some 100 KiB/s, and a
// tracker's pixel or an image is whole in a second or two. 5 s is time enough for a connection,
// a TLS handshake and a server's thought on a slow link before anything is judged.
//
// A redirect's hop is judged on its own, from when it was sent and on what it brings: a slow hop
// before it counts neither against it nor, by what it brought, for it. But a chain earns one more
// grace at most: no hop is judged from later than kGraceToProve after the connection was got, so
// that redirects, each sent within its grace, hold a connection 10 s at most, not a whole
// deadline, without bringing the least progress.
constexpr std::size_t kLeastBytesPerSecond = 4 * 1024;
constexpr Clock::duration kGraceToProve = std::chrono::seconds(5);

// Scheme, host and port: the unit a per-origin limit counts.
std::string originOf(const URL& url);

// One transfer as the decision sees it.
struct TransferStanding {
    TransferKind kind = TransferKind::load;
    URLRequestNamer namer = URLRequestNamer::local;
    std::string_view origin;  // scheme, host and port: the unit a per-origin limit counts
    bool holdsConnection = false;
    Clock::time_point connectedAt;                    // when it got its connection (holdsConnection)
    std::size_t received = 0;                         // body bytes of its hop under way
    std::optional<Clock::time_point> redirectSentAt;  // when its hop under way was sent, if a redirect's
};

struct ConnectionDecision {
    std::vector<std::size_t> givingWay;  // running transfers that give their connections up
    std::vector<std::size_t> starting;   // waiting transfers that get one, in this order
    // When a running remote-named transfer that others wait for may next fall below the least
    // progress, however its bytes arrive meanwhile; nothing when none waits.
    std::optional<Clock::time_point> reviewBy;
};

// Indices are into `transfers`, listed in the order they were queued: the one waiting longest
// that may take a connection gets it first. A perOriginLimit of 0 or less means none.
ConnectionDecision decideConnections(const std::vector<TransferStanding>& transfers, int perOriginLimit,
                                     Clock::time_point now);

}  // namespace qor::platform::net
