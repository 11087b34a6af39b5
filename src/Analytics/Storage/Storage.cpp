#include "Analytics/Storage/Storage.h"

#include "Analytics/Analytics.h"

namespace qor {

const char* Storage::key(Constants constant) {
    switch (constant) {
        case Constants::userId:
            return "lumatix.userId";
        case Constants::traits:
            return "lumatix.traits";
        case Constants::anonymousId:
            return "lumatix.anonymousId";
        case Constants::settings:
            return "lumatix.settings";
        case Constants::events:
            return "lumatix.events";
    }
    return "";
}

Storage::Storage(std::string writeKey, std::shared_ptr<platform::UserDefaults> userDefaults)
    : writeKey_(std::move(writeKey)),
      userDefaults_(std::move(userDefaults)),
      syncQueue_(platform::DispatchQueue::serial("sync.qor.io")),
      readQueue_(platform::DispatchQueue::serial("read.qor.io")),
      files_(writeKey_, userDefaults_, key(Constants::events),
             {[this](std::exception_ptr error) { report(std::move(error)); },
              [this](std::function<void()> work) { defer(std::move(work)); },
              [this](const platform::URL& file) { finished(file); }}) {}

std::shared_ptr<Storage> Storage::make(std::string writeKey, const std::shared_ptr<Store>& store) {
    auto defaults = platform::UserDefaults::make("io.qor.storage." + writeKey);
    auto storage = std::make_shared<Storage>(std::move(writeKey), std::move(defaults));
    // Before any file work, on the storage queue: what an earlier version left open to others.
    storage->performLater([raw = storage.get()] { raw->files_.narrowBatchFolder(); });
    if (store) {
        std::weak_ptr<Storage> weakStorage = storage;
        const auto mainQueue = platform::DispatchQueue::main();
        store->subscribe<UserInfo>(storage, false, mainQueue, [weakStorage](const UserInfo& state) {
            if (auto alive = weakStorage.lock()) alive->userInfoUpdate(state);
        });
        store->subscribe<System>(storage, false, mainQueue, [weakStorage](const System& state) {
            if (auto alive = weakStorage.lock()) alive->systemUpdate(state);
        });
    }
    return storage;
}

void Storage::setAnalytics(std::weak_ptr<Analytics> analytics) {
    std::lock_guard<std::mutex> guard(mutex_);
    analytics_ = std::move(analytics);
}

void Storage::setOnFinish(std::function<void(const platform::URL&)> onFinish) {
    std::lock_guard<std::mutex> guard(mutex_);
    onFinish_ = std::move(onFinish);
}

void Storage::reportNow(std::exception_ptr error) const {
    std::shared_ptr<Analytics> analytics;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        analytics = analytics_.lock();
    }
    if (analytics) analytics->reportInternalError(std::move(error), false);
}

void Storage::report(std::exception_ptr error) {
    // The error handler is host code: never called while the storage queue is held.
    defer([this, error = std::move(error)] { reportNow(error); });
}

void Storage::defer(std::function<void()> work) {
    if (deferred_ != nullptr) {
        deferred_->push_back(std::move(work));
    } else {
        work();
    }
}

void Storage::perform(const std::function<void()>& body) {
    std::vector<std::function<void()>> deferred;
    syncQueue_->sync([&] {
        deferred_ = &deferred;
        struct Reset {
            std::vector<std::function<void()>>*& pointer;
            ~Reset() { pointer = nullptr; }
        } reset{deferred_};
        body();
    });
    for (auto& work : deferred) work();
}

void Storage::performLater(std::function<void()> body) {
    auto self = weak_from_this().lock();
    if (!self) {
        perform(body);
        return;
    }
    // The block holds the storage until it has run: a change is written even when the last
    // other reference goes meanwhile.
    syncQueue_->async([self, body = std::move(body)] {
        std::vector<std::function<void()>> deferred;
        self->deferred_ = &deferred;
        body();
        self->deferred_ = nullptr;
        for (auto& work : deferred) work();
    });
}

// MARK: Defaults

std::optional<platform::PlistValue> Storage::object(Constants key) const {
    if (!userDefaults_) return std::nullopt;
    return userDefaults_->objectForKey(Storage::key(key));
}

void Storage::storeValue(Constants key, const std::optional<platform::PlistValue>& value, bool encodingFailed) {
    if (!userDefaults_ || encodingFailed) return;
    if (value) {
        userDefaults_->set(*value, Storage::key(key));
    } else {
        userDefaults_->removeObject(Storage::key(key));
    }
}

void Storage::synchronize() {
    if (userDefaults_) userDefaults_->synchronize();
}

void Storage::userInfoUpdate(const UserInfo& state) {
    // The three values of one change go down in one write of the suite.
    std::optional<platform::PlistValue> userId;
    if (state.userId) userId = storedForm(*state.userId);
    std::optional<platform::PlistValue> traits;
    bool traitsFailed = false;
    if (state.traits) {
        traits = storedForm(*state.traits);
        traitsFailed = !traits;
    }
    // The suite's values change at once (in memory: no disk work), so every later read, also
    // by a new Storage of the write key, sees them; the one write of the suite follows on the
    // storage queue.
    storeValue(Constants::userId, userId, false);
    storeValue(Constants::traits, traits, traitsFailed);
    storeValue(Constants::anonymousId, platform::PlistValue(state.anonymousId), false);
    performLater([this] { synchronize(); });
}

void Storage::systemUpdate(const System& state) {
    if (!state.settings) return;
    const auto settings = storedForm(*state.settings);
    storeValue(Constants::settings, settings, !settings);
    performLater([this] { synchronize(); });
}

void Storage::finished(const platform::URL& file) {
    std::function<void(const platform::URL&)> onFinish;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        onFinish = onFinish_;
    }
    if (onFinish) defer([onFinish, url = file] { onFinish(url); });
}

std::optional<platform::URL> Storage::eventsFolder() const { return files_.eventsFolder(); }

std::optional<std::vector<platform::URL>> Storage::read(Constants key) {
    if (key != Constants::events) return std::nullopt;
    auto listing = listEvents();
    for (const auto& found : listing.unchecked) {
        auto checked = files_.check(found);
        if (auto settled = settle(checked)) listing.ready.push_back(std::move(*settled));
    }
    BatchFiles::sortByName(listing.ready);
    return std::move(listing.ready);
}

BatchFiles::Listing Storage::listEvents() {
    std::uint64_t since = 0;
    perform([&] {
        files_.finishCurrent();
        synchronize();
        since = files_.listingStart();
    });
    // The folder is looked at outside the storage queue, where no event waits for it.
    auto listing = files_.sortOut(files_.findFinished(), since);
    BatchFiles::sortByName(listing.ready);
    return listing;
}

void Storage::readLater(BatchFiles::Found file, std::shared_ptr<platform::DispatchQueue> queue,
                        std::function<void(std::optional<platform::URL>)> settled) {
    // The read holds up neither `queue` (a completion waiting there) nor an event; what it found
    // is settled on `queue`, where its caller acts on it. The blocks hold the storage until then.
    readQueue_->async([self = shared_from_this(), file = std::move(file), queue = std::move(queue),
                       settled = std::move(settled)]() mutable {
        auto checked = std::make_shared<BatchFiles::Checked>(self->files_.check(file));
        queue->async([self = std::move(self), checked = std::move(checked), settled = std::move(settled)] {
            settled(self->settle(*checked));
        });
    });
}

std::optional<platform::URL> Storage::settle(BatchFiles::Checked& checked) {
    std::optional<platform::URL> settled;
    perform([&] { settled = files_.settle(checked); });
    return settled;
}

void Storage::remove(const platform::URL& file) {
    perform([&] { files_.remove(file); });
}

}  // namespace qor
