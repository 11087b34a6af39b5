/*
 * Keeps one load's state behind a mutex shared by caller threads and the session's I/O thread.
 * resume and cancel advance the state, then hand the task to the session's engine, while the I/O
 * thread records the response and the completion. The state only goes suspended to running,
 * suspended or running to canceling, and any other state to completed once.
 */
#include "Platform/Net/URLSessionTask.h"

#include "Platform/Net/TransferEngine.h"
#include "Platform/Net/URLSession.h"

namespace qor::platform {

URLSessionTask::URLSessionTask(std::shared_ptr<URLSession> session, std::int64_t identifier, URLRequest request,
                               std::optional<URL> uploadFile, URLSessionCompletionHandler completionHandler,
                               net::TransferKind kind)
    : session_(std::move(session)),
      engine_(session_->engine_),
      identifier_(identifier),
      request_(std::move(request)),
      uploadFile_(std::move(uploadFile)),
      completionHandler_(std::move(completionHandler)),
      kind_(kind) {}

URLSessionTask::State URLSessionTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<URLResponse> URLSessionTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

std::optional<URLError> URLSessionTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void URLSessionTask::resume() {
    {
        std::lock_guard lock(mutex_);
        // A second resume, or one after cancel, returns here, so the engine is asked to start each
        // task at most once.
        if (state_ != State::suspended) return;
        state_ = State::running;
    }
    engine_->start(shared_from_this());
}

void URLSessionTask::cancel() {
    {
        std::lock_guard lock(mutex_);
        // A suspended task's cancel still reaches the engine; a repeated cancel sends nothing
        // more.
        if (state_ == State::completed || state_ == State::canceling) return;
        state_ = State::canceling;
    }
    engine_->cancel(shared_from_this());
}

void URLSessionTask::setResponse(std::shared_ptr<URLResponse> response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
}

bool URLSessionTask::markCompleted(std::optional<URLError> error) {
    std::lock_guard lock(mutex_);
    // Only the first completion's error is kept; false tells the caller this one came after it.
    if (state_ == State::completed) return false;
    state_ = State::completed;
    error_ = std::move(error);
    return true;
}

}  // namespace qor::platform
