/*
 * Keeps the process-wide capping manager in a slot made once and never freed, and guards the
 * stored capping with each instance's mutex, so reads get a copy and writes replace it whole.
 */
#include "AdNetwork/Container/CappingManager.h"

#include "Core/Helpers/SharedSlot.h"

namespace qor {
namespace {

// Never destroyed: a download's completion may read it while the process ends.
SharedSlot<CappingManager>& cappingSlot() {
    static auto* slot = new SharedSlot<CappingManager>("CappingManager");
    return *slot;
}

}  // namespace

std::shared_ptr<CappingManager> CappingManager::sharedInstance() { return cappingSlot().get(); }

std::shared_ptr<CappingManager> CappingManager::peekSharedInstance() { return cappingSlot().peek(); }

void CappingManager::setSharedInstance(std::shared_ptr<CappingManager> manager) {
    cappingSlot().set(std::move(manager));
}

// Copied out under the lock, so a later setConfig never changes what a caller already holds.
std::optional<Capping> CappingManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void CappingManager::setConfig(std::optional<Capping> config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

bool CappingManager::isBlacklisted() const {
    std::lock_guard lock(mutex_);
    // An absent capping reads as not blacklisted, as does any flag value other than 1.
    return config_ && config_->isBlacklist == 1;
}

}  // namespace qor
