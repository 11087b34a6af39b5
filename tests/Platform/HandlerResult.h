/*
 * Collects the three arguments a URLSession completion handler receives and lets a test block
 * until they arrive. handler() returns a closure that captures this, so the struct must outlive
 * the task. wait() returns false if the timeout passes first.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Net/URLSession.h"

namespace qor::platform {

// The outcome of a completion-handler task, waited for.
struct HandlerResult {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<Data> data;
    std::shared_ptr<URLResponse> response;
    std::optional<URLError> error;
    // Counts every invocation, while done stays true after the first.
    int calls = 0;

    URLSessionCompletionHandler handler() {
        return [this](std::optional<Data> data, std::shared_ptr<URLResponse> response, std::optional<URLError> error) {
            std::lock_guard lock(mutex);
            this->data = std::move(data);
            this->response = std::move(response);
            this->error = std::move(error);
            ++calls;
            done = true;
            changed.notify_all();
        };
    }

    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and a handler that already ran before wait began.
        return changed.wait_for(lock, timeout, [&] { return done; });
    }
};

}  // namespace qor::platform
