#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "Platform/Net/RemoteReach.h"

namespace qor::platform::net {

// The answers of lookups made a short while ago, so that the hosts every auction posts to (the
// same handful of bidders, all named by the container) and the deployment's own are not looked up
// again for every hop:
//
//     if (auto kept = answers.find(name, now)) ...; else answers.keep(name, resolveHost(name), now);
//
// Bounded in entries and in age; not thread-safe (ResolverQueue holds it under its lock).
class KeptHostAnswers {
public:
    using Clock = std::chrono::steady_clock;

    // How long an answer is used. The device's resolver tells no record's time to live, so the
    // answer is kept well under the usual ones (five minutes and more; a minute for load-balanced
    // and fail-over services that move often), yet over many auctions: a bid's own time-out is a
    // few seconds, and the ads a screen loads and reloads post to the same bidders within it.
    static constexpr Clock::duration kLifetime = std::chrono::seconds(60);
    // How many names are kept: some hundred bytes each. An auction's bidders and the deployment's
    // hosts are a dozen or so; the rest leaves room for the markup, image and tracker hosts of the
    // ads on screen, while whatever remote data names costs at most some tens of KiB here. A new
    // name beyond them pushes out the oldest.
    static constexpr std::size_t kMostNames = 256;

    // The answer kept for this (lowercased) name, unless it is older than kLifetime.
    std::optional<ResolvedHost> find(const std::string& name, Clock::time_point now);
    // Keeps an answer with addresses; a name that resolved to none is kept not at all, so that a
    // lookup that failed once (a lost reply, a name server down for a moment) is tried afresh.
    void keep(const std::string& name, const ResolvedHost& answer, Clock::time_point now);
    void forgetAll() { answers_.clear(); }
    std::size_t size() const { return answers_.size(); }

private:
    struct Kept {
        ResolvedHost answer;
        Clock::time_point keptAt;
    };
    std::map<std::string, Kept> answers_;
};

}  // namespace qor::platform::net
