/*
 * Drives decideConnections through a table of rows, each listing groups of transfers that expand
 * into one standing apiece, with running or waiting state, connection time, bytes and redirect
 * time fixed relative to one instant. The decision's indices are mapped back to the labels given
 * to the groups. Each row then states by label which running transfers must give way and which
 * waiting ones must start, in order, and when the policy should be consulted again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/ConnectionPolicy.h"

using namespace qor::platform;
using namespace qor::platform::net;
using namespace std::chrono_literals;

namespace {

// Placed 1,000 s after the clock's epoch so that subtracting any row's held seconds, at most 60,
// stays after the epoch.
const Clock::time_point kNow = Clock::time_point{} + 1000s;

// One table entry, expanded into count identical standings that all carry the same label.
struct Transfers {
    TransferKind kind;
    URLRequestNamer namer;
    std::size_t count = 1;
    std::string label;  // one the decision names; "" for those it should leave alone
    bool running = true;
    double heldSeconds = 1;
    std::size_t received = 0;  // by its hop under way
    std::string origin = "http://a";
    std::optional<double> redirectSentSeconds = std::nullopt;  // its hop under way is a redirect's, sent then
};

// Unlabelled running remote-data loads used to fill a share; their empty label makes the row fail
// if the decision names any of them.
Transfers ads(std::size_t count, double heldSeconds = 1, std::size_t received = 0) {
    return {TransferKind::load, URLRequestNamer::remoteData, count, "", true, heldSeconds, received};
}
Transfers ad(std::string label, double heldSeconds, std::size_t received, std::string origin = "http://a") {
    return {TransferKind::load, URLRequestNamer::remoteData, 1, std::move(label), true, heldSeconds, received,
            std::move(origin)};
}
// A labelled running load whose current hop follows a redirect sent redirectSentSeconds ago, while
// its connection is heldSeconds old.
Transfers redirected(std::string label, double heldSeconds, double redirectSentSeconds, std::size_t received) {
    return {TransferKind::load, URLRequestNamer::remoteData, 1, std::move(label), true, heldSeconds, received,
            "http://a",         redirectSentSeconds};
}
// Running unlabelled bids; the remaining fields keep their defaults: held 1 s with nothing
// received.
Transfers bids(std::size_t count) { return {TransferKind::bid, URLRequestNamer::remoteData, count, ""}; }
Transfers own(std::size_t count, double heldSeconds = 1) {
    // Running transfers named local, which the rows treat as the deployment's own.
    return {TransferKind::load, URLRequestNamer::local, count, "", true, heldSeconds};
}
// Takes its argument by value, so any builder's result can be turned into a waiting entry with its
// own label.
Transfers waiting(Transfers transfers, std::string label) {
    transfers.running = false;
    transfers.label = std::move(label);
    return transfers;
}
// A waiting remote-data load of the given origin; its held seconds and bytes are zero since it
// holds no connection.
Transfers waitingAd(std::string label, std::string origin = "http://a") {
    return waiting({TransferKind::load, URLRequestNamer::remoteData, 1, "", true, 0, 0, std::move(origin)},
                   std::move(label));
}

}  // namespace

// Which waiting transfer starts and which running one gives way, on the shares (64 in all, 8 the
// deployment's, 16 the bids', 40 left to markup, images and trackers), the per-origin limit and
// the least progress (4 KiB/s on average since the connection was got, judged after 5 s; a
// redirect's hop from when it was sent, within one more 5 s of the connection).
TEST(ConnectionPolicyTests, SharesConnectionsAndEndsWhatBringsTooLittleOnlyForOneThatWaits) {
    // Bytes are written in KiB so each rate reads as received over held seconds, e.g. 40 * KiB
    // over 10 s is exactly 4 KiB/s.
    constexpr std::size_t KiB = 1024;
    // Fields after starting are positional: a fifth value such as 4 is the review time in seconds,
    // and a sixth is the per-origin limit.
    struct Case {
        const char* name;
        std::vector<Transfers> transfers;
        std::vector<std::string> givingWay;
        std::vector<std::string> starting;
        // Seconds from now until reviewBy, e.g. 4 when every running transfer was held 1 s (5 -
        // 1), and 0.5 when ads held 4.5 s reach 5 s before the slow one held 4 s.
        std::optional<double> reviewInSeconds = std::nullopt;
        int perOriginLimit = 0;
    };
    const std::vector<Case> cases = {
        {"a bid never waits behind markup, images and trackers",
         {ads(40), waitingAd("load"), waiting(bids(1), "bid")},
         {},
         {"bid"},
         4},
        {"bids beyond their share take what remote data may", {bids(40), waiting(bids(1), "bid")}, {}, {"bid"}},
        {"the deployment's own go out whatever remote data holds",
         {ads(40), bids(16), waitingAd("load"), waiting(own(1), "upload"), waiting(bids(1), "bid")},
         {},
         {"upload"},
         4},
        {"a drip of 1 KiB every 4.9 s gives way after 5 s",
         {ads(39), ad("drip", 5, 2 * KiB), waitingAd("load")},
         {"drip"},
         {"load"}},
        {"and after a minute, on its average since it got the connection",
         {ads(39), ad("drip", 60, 13 * KiB), waitingAd("load")},
         {"drip"},
         {"load"}},
        {"exactly 4 KiB/s on average keeps the connection, and is looked at again at once",
         {ads(39), ad("steady", 10, 40 * KiB), waitingAd("load")},
         {},
         {},
         0},
        {"a byte less gives way", {ads(39), ad("steady", 10, 40 * KiB - 1), waitingAd("load")}, {"steady"}, {"load"}},
        {"4 MiB at 100 KiB/s is never ended, however many wait",
         {ads(39, 2), ad("markup", 40, 4000 * KiB), waitingAd("load"), waitingAd("more")},
         {},
         {},
         3},
        {"a bid that brings too little gives way to a waiting bid",
         {ads(40),
          bids(15),
          {TransferKind::bid, URLRequestNamer::remoteData, 1, "slow bid", true, 6, 0},
          waiting(bids(1), "bid")},
         {"slow bid"},
         {"bid"}},
        {"a slow load gives way to a waiting bid when the bids' share is full",
         {ads(39), ad("drip", 6, KiB), bids(16), waiting(bids(1), "bid")},
         {"drip"},
         {"bid"}},
        {"within its first 5 s nothing gives way: it is looked at again then",
         {ads(39, 4.5), ad("slow", 4, 0), waitingAd("load")},
         {},
         {},
         0.5},
        {"a redirect's hop is judged from when it was sent, not from the connection",
         {ads(39), redirected("hop", 6, 2, 0), waitingAd("load")},
         {},
         {},
         3},
        {"and on what it brings itself once its grace is over",
         {ads(39), redirected("hop", 12, 8, 8 * KiB), waitingAd("load")},
         {"hop"},
         {"load"}},
        {"but a chain earns one more grace at most: a hop sent 20 s on is judged from 5 s on",
         {ads(39), redirected("hop", 22, 2, 0), waitingAd("load")},
         {"hop"},
         {"load"}},
        {"nothing gives way when none waits", {ads(39), ad("drip", 60, KiB)}, {}, {}},
        {"nor for a transfer the freed connection could not serve",
         {ad("drip", 6, 0, "http://b"), ad("", 1, 0, "http://a"), ad("", 1, 0, "http://a"), waitingAd("load")},
         {},
         {},
         4,
         2},
        {"one of its own origin can",
         {ad("drip", 6, 0, "http://a"), ad("", 1, 0, "http://a"), waitingAd("load")},
         {"drip"},
         {"load"},
         std::nullopt,
         2},
        {"the deployment's own never give way", {own(64, 30), waitingAd("load"), waiting(own(1), "upload")}, {}, {}},
        {"the one waiting longest that may start goes first",
         {ads(40), waitingAd("load"), waiting(bids(1), "first bid"), waiting(own(1), "upload"),
          waiting(bids(1), "second bid")},
         {},
         {"first bid", "upload", "second bid"},
         4},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<TransferStanding> standings;
        std::vector<std::string> labels;
        for (const auto& group : test.transfers) {
            for (std::size_t i = 0; i < group.count; ++i) {
                // Converts fractional held seconds such as 4.5 to the clock's own duration before
                // subtracting.
                const auto connectedAt = kNow - std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(group.heldSeconds));
                std::optional<Clock::time_point> redirectSentAt;
                if (group.redirectSentSeconds) {
                    redirectSentAt = kNow - std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(*group.redirectSentSeconds));
                }
                // Standings keep table order, so a decision index is also an index into labels,
                // and waiting entries wait in listed order: the last row expects first bid,
                // upload, second bid as written.
                standings.push_back({group.kind, group.namer, group.origin, group.running, connectedAt, group.received,
                                     redirectSentAt});
                labels.push_back(group.label);
            }
        }
        const auto decision = decideConnections(standings, test.perOriginLimit, kNow);
        const auto named = [&](const std::vector<std::size_t>& indices) {
            std::vector<std::string> names;
            // An index past the labels shows as #index, so a bad index fails the comparison
            // instead of reading past the vector.
            for (auto i : indices) names.push_back(i < labels.size() ? labels[i] : "#" + std::to_string(i));
            return names;
        };
        EXPECT_EQ(named(decision.givingWay), test.givingWay);
        EXPECT_EQ(named(decision.starting), test.starting);
        std::optional<double> review;
        // Review time is compared in seconds from kNow; the 0.01 tolerance below absorbs rounding
        // of double seconds through the clock's duration.
        if (decision.reviewBy) review = std::chrono::duration<double>(*decision.reviewBy - kNow).count();
        // Every row is judged whole, whichever fails: no row ends the table.
        EXPECT_EQ(review.has_value(), test.reviewInSeconds.has_value());
        if (review && test.reviewInSeconds) {
            EXPECT_NEAR(*review, *test.reviewInSeconds, 0.01);
        }
    }
}
