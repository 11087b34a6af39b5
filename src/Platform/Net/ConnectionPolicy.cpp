/*
 * Decides, from one snapshot of every transfer, which waiting transfers start and which slow
 * remote-named ones give their connections up. Held counts the connections in use by share and by
 * origin. Its roomFor tests a waiting transfer against the total cap, a remote cap that leaves
 * kDeploymentShare free, an ad cap that also leaves kBidShare free, and the per-origin limit.
 * decideConnections first counts what is held and lists the running transfers already below pace.
 * It then walks the waiting transfers in queue order, displacing the oldest slow transfer whose
 * leaving makes room, and reports when another could next fall below pace.
 */
#include "Platform/Net/ConnectionPolicy.h"

#include <algorithm>
#include <unordered_map>

#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {
namespace {

// Bids and ads from remote data share one cap and ads alone have a tighter one; anything not named
// by remote data counts as the deployment's.
enum class Share { deployment, bid, ad };

Share shareOf(const TransferStanding& transfer) {
    if (transfer.namer != URLRequestNamer::remoteData) return Share::deployment;
    return transfer.kind == TransferKind::bid ? Share::bid : Share::ad;
}

// The connections held, by share and by origin.
class Held {
public:
    explicit Held(std::size_t perOriginLimit) : perOriginLimit_(perOriginLimit) {}

    void take(const TransferStanding& transfer) { count(transfer, +1); }
    void giveUp(const TransferStanding& transfer) { count(transfer, -1); }

    // Whether `waiting` may take a connection once `leaving` (if any) has given its own up.
    bool roomFor(const TransferStanding& waiting, const TransferStanding* leaving) const {
        // With a leaving transfer, each counter it sits in is read one lower, as if it had already
        // given its connection up; without one, nothing is taken off.
        const auto less = [&](bool counted) -> std::size_t { return leaving && counted ? 1 : 0; };
        const Share share = shareOf(waiting);
        if (all_ - less(true) >= kMostConnections) return false;
        const bool leavingRemote = leaving && shareOf(*leaving) != Share::deployment;
        // Bids and ads together stay under 56 (64 - 8), so eight connections are always left for
        // the deployment's own requests.
        if (share != Share::deployment && remote_ - less(leavingRemote) >= kMostConnections - kDeploymentShare) {
            return false;
        }
        const bool leavingAd = leaving && shareOf(*leaving) == Share::ad;
        // Ads alone stay under 40 (64 - 8 - 16), so at least 16 of the remote 56 remain for bids.
        if (share == Share::ad && ads_ - less(leavingAd) >= kMostConnections - kDeploymentShare - kBidShare) {
            return false;
        }
        // With a limit of 0, count keeps no per-origin tallies, so there is nothing to check here.
        if (perOriginLimit_ == 0) return true;
        const auto found = byOrigin_.find(waiting.origin);
        const std::size_t atOrigin = found == byOrigin_.end() ? 0 : found->second;
        return atOrigin - less(leaving && leaving->origin == waiting.origin) < perOriginLimit_;
    }

    bool full() const { return all_ >= kMostConnections; }

private:
    void count(const TransferStanding& transfer, int step) {
        const auto add = [step](std::size_t& counter) { counter = step > 0 ? counter + 1 : counter - 1; };
        const Share share = shareOf(transfer);
        add(all_);
        if (share != Share::deployment) add(remote_);
        if (share == Share::ad) add(ads_);
        if (perOriginLimit_ != 0) add(byOrigin_[transfer.origin]);
    }

    std::size_t perOriginLimit_;
    std::size_t all_ = 0;
    std::size_t remote_ = 0;
    std::size_t ads_ = 0;
    std::unordered_map<std::string_view, std::size_t> byOrigin_;
};

// From when a running remote-named transfer falls below the least progress if nothing more comes:
// its hop under way judged from its own start, within one more grace of the connection's; once its
// grace is over, the first tick its average is under the least. At the least itself it keeps its
// connection.
Clock::time_point judgedFrom(const TransferStanding& transfer) {
    // The seconds that the bytes received would take at the least rate: 40960 bytes earn 10 s.
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(transfer.received) / kLeastBytesPerSecond));
    // A redirect's hop starts when it was sent, but never later than one grace after the
    // connection was got.
    const auto hopStart = transfer.redirectSentAt
                              ? std::min(*transfer.redirectSentAt, transfer.connectedAt + kGraceToProve)
                              : transfer.connectedAt;
    // For a hop started at t with 40960 bytes, judging begins at t + 10 s plus one tick, so a
    // transfer exactly at the least rate keeps its connection; with few bytes it is never judged
    // before t + 5 s.
    return hopStart + std::max(kGraceToProve, earned + Clock::duration(1));
}

bool mayBeJudged(const TransferStanding& transfer) {
    return transfer.holdsConnection && transfer.namer == URLRequestNamer::remoteData;
}

}  // namespace

std::string originOf(const URL& url) {
    std::string origin = lowercasedASCII(url.scheme().value_or(""));
    origin.append("://").append(lowercasedASCII(url.host().value_or("")));
    if (auto port = url.port()) origin.append(1, ':').append(std::to_string(*port));
    return origin;
}

ConnectionDecision decideConnections(const std::vector<TransferStanding>& transfers, int perOriginLimit,
                                     Clock::time_point now) {
    ConnectionDecision decision;
    // A limit of zero or less becomes 0, which Held reads as no per-origin limit.
    Held held(perOriginLimit > 0 ? static_cast<std::size_t>(perOriginLimit) : 0);
    std::vector<std::size_t> belowPace;  // running, oldest first
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const auto& transfer = transfers[i];
        if (!transfer.holdsConnection) {
            ++waiting;
            continue;
        }
        held.take(transfer);
        // Indices are pushed in queue order, so belowPace lists the oldest first.
        if (mayBeJudged(transfer) && now >= judgedFrom(transfer)) belowPace.push_back(i);
    }
    for (std::size_t i = 0; i < transfers.size() && decision.starting.size() < waiting; ++i) {
        const auto& transfer = transfers[i];
        if (transfer.holdsConnection) continue;
        // When all connections are held and no slow transfer can be displaced, no later waiting
        // transfer can start, so the walk ends; a refusal by share or origin only skips this one.
        if (held.full() && belowPace.empty()) break;
        if (!held.roomFor(transfer, nullptr)) {
            // The first slow transfer whose leaving makes room is taken; one in another share or
            // at another origin may free nothing this transfer needs.
            const auto slow = std::find_if(belowPace.begin(), belowPace.end(),
                                           [&](std::size_t j) { return held.roomFor(transfer, &transfers[j]); });
            if (slow == belowPace.end()) continue;
            held.giveUp(transfers[*slow]);
            decision.givingWay.push_back(*slow);
            belowPace.erase(slow);
        }
        held.take(transfer);
        decision.starting.push_back(i);
    }
    // When every waiting transfer has started, none is left waiting, so reviewBy stays empty.
    if (decision.starting.size() == waiting) return decision;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        const auto& transfer = transfers[i];
        // Only running remote-named transfers that are not yet due can fall below pace later;
        // those already due found no waiter that wanted their place.
        if (!mayBeJudged(transfer) || now >= judgedFrom(transfer)) continue;
        const auto from = judgedFrom(transfer);
        decision.reviewBy = decision.reviewBy ? std::min(*decision.reviewBy, from) : from;
    }
    return decision;
}

}  // namespace qor::platform::net
