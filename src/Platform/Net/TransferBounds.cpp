// How far a transfer may go before it ends: the time-outs, deadline, answer limit and upload
// source it is given when its load begins (Transfer::bound), the clocks that start with its
// connection (holdConnection), and those the engine checks on every turn of its loop (isOverdue,
// patienceEnds). All of it runs on the engine's I/O thread.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/Foundation/RegularFile.h"
#include "Platform/Net/ResolverQueue.h"
#include "Platform/Net/Transfer.h"
#include "Platform/Net/URLSessionTask.h"

namespace qor::platform::net {

namespace {

Clock::duration durationOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::optional<URLError> Transfer::bound(const URLSessionConfiguration& configuration, Clock::time_point resumedAt) {
    const URLRequest& request = task->originalRequest();
    collects = static_cast<bool>(task->completionHandler_);
    double timeout =
        request.hasExplicitTimeoutInterval() ? request.timeoutInterval() : configuration.timeoutIntervalForRequest;
    if (!(timeout > 0))
        timeout = configuration.timeoutIntervalForRequest > 0 ? configuration.timeoutIntervalForRequest
                                                              : URLRequest::defaultTimeoutInterval;
    timeoutSeconds = timeout;
    idleTimeout = durationOf(timeout);
    if (const auto& whole = request.timeoutIntervalForResource()) {
        wholeLoad = durationOf(std::max(*whole, 0.0));
        if (remoteNamed()) deadline = resumedAt + *wholeLoad;  // the rest start theirs with a connection
    }
    maximumLength = request.maximumResponseLength();
    if (remoteNamed()) redirects = RedirectGuard(adNetworkReach());
    proxies = ProxyEnvironment::read();
    return task->uploadFile_ ? openUpload(*task->uploadFile_) : std::nullopt;
}

// A regular file only, opened without blocking: a FIFO or a device named as the source must not
// stall the I/O thread that every transfer of the session shares.
std::optional<URLError> Transfer::openUpload(const URL& source) {
    if (!source.isFileURL()) {
        return URLError(URLError::Code::cannotOpenFile, "The upload source is not a file URL.", source);
    }
    file = RegularFile(source.path(), Links::follow).releaseAsStream();
    struct stat status {};
    if (file && fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        uploadSize = status.st_size;
        return std::nullopt;
    }
    const int error = file ? EISDIR : errno;
    const auto code = error == ENOENT   ? URLError::Code::fileDoesNotExist
                      : error == EACCES ? URLError::Code::noPermissionsToReadFile
                                        : URLError::Code::cannotOpenFile;
    std::string text = "The file \"";
    text.append(source.path()).append("\" couldn't be read: ").append(std::strerror(error));
    return URLError(code, std::move(text), source);
}

bool Transfer::remoteNamed() const { return task->originalRequest().namedBy() == URLRequestNamer::remoteData; }

void Transfer::holdConnection(Clock::time_point now) {
    holdsConnection = true;
    connectedAt = now;
    lastActivity = now;
    if (wholeLoad && !deadline) deadline = now + *wholeLoad;
}

// A transfer waiting for a connection has no idle clock yet; a remote-named one's deadline runs
// (the deployment's starts with its connection).
bool Transfer::isOverdue(Clock::time_point now) const {
    if (deadline && now >= *deadline) return true;
    return holdsConnection && now - lastActivity >= idleTimeout;
}

std::optional<Clock::time_point> Transfer::patienceEnds() const {
    if (!hop.awaitedAnswer || !remoteNamed()) return std::nullopt;
    return hop.answerAwaitedSince + ResolverQueue::kRemoteNamedPatience;
}

}  // namespace qor::platform::net
