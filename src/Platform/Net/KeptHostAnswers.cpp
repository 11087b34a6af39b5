/*
 * Keeps resolved hosts by name for up to kLifetime. An expired entry is dropped when it is looked
 * up, and a new name beyond kMostNames evicts the entry kept longest ago.
 */
#include "Platform/Net/KeptHostAnswers.h"

#include <algorithm>

namespace qor::platform::net {

std::optional<ResolvedHost> KeptHostAnswers::find(const std::string& name, Clock::time_point now) {
    const auto found = answers_.find(name);
    if (found == answers_.end()) return std::nullopt;
    // An answer exactly kLifetime old already counts as expired.
    if (now - found->second.keptAt >= kLifetime) {
        answers_.erase(found);
        return std::nullopt;
    }
    return found->second.answer;
}

void KeptHostAnswers::keep(const std::string& name, const ResolvedHost& answer, Clock::time_point now) {
    if (answer.addresses.empty()) return;
    // A name already kept is replaced in place and evicts nothing; the oldest entry is found by
    // scanning every entry.
    if (!answers_.contains(name) && answers_.size() >= kMostNames) {
        const auto oldest = std::min_element(answers_.begin(), answers_.end(), [](const auto& a, const auto& b) {
            return a.second.keptAt < b.second.keptAt;
        });
        answers_.erase(oldest);
    }
    // Keeping a name again restarts its age.
    answers_.insert_or_assign(name, Kept{answer, now});
}

}  // namespace qor::platform::net
