/*
 * Keeps the Store's subscriber list, which is touched only inside blocks on the serial sync queue.
 * Because of that, calls from any thread see the list whole.
 */
#include "Analytics/Store.h"

#include <algorithm>

namespace qor {

namespace {
// Shared by every Store in the process. fetch_add returns the old value, so the IDs handed out are
// 1, 2, 3 and so on.
std::atomic<int> subscriptionCounter{1};
}  // namespace

Store::Store()
    : updateQueue_(platform::DispatchQueue::serial("state.update.qor.io")),
      syncQueue_(platform::DispatchQueue::serial("state.sync.qor.io")) {}

int Store::nextSubscriptionID() { return subscriptionCounter.fetch_add(1); }

void Store::unsubscribe(int identifier) {
    syncQueue_->sync([&] {
        // Removes every subscription with this ID; an unknown ID removes nothing.
        std::erase_if(subscribers_, [identifier](const Subscription& s) { return s.subscriptionID == identifier; });
    });
}

std::vector<Subscription> Store::collect(std::type_index type) const {
    std::vector<Subscription> result;
    syncQueue_->sync([&] {
        for (const auto& subscription : subscribers_) {
            // The matches are copied out, so the result does not change when the list changes
            // afterwards.
            if (subscription.stateType == type) result.push_back(subscription);
        }
    });
    return result;
}

void Store::prune() {
    // Drops each subscription whose owner's weak reference has expired.
    syncQueue_->sync([&] { std::erase_if(subscribers_, [](const Subscription& s) { return s.owner.expired(); }); });
}

std::size_t Store::subscriptionCount() const {
    std::size_t count = 0;
    syncQueue_->sync([&] { count = subscribers_.size(); });
    return count;
}

}  // namespace qor
