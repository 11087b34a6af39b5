#include "Platform/Net/TrustedRoots.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Support/Console.h"

namespace qor::platform::net {
namespace {

// Written off the caller's thread: the caller is a session's I/O thread, holding the lock below,
// and the console writer is the host's.
void sayRootsUnread(const std::string& path, std::string reason) {
    DispatchQueue::global()->async([name = std::filesystem::path(path).filename().string(), reason] {
        writeConsoleLine("QORUniversalSDK: the trusted roots in ", name, " cannot be read (", reason,
                         "): every TLS load fails");
    });
}

// What reading each file named so far gave: its bytes, or nothing when it could not be read.
// Entries are never removed, so a transfer may point at the bytes without a copy for as long as it
// lives; the table outlives the sessions' threads.
const std::string* contentsReadOnce(const std::string& path) {
    static std::mutex mutex;
    static auto* contents = new std::map<std::string, std::optional<std::string>>;
    std::lock_guard lock(mutex);
    auto found = contents->find(path);
    if (found == contents->end()) {
        auto read = readRegularFile(path, kMostTrustedRootsBytes, Links::follow);
        if (!read.contents) sayRootsUnread(path, read.refusal.empty() ? std::strerror(ENOENT) : read.refusal);
        found = contents->emplace(path, std::move(read.contents)).first;
    }
    return found->second ? &*found->second : nullptr;
}

// Holds no certificate: a TLS handshake finds no root to trust and fails before it sends anything.
constexpr char kNoRoots[] = "the trusted roots could not be read";

}  // namespace

void trustOnlyAuthoritiesIn(CURL* easy, const std::string& caFile) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    const std::string* pem = contentsReadOnce(caFile);
    curl_blob blob{const_cast<char*>(pem ? pem->data() : kNoRoots), pem ? pem->size() : sizeof kNoRoots - 1,
                   CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace qor::platform::net
