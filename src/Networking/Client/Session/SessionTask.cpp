/*
 * Builds the platform task behind a SessionTask: an upload from the file when a file URL is given,
 * else a data task of the given kind.
 */
#include "Networking/Client/Session/SessionTask.h"

namespace qor {
namespace {

std::shared_ptr<platform::URLSessionDataTask> makeTask(platform::URLSession& session, platform::URLRequest request,
                                                       const std::optional<platform::URL>& fileURL,
                                                       platform::net::TransferKind kind) {
    if (fileURL) return session.uploadTask(std::move(request), *fileURL);
    return session.dataTask(std::move(request), kind);
}

}  // namespace

SessionTask::SessionTask(std::shared_ptr<platform::URLSession> session, platform::URLRequest request,
                         const std::optional<platform::URL>& fileURL, platform::net::TransferKind kind)
    : session(std::move(session)), task(makeTask(*this->session, std::move(request), fileURL, kind)) {}

}  // namespace qor
