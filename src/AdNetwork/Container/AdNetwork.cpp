/*
 * Holds the process-wide AdNetwork and the container it downloads. initializeAdNetwork checks that
 * capping has not blacklisted the SDK, then sends the container request. finishDownload stores the
 * result, stamps it with the write key as its configuration id and, only for the shared instance,
 * hands its capping to the capping manager. The container pointer is guarded by lock_. Readers get
 * either the shared pointer or their own copy.
 */
#include "AdNetwork/Container/AdNetwork.h"

#include "AdNetwork/Container/InitContainerRequest.h"
#include "Core/Helpers/SharedSlot.h"
#include "Core/SDKLog.h"
#include "Networking/Client/Session/Session.h"
#include "Platform/Support/Console.h"

namespace qor {
namespace {

// Never destroyed: a download's completion may read it while the process ends.
SharedSlot<AdNetwork>& networkSlot() {
    // Leaked on purpose so the slot outlives static destruction.
    static auto* slot = new SharedSlot<AdNetwork>("AdNetwork");
    return *slot;
}

}  // namespace

std::shared_ptr<AdNetwork> AdNetwork::make(std::shared_ptr<CappingManager> cappingManager, std::string baseURL) {
    // Owned by a shared_ptr from the start, which the shared_from_this call in initializeAdNetwork
    // requires.
    return std::shared_ptr<AdNetwork>(new AdNetwork(std::move(cappingManager), std::move(baseURL)));
}

std::shared_ptr<AdNetwork> AdNetwork::sharedInstance() { return networkSlot().get(); }

std::shared_ptr<AdNetwork> AdNetwork::peekSharedInstance() { return networkSlot().peek(); }

void AdNetwork::setSharedInstance(std::shared_ptr<AdNetwork> network) { networkSlot().set(std::move(network)); }

std::optional<Container> AdNetwork::container() const {
    const auto stored = sharedContainer();
    // Returns a copy, so the caller keeps nothing tied to the stored container.
    return stored ? std::optional<Container>(*stored) : std::nullopt;
}

std::shared_ptr<const Container> AdNetwork::sharedContainer() const {
    std::lock_guard lock(lock_);
    return container_;
}

void AdNetwork::setContainer(std::optional<Container> container) {
    // The container is built outside the lock. A nullopt clears the stored one.
    auto stored = container ? std::make_shared<const Container>(std::move(*container)) : nullptr;
    std::lock_guard lock(lock_);
    container_ = std::move(stored);
}

void AdNetwork::initializeAdNetwork(const std::string& writeKey, ContainerCompletion completion) {
    // The capping test runs under the lock; the send does not, because a request that cannot be
    // built delivers its failure at once on the main thread, and that delivery takes the lock.
    {
        std::lock_guard lock(lock_);
        // A blacklisted SDK returns here without sending anything and without ever calling the
        // completion.
        if (CappingManager::sharedInstance()->isBlacklisted()) return;
    }
    // Capturing self keeps this network alive until the request's callback has run.
    auto self = shared_from_this();
    Session::sharedInstance()->send(InitContainerRequest(writeKey, baseURL_), CallbackQueue::currentMainOrAsync{},
                                    [self, writeKey, completion](Result<Container> result) {
                                        // The container is stored before the caller's completion
                                        // runs, so that completion already sees it.
                                        self->finishDownload(writeKey, result);
                                        if (completion) completion(result);
                                    });
}

void AdNetwork::finishDownload(const std::string& writeKey, const Result<Container>& result) {
    // On failure the error is logged and any container stored earlier stays in place.
    if (const auto* error = result.errorIf()) {
        sdkLog("QORAdNetwork couldn't be initialized due to ", error->errorDescription().value_or(""));
        return;
    }
    auto container = std::make_shared<Container>(result.value());
    // The write key becomes the configuration id, which runAuction later uses as the write key of
    // its events.
    container->configurationID = writeKey;
    // The capping is copied before the pointer is moved into the member.
    const Capping capping = container->capping;
    {
        std::lock_guard lock(lock_);
        container_ = std::move(container);
        // Only the current shared instance updates the capping manager; any other instance just
        // stores its container.
        if (peekSharedInstance().get() == this) cappingManager_->setConfig(capping);
    }
    sdkLog("The QOR SDK setup done.");
}

}  // namespace qor
