#include "Platform/Net/TransferEngine.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "Platform/Foundation/RegularFile.h"
#include "Platform/Net/FreedMemory.h"
#include "Platform/Net/MultiDescriptors.h"
#include "Platform/Net/RemoteReach.h"
#include "Platform/Net/ResolverQueue.h"
#include "Platform/Net/Transfer.h"
#include "Platform/Net/URLSession.h"
#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {

namespace {

constexpr long kIdlePollMilliseconds = 10'000;

void initialiseCurlOnce() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
}

// Connections open at once, to every origin together, in use or kept idle for reuse. Each is a
// descriptor of the host's process, whose limit (often 1,024) the host's own files and the SDK's
// share: a container naming a thousand endpoints must not take them all. Transfers beyond it wait
// their turn as those beyond an origin's limit do, their whole-load time-outs running.
constexpr std::size_t kMostConnections = 64;

// Of those, the share remote-named transfers can never take: remote data can name as many slow
// answers as it likes, on hosts of its choosing, and the deployment's own requests (the container,
// the IP echo, analytics uploads, auction-event posts) must still go out at once. They run a few at
// a time: a container download, an IP echo, an upload per analytics destination and an envelope or
// two of auction events; 8 lets all of them run together, and leaves 56 to the ad path, several
// times what an auction with its markup, images and trackers takes.
constexpr std::size_t kDeploymentShare = 8;

// A remote-named transfer whose body brought less than kLeastProgressBytes in its last
// kProgressWindow, counted from when it got its connection, gives that connection up when another
// transfer waits that could take it, and ends as timed out. Any link an ad can be shown over
// brings 1 KiB in well under a second; a server that sends less in 5 s, or takes longer than that
// to answer at all, holds a connection that a waiting load can use better.
constexpr std::size_t kLeastProgressBytes = 1024;
constexpr Clock::duration kProgressWindow = std::chrono::seconds(5);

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

// Closes a remote-named transfer's window of progress once it is over; whether its last whole
// window brought too little.
bool closePaceWindow(Transfer& transfer, Clock::time_point now) {
    if (!transfer.added || !transfer.remoteNamed) return false;
    if (now - transfer.windowStart >= kProgressWindow) {
        transfer.belowPace = transfer.received - transfer.windowStartBytes < kLeastProgressBytes;
        transfer.windowStart = now;
        transfer.windowStartBytes = transfer.received;
    }
    return transfer.belowPace;
}

// Scheme, host and port: the unit connections are shared and limited by.
std::string originOf(const URL& url) {
    std::string origin = lowercasedASCII(url.scheme().value_or(""));
    origin.append("://").append(lowercasedASCII(url.host().value_or("")));
    if (auto port = url.port()) origin.append(1, ':').append(std::to_string(*port));
    return origin;
}

}  // namespace

std::shared_ptr<TransferEngine> TransferEngine::make(const URLSessionConfiguration& configuration) {
    auto engine = std::make_shared<TransferEngine>(configuration);
    engine->thread_ = std::thread([self = engine] { self->run(); });
    return engine;
}

TransferEngine::TransferEngine(const URLSessionConfiguration& configuration) : configuration_(configuration) {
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
    post({cancelRunning ? Command::Kind::invalidate : Command::Kind::finishAndInvalidate,
          {},
          std::move(session),
          {},
          0,
          {}});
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
        int running = 0;
        curl_multi_perform(multi_, &running);
        readMessages();
        enforceTimeouts();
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
        if (transfer->added) curl_multi_remove_handle(multi_, transfer->easy);
    }
    transfers_.clear();
    reported_.clear();
    for (CURL* easy : spareHandles_) curl_easy_cleanup(easy);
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

// A handle keeps its buffers and caches between transfers once reset.
CURL* TransferEngine::takeEasyHandle() {
    if (spareHandles_.empty()) return curl_easy_init();
    CURL* easy = spareHandles_.back();
    spareHandles_.pop_back();
    return easy;
}

void TransferEngine::recycle(Transfer& transfer) {
    constexpr std::size_t kSpareHandles = 16;
    if (transfer.easy == nullptr || spareHandles_.size() >= kSpareHandles) return;
    curl_easy_reset(transfer.easy);
    spareHandles_.push_back(transfer.easy);
    transfer.easy = nullptr;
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

    auto transfer = std::make_unique<Transfer>(*this, task);
    transfer->collects = static_cast<bool>(task->completionHandler_);
    transfer->remoteNamed = request.namedBy() == URLRequestNamer::remoteData;
    double timeout =
        request.hasExplicitTimeoutInterval() ? request.timeoutInterval() : configuration_.timeoutIntervalForRequest;
    if (!(timeout > 0))
        timeout = configuration_.timeoutIntervalForRequest > 0 ? configuration_.timeoutIntervalForRequest
                                                               : URLRequest::defaultTimeoutInterval;
    transfer->timeoutSeconds = timeout;
    transfer->idleTimeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    if (const auto& whole = request.timeoutIntervalForResource()) {
        transfer->deadline = resumedAt + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(*whole, 0.0)));
    }
    transfer->maximumLength = request.maximumResponseLength();
    if (request.namedBy() == URLRequestNamer::remoteData) transfer->redirects = RedirectGuard(adNetworkReach());
    transfer->proxies = ProxyEnvironment::read();
    transfer->followsItself = transfer->proxies.namesAProxy();

    if (task->uploadFile_) {
        const URL& file = *task->uploadFile_;
        if (!file.isFileURL()) {
            completeWithoutTransfer(
                task, URLError(URLError::Code::cannotOpenFile, "The upload source is not a file URL.", file));
            return;
        }
        transfer->file = RegularFile(file.path(), Links::follow).releaseAsStream();
        struct stat status {};
        if (!transfer->file || fstat(fileno(transfer->file), &status) != 0 || !S_ISREG(status.st_mode)) {
            int error = transfer->file ? EISDIR : errno;
            auto code = error == ENOENT   ? URLError::Code::fileDoesNotExist
                        : error == EACCES ? URLError::Code::noPermissionsToReadFile
                                          : URLError::Code::cannotOpenFile;
            std::string text = "The file \"";
            text.append(file.path()).append("\" couldn't be read: ").append(std::strerror(error));
            completeWithoutTransfer(task, URLError(code, std::move(text), file));
            return;
        }
        transfer->uploadSize = status.st_size;
    }

    transfer->origin = originOf(url);
    Transfer& added = *transfer;
    transfers_.push_back(std::move(transfer));
    if (hasFreeConnection(added)) addToMulti(added);
}

bool TransferEngine::hasRoomAtOrigin(const std::string& origin) const {
    int limit = configuration_.httpMaximumConnectionsPerHost;
    if (limit <= 0) return true;
    auto found = activeByOrigin_.find(origin);
    return found == activeByOrigin_.end() || found->second < limit;
}

bool TransferEngine::hasFreeConnection(const Transfer& transfer) const {
    if (inMulti_ >= kMostConnections) return false;
    if (transfer.remoteNamed && remoteInMulti_ >= kMostConnections - kDeploymentShare) return false;
    return hasRoomAtOrigin(transfer.origin);
}

void TransferEngine::addToMulti(Transfer& transfer) {
    // Set up when the transfer gets its connection slot, not when it is queued: a fan-out waiting
    // its turn holds no handles, and the few in flight reuse the spare ones.
    if (!transfer.easy) transfer.configure(takeEasyHandle(), configuration_);
    transfer.added = true;
    ++activeByOrigin_[transfer.origin];
    ++inMulti_;
    if (transfer.remoteNamed) ++remoteInMulti_;
    transfer.windowStart = Clock::now();
    sendHop(transfer);  // one libcurl refuses is finished, and gone from transfers_
}

// The next hop of a transfer that holds its connection slot: to libcurl, or first its host
// resolved when a proxy carries it.
void TransferEngine::sendHop(Transfer& transfer) {
    transfer.lastActivity = Clock::now();
    if (transfer.hostToResolve) {
        resolveHopHost(transfer);
    } else if (curl_multi_add_handle(multi_, transfer.easy) != CURLM_OK) {
        finish(transfer, URLError(URLError::Code::unknown, "The load could not be started.",
                                  transfer.task->originalRequest().url()));
    }
}

// Off this thread: resolving may take as long as the device's resolver does. The deployment's
// own hosts never wait behind names that remote data chose.
void TransferEngine::resolveHopHost(Transfer& transfer) {
    const auto ticket = std::make_shared<const HostAnswerTicket>(HostAnswerTicket{++ticketsIssued_});
    transfer.awaitedAnswer = ticket;
    transfer.answerAwaitedSince = Clock::now();
    const auto lane = transfer.remoteNamed ? ResolverQueue::Lane::remoteNamed : ResolverQueue::Lane::deployment;
    ResolverQueue::shared().resolve(*transfer.hostToResolve, lane, ticket,
                                    [engine = weak_from_this(), number = ticket->number](const ResolvedHost& answer) {
                                        if (auto self = engine.lock()) {
                                            self->post({Command::Kind::hostResolved, {}, {}, {}, number, answer});
                                        }
                                    });
}

void TransferEngine::hostResolved(std::uint64_t ticket, const ResolvedHost& answer) {
    auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& transfer) {
        return transfer->awaitedAnswer && transfer->awaitedAnswer->number == ticket;
    });
    if (found == transfers_.end()) return;  // ended meanwhile
    (*found)->useResolvedHost(answer);
    sendHop(**found);
}

// A redirect the engine follows itself: the same handle, sent again to the next hop.
bool TransferEngine::followRedirect(Transfer& transfer) {
    const auto target = transfer.redirectTarget();
    if (!target) return false;
    curl_multi_remove_handle(multi_, transfer.easy);  // the transfer keeps its connection slot
    if (auto error = transfer.prepareRedirect(*target)) {
        finish(transfer, std::move(error));
    } else {
        sendHop(transfer);
    }
    return true;
}

// A freed connection goes to the transfer waiting longest that may take it: one of the same origin,
// or, when the total cap held it back, of any origin. Nothing to look for when none waits.
void TransferEngine::startWaitingTransfers() {
    while (inMulti_ < transfers_.size() && inMulti_ < kMostConnections) {
        auto waiting = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& transfer) {
            return !transfer->added && hasFreeConnection(*transfer);
        });
        if (waiting == transfers_.end()) return;
        addToMulti(**waiting);  // one libcurl refuses is finished, and gone from transfers_
    }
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
    const bool freed = transfer.added;
    if (transfer.added) {
        curl_multi_remove_handle(multi_, transfer.easy);
        --inMulti_;
        if (transfer.remoteNamed) --remoteInMulti_;
        if (--activeByOrigin_[transfer.origin] == 0) activeByOrigin_.erase(transfer.origin);
    }
    if (!error) transfer.ensureResponse();
    auto task = transfer.task;
    const auto& body = task->originalRequest().httpBody();
    if (transfer.received >= kLargeTransferBytes || (body && body->size() >= kLargeTransferBytes)) {
        releaseFreedMemoryAfterLargeTransfer();
    }
    std::optional<Data> collected;
    if (transfer.collects && !error) collected = std::move(transfer.collected);
    recycle(transfer);
    auto found = std::find_if(transfers_.begin(), transfers_.end(),
                              [&](const auto& candidate) { return candidate.get() == &transfer; });
    if (found != transfers_.end()) transfers_.erase(found);  // `transfer` is gone from here on
    if (task->markCompleted(error)) {
        report({TaskEvent::Kind::completion, task, {}, std::move(collected), std::move(error)});
    }
    if (freed) startWaitingTransfers();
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

// A transfer waiting for a connection has no idle clock yet, but its deadline runs.
bool TransferEngine::hasTimedOut(const Transfer& transfer, Clock::time_point now) {
    if (transfer.deadline && now >= *transfer.deadline) return true;
    return transfer.added && now - transfer.lastActivity >= transfer.idleTimeout;
}

// A remote-named transfer whose last window brought too little, whose connection a waiting
// transfer could take: one of the same origin, or one with room at its own origin (the freed
// connection counts against both caps). Nothing when none waits.
Transfer* TransferEngine::slowTransferOthersWaitFor() const {
    if (inMulti_ == transfers_.size()) return nullptr;
    bool anyWillDo = false;  // one waits with room at its origin: any connection given up will do
    std::set<std::string_view> waitingOrigins;
    for (const auto& transfer : transfers_) {
        if (transfer->added) continue;
        anyWillDo = hasRoomAtOrigin(transfer->origin);
        if (anyWillDo) break;
        waitingOrigins.insert(transfer->origin);
    }
    for (const auto& transfer : transfers_) {
        if (transfer->added && transfer->belowPace && (anyWillDo || waitingOrigins.count(transfer->origin) > 0)) {
            return transfer.get();
        }
    }
    return nullptr;
}

void TransferEngine::enforceTimeouts() {
    auto now = Clock::now();
    bool anyBelowPace = false;
    for (std::size_t i = 0; i < transfers_.size();) {
        auto& transfer = *transfers_[i];
        if (hasTimedOut(transfer, now)) {
            finish(transfer, URLError(URLError::Code::timedOut, "The request timed out.",
                                      transfer.task->originalRequest().url()));
        } else if (transfer.awaitedAnswer && transfer.remoteNamed &&
                   now - transfer.answerAwaitedSince >= ResolverQueue::kRemoteNamedPatience) {
            transfer.redirectRefused = true;  // of unknown reach, as a name the device cannot resolve
            finish(transfer, transfer.outcome(CURLE_COULDNT_RESOLVE_HOST));
        } else {
            anyBelowPace = closePaceWindow(transfer, now) || anyBelowPace;
            ++i;
        }
    }
    // One at a time: each one ended starts the transfer waiting longest that may take its place.
    while (anyBelowPace) {
        Transfer* slow = slowTransferOthersWaitFor();
        if (!slow) break;
        finish(*slow,
               URLError(URLError::Code::timedOut, "The request timed out.", slow->task->originalRequest().url()));
    }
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
    for (const auto& transfer : transfers_) {
        if (transfer->deadline) wakeBy(*transfer->deadline);
        if (transfer->added) wakeBy(transfer->lastActivity + transfer->idleTimeout);
        if (transfer->added && transfer->remoteNamed) wakeBy(transfer->windowStart + kProgressWindow);
        if (transfer->awaitedAnswer && transfer->remoteNamed) {
            wakeBy(transfer->answerAwaitedSince + ResolverQueue::kRemoteNamedPatience);
        }
    }
    return timeout;
}

}  // namespace qor::platform::net
