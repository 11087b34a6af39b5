#include "Platform/Net/TransferEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "Platform/Net/ConnectionPolicy.h"
#include "Platform/Net/FreedMemory.h"
#include "Platform/Net/MultiDescriptors.h"
#include "Platform/Net/RemoteReach.h"
#include "Platform/Net/ResolverQueue.h"
#include "Platform/Net/Transfer.h"
#include "Platform/Net/URLSession.h"

namespace qor::platform::net {

namespace {

constexpr long kIdlePollMilliseconds = 10'000;

void initialiseCurlOnce() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
}

// libcurl's default sizes its idle-connection cache by the transfers in flight, so the last of a
// fan-out to several hosts to finish would close the others' connections and the next round open
// (and for https, handshake) them again; the cache holds as many as may be open, so that a
// burst's connections serve the next burst too. When every one is taken, libcurl closes the
// oldest idle one to open another, so idle and busy ones together stay within the cap.
CURLM* makeMulti() {
    CURLM* multi = makeMultiClosedOnExec();
    if (multi) {
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kMostConnections));
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kMostConnections));
    }
    return multi;
}

}  // namespace

std::shared_ptr<TransferEngine> TransferEngine::make(const URLSessionConfiguration& configuration) {
    auto engine = std::make_shared<TransferEngine>(configuration);
    engine->thread_ = std::thread([self = engine] { self->run(); });
    return engine;
}

TransferEngine::TransferEngine(const URLSessionConfiguration& configuration)
    : configuration_(configuration), lists_(configuration_) {
    initialiseCurlOnce();
    multi_ = makeMulti();
}

TransferEngine::~TransferEngine() {
    if (thread_.joinable()) thread_.detach();
}

void TransferEngine::start(std::shared_ptr<URLSessionTask> task) {
    post({Command::Kind::start, std::move(task), {}, Clock::now(), 0, {}});
}

void TransferEngine::cancel(std::shared_ptr<URLSessionTask> task) {
    post({Command::Kind::cancel, std::move(task), {}, {}, 0, {}});
}

void TransferEngine::invalidate(std::shared_ptr<URLSession> session, bool cancelRunning) {
    const auto kind = cancelRunning ? Command::Kind::invalidate : Command::Kind::finishAndInvalidate;
    post({kind, {}, std::move(session), {}, 0, {}});
}

// The I/O thread is woken only when it waits: while it runs, it looks at the commands before
// it waits again.
void TransferEngine::post(Command command) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    commands_.push_back(std::move(command));
    if (!polling_) return;
    polling_ = false;
    curl_multi_wakeup(multi_);
}

void TransferEngine::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        curl_multi_wakeup(multi_);
    }
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();  // the loop notices stopping_ once the current step returns
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void TransferEngine::run() {
    while (true) {
        std::vector<Command> commands;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            polling_ = false;  // awake: posts need not wake it
            commands.swap(commands_);
        }
        for (auto& command : commands) execute(command);
        // Let go of the started tasks before their events leave: the delegate queue's operation
        // then holds a finished task last, so the task and what its handler holds end there, and
        // no destructor of the host's runs on this thread.
        commands.clear();
        shareConnections();
        int running = 0;
        curl_multi_perform(multi_, &running);
        readMessages();
        enforceTimeouts();
        shareConnections();
        releaseDelegateIfDone();
        deliverReported();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            if (!commands_.empty()) continue;
            polling_ = true;
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(pollTimeoutMilliseconds()), nullptr);
    }
    // Shut down: no more events; the tasks simply stay unfinished.
    for (auto& transfer : transfers_) {
        if (transfer->holdsConnection) curl_multi_remove_handle(multi_, transfer->easy);
    }
    transfers_.clear();
    reported_.clear();
    spareHandles_.clear();
    sessionAwaitingRelease_.reset();
    std::lock_guard lock(mutex_);
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
}

void TransferEngine::execute(Command& command) {
    switch (command.kind) {
        case Command::Kind::start:
            begin(command.task, command.postedAt);
            break;
        case Command::Kind::cancel:
            abort(command.task);
            break;
        case Command::Kind::invalidate:
            invalidated_ = true;
            while (!transfers_.empty()) finish(*transfers_.front(), URLError(URLError::Code::cancelled, "cancelled"));
            sessionAwaitingRelease_ = std::move(command.session);
            break;
        case Command::Kind::finishAndInvalidate:
            invalidated_ = true;
            sessionAwaitingRelease_ = std::move(command.session);
            break;
        case Command::Kind::hostResolved:
            hostResolved(command.ticket, command.answer);
            break;
    }
}

void TransferEngine::releaseDelegateIfDone() {
    if (!sessionAwaitingRelease_ || !transfers_.empty()) return;
    auto session = std::move(sessionAwaitingRelease_);
    deliverReported();  // the release comes after every event
    session->deliverInvalidation();
    // An invalidated session sends nothing more: close its kept-alive connections now.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    curl_multi_cleanup(multi_);
    multi_ = makeMulti();
}

void TransferEngine::report(TaskEvent event) { reported_.push_back(std::move(event)); }

void TransferEngine::takeChunk(const std::shared_ptr<URLSessionTask>& task, Data chunk) {
    report({TaskEvent::Kind::data, task, std::move(chunk), {}, {}});
}

// One operation on the delegate queue per turn of the loop, not one per event: every task of
// this engine belongs to the same session.
void TransferEngine::deliverReported() {
    if (reported_.empty()) return;
    auto& session = *reported_.front().task->session_;
    session.deliverEvents(std::move(reported_));
    reported_.clear();
}

void TransferEngine::completeWithoutTransfer(const std::shared_ptr<URLSessionTask>& task, URLError error) {
    if (!task->markCompleted(error)) return;
    report({TaskEvent::Kind::completion, task, {}, std::nullopt, std::move(error)});
}

void TransferEngine::begin(const std::shared_ptr<URLSessionTask>& task, Clock::time_point resumedAt) {
    if (task->state() != URLSessionTask::State::running) return;  // cancelled before it got here
    if (invalidated_) {
        completeWithoutTransfer(task, URLError(URLError::Code::cancelled, "cancelled"));
        return;
    }
    const URLRequest& request = task->originalRequest();
    if (!request.url()) {
        completeWithoutTransfer(task, URLError(URLError::Code::badURL, "The request has no URL."));
        return;
    }
    const URL& url = *request.url();
    // One text whatever the URL names, so that a failure tells nothing about local paths.
    if (!isWebURL(url)) {
        completeWithoutTransfer(task, URLError(URLError::Code::unsupportedURL, "unsupported URL", url));
        return;
    }
    // Before any lookup or connection: there is nothing to look up, and through a proxy nothing
    // would ever answer.
    if (!namesAHost(url)) {
        completeWithoutTransfer(task, URLError(URLError::Code::badURL, "The URL names no host.", url));
        return;
    }

    // Read as libcurl reads it, once: a URL without a host, or whose host holds '%' once decoded,
    // fails here, before any lookup.
    auto firstHop = firstHops_.read(url.absoluteString());
    if (!firstHop) {
        completeWithoutTransfer(task, URLError(URLError::Code::badURL, "The URL names no host.", url));
        return;
    }
    auto transfer = std::make_unique<Transfer>(static_cast<ChunkSink&>(*this), task, std::move(*firstHop));
    if (auto refused = transfer->bound(configuration_, resumedAt)) {
        completeWithoutTransfer(task, std::move(*refused));
        return;
    }
    transfers_.push_back(std::move(transfer));  // started by shareConnections(), at once if it may
}

void TransferEngine::addToMulti(Transfer& transfer) {
    // Set up when the transfer gets its connection slot, not when it is queued: a fan-out waiting
    // its turn holds no handles, and the few in flight reuse the spare ones.
    if (!transfer.easy) transfer.configure(spareHandles_.take(), configuration_, lists_);
    transfer.holdConnection(Clock::now());
    ++connectionsHeld_;
    sendHop(transfer);  // one libcurl refuses is finished, and gone from transfers_
}

// The next hop of a transfer that holds its connection slot: to libcurl, or first its host
// resolved when a proxy carries it.
void TransferEngine::sendHop(Transfer& transfer) {
    if (transfer.hop.hostToResolve) {
        resolveHopHost(transfer);
    } else if (curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) {
        finish(transfer, URLError(URLError::Code::unknown, "The load could not be started.",
                                  transfer.task->originalRequest().url()));
    }
}

// Off this thread: resolving may take as long as the device's resolver does. Neither the
// deployment's own hosts nor bids' wait behind names an ad named; a name answered a short while
// ago is answered at once.
void TransferEngine::resolveHopHost(Transfer& transfer) {
    const auto ticket = std::make_shared<const HostAnswerTicket>(HostAnswerTicket{++ticketsIssued_});
    transfer.awaitAnswer(ticket, Clock::now());
    const auto kept = ResolverQueue::shared().resolve(
        *transfer.hop.hostToResolve, transfer.lookupLane(), ticket,
        [engine = weak_from_this(), number = ticket->number](const ResolvedHost& answer) {
            if (auto self = engine.lock()) self->post({Command::Kind::hostResolved, {}, {}, {}, number, answer});
        });
    if (!kept) return;
    transfer.useResolvedHost(*kept, Clock::now());
    sendHop(transfer);
}

void TransferEngine::hostResolved(std::uint64_t ticket, const ResolvedHost& answer) {
    auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& transfer) {
        return transfer->hop.awaitedAnswer && transfer->hop.awaitedAnswer->number == ticket;
    });
    if (found == transfers_.end()) return;  // ended meanwhile
    (*found)->useResolvedHost(answer, Clock::now());
    sendHop(**found);
}

// A redirect the engine follows itself: the same handle, sent again to the next hop.
bool TransferEngine::followRedirect(Transfer& transfer) {
    const auto target = transfer.redirectTarget();
    if (!target) return false;
    curl_multi_remove_handle(multi_, transfer.easy);  // the transfer keeps its connection slot
    if (auto error = transfer.followTo(*target, Clock::now())) {
        finish(transfer, std::move(error));
    } else {
        sendHop(transfer);
    }
    return true;
}

void TransferEngine::abort(const std::shared_ptr<URLSessionTask>& task) {
    auto found = std::find_if(transfers_.begin(), transfers_.end(),
                              [&](const auto& transfer) { return transfer->task == task; });
    if (found != transfers_.end()) {
        finish(**found, URLError(URLError::Code::cancelled, "cancelled", task->originalRequest().url()));
    } else {
        completeWithoutTransfer(task, URLError(URLError::Code::cancelled, "cancelled", task->originalRequest().url()));
    }
}

void TransferEngine::finish(Transfer& transfer, std::optional<URLError> error) {
    if (transfer.holdsConnection) {
        curl_multi_remove_handle(multi_, transfer.easy);
        --connectionsHeld_;
    }
    if (!error) transfer.ensureResponse();
    auto task = transfer.task;
    const auto& body = task->originalRequest().httpBody();
    if (transfer.received >= kLargeTransferBytes || (body && body->size() >= kLargeTransferBytes)) {
        releaseFreedMemoryAfterLargeTransfer();
    }
    std::optional<Data> collected;
    if (!error) collected = transfer.takeCollected();
    transfer.giveHandleTo(spareHandles_);
    auto found = std::find_if(transfers_.begin(), transfers_.end(),
                              [&](const auto& candidate) { return candidate.get() == &transfer; });
    if (found != transfers_.end()) transfers_.erase(found);  // `transfer` is gone from here on
    if (task->markCompleted(error)) {
        report({TaskEvent::Kind::completion, task, {}, std::move(collected), std::move(error)});
    }
}

void TransferEngine::readMessages() {
    int remaining = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &remaining)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (!transfer) continue;
        CURLcode result = message->data.result;
        if (result == CURLE_OK && followRedirect(*transfer)) continue;
        std::optional<URLError> error = transfer->outcome(result);
        // The ad network's container came from there: what remote data names may reach as far.
        const auto& request = transfer->task->originalRequest();
        if (result == CURLE_OK && request.namedBy() == URLRequestNamer::adNetwork && transfer->reached) {
            setAdNetworkReach(*transfer->reached);
        }
        finish(*transfer, std::move(error));
    }
}

void TransferEngine::timeOut(Transfer& transfer) {
    finish(transfer,
           URLError(URLError::Code::timedOut, "The request timed out.", transfer.task->originalRequest().url()));
}

void TransferEngine::enforceTimeouts() {
    const auto now = Clock::now();
    std::vector<Transfer*> overdue;
    std::vector<Transfer*> outOfPatience;
    for (const auto& transfer : transfers_) {
        if (transfer->isOverdue(now)) {
            overdue.push_back(transfer.get());
        } else if (const auto end = transfer->patienceEnds(); end && now >= *end) {
            outOfPatience.push_back(transfer.get());
        }
    }
    for (Transfer* transfer : overdue) timeOut(*transfer);
    for (Transfer* transfer : outOfPatience) finish(*transfer, transfer->outOfPatience());
}

// Which waiting transfers start and which running ones give way is the connection policy's
// decision; the engine only carries it out. A transfer that gives way ends as timed out.
void TransferEngine::shareConnections() {
    reviewBy_.reset();
    if (connectionsHeld_ == transfers_.size()) return;  // none waits
    standings_.clear();
    for (const auto& transfer : transfers_) standings_.push_back(transfer->standing());
    const auto decision = decideConnections(standings_, configuration_.httpMaximumConnectionsPerHost, Clock::now());
    reviewBy_ = decision.reviewBy;
    std::vector<Transfer*> givingWay, starting;
    for (auto i : decision.givingWay) givingWay.push_back(transfers_[i].get());
    for (auto i : decision.starting) starting.push_back(transfers_[i].get());
    for (Transfer* slow : givingWay) timeOut(*slow);
    for (Transfer* next : starting) addToMulti(*next);  // one libcurl refuses is finished at once
}

long TransferEngine::pollTimeoutMilliseconds() const {
    long timeout = kIdlePollMilliseconds;
    long curlTimeout = -1;
    curl_multi_timeout(multi_, &curlTimeout);
    if (curlTimeout >= 0) timeout = std::min(timeout, curlTimeout);
    auto now = Clock::now();
    auto wakeBy = [&](Clock::time_point due) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        timeout = std::min<long>(timeout, std::max<long>(0, left.count() + 1));
    };
    if (reviewBy_) wakeBy(*reviewBy_);
    for (const auto& transfer : transfers_) {
        if (transfer->deadline) wakeBy(*transfer->deadline);
        if (transfer->holdsConnection) wakeBy(transfer->lastActivity + transfer->idleTimeout);
        if (const auto end = transfer->patienceEnds()) wakeBy(*end);
    }
    return timeout;
}

}  // namespace qor::platform::net
