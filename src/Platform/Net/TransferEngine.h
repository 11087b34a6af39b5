#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URLError.h"
#include "Platform/Net/ConnectionPolicy.h"
#include "Platform/Net/HopURL.h"
#include "Platform/Net/RemoteReach.h"
#include "Platform/Net/SpareHandles.h"
#include "Platform/Net/Transfer.h"
#include "Platform/Net/URLSessionConfiguration.h"

namespace qor::platform {
class URLSession;
class URLSessionTask;
}  // namespace qor::platform

namespace qor::platform::net {

// What a task reports to its session's delegate: a chunk of its body, or its end.
struct TaskEvent {
    enum class Kind { data, completion } kind;
    std::shared_ptr<URLSessionTask> task;
    Data data;                      // a chunk (data)
    std::optional<Data> collected;  // the whole body for a completion handler (completion)
    std::optional<URLError> error;  // (completion)
};

// The I/O side of one URLSession: a thread running libcurl's multi interface.
// Other threads only queue commands; every curl handle is touched on the I/O
// thread alone, and every task event is handed to the session from there, so a
// task's events leave in the order they happened.
class TransferEngine final : public std::enable_shared_from_this<TransferEngine>, private ChunkSink {
public:
    static std::shared_ptr<TransferEngine> make(const URLSessionConfiguration& configuration);
    ~TransferEngine();

    void start(std::shared_ptr<URLSessionTask> task);
    void cancel(std::shared_ptr<URLSessionTask> task);
    // Cancels everything (cancelRunning) or waits for the running transfers, then
    // asks the session to release its delegate; later starts end as cancelled.
    void invalidate(std::shared_ptr<URLSession> session, bool cancelRunning);
    // Stops the thread without further events. Safe from the I/O thread itself.
    void shutdown();

    explicit TransferEngine(const URLSessionConfiguration& configuration);

private:
    struct Command {
        enum class Kind { start, cancel, invalidate, finishAndInvalidate, hostResolved } kind;
        std::shared_ptr<URLSessionTask> task;
        std::shared_ptr<URLSession> session;
        std::chrono::steady_clock::time_point postedAt;  // start: when the task was resumed
        std::uint64_t ticket = 0;                        // hostResolved: whose, and the answer
        ResolvedHost answer;
    };

    void post(Command command);
    void run();
    void execute(Command& command);
    void begin(const std::shared_ptr<URLSessionTask>& task, std::chrono::steady_clock::time_point resumedAt);
    void abort(const std::shared_ptr<URLSessionTask>& task);
    void finish(Transfer& transfer, std::optional<URLError> error);
    void completeWithoutTransfer(const std::shared_ptr<URLSessionTask>& task, URLError error);
    void addToMulti(Transfer& transfer);
    void sendHop(Transfer& transfer);
    void resolveHopHost(Transfer& transfer);
    void hostResolved(std::uint64_t ticket, const ResolvedHost& answer);
    bool followRedirect(Transfer& transfer);
    void readMessages();
    void timeOut(Transfer& transfer);
    void enforceTimeouts();
    void shareConnections();
    long pollTimeoutMilliseconds() const;
    void releaseDelegateIfDone();
    void report(TaskEvent event);
    void takeChunk(const std::shared_ptr<URLSessionTask>& task, Data chunk) override;
    void deliverReported();

    const URLSessionConfiguration configuration_;
    // I/O thread only, as the transfers are.
    TransferLists lists_;
    CURLM* multi_ = nullptr;
    std::thread thread_;

    std::mutex mutex_;  // guards commands_, stopping_, polling_ and the wake-up of multi_
    std::vector<Command> commands_;
    bool stopping_ = false;
    bool polling_ = false;  // the I/O thread waits (or is about to) in curl_multi_poll, unwoken

    // I/O thread only. Every transfer of the session, in the order begun: those the connection
    // policy holds back wait here before libcurl sees them (its own limits can leave waiting
    // transfers stalled).
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::size_t connectionsHeld_ = 0;  // transfers that hold a connection (Transfer::holdsConnection)
    // What the connection policy was last asked about, and when to ask it again at the latest.
    std::vector<TransferStanding> standings_;
    std::optional<std::chrono::steady_clock::time_point> reviewBy_;
    std::uint64_t ticketsIssued_ = 0;  // for the hosts of hops through a proxy
    bool invalidated_ = false;
    std::shared_ptr<URLSession> sessionAwaitingRelease_;
    // Events of one turn of the loop, handed to the delegate queue together at its end.
    std::vector<TaskEvent> reported_;
    // Finished handles, reset, for the next transfers (their buffers stay allocated).
    SpareHandles spareHandles_;
    // The requests' URLs as read for their first hops.
    ReadHopURLs firstHops_;
};

}  // namespace qor::platform::net
