#include "Platform/Net/TrustedRoots.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

#include "Platform/Foundation/RegularFile.h"

namespace qor::platform::net {
namespace {

// Every public root together is about 0.2 MB of PEM; a file far larger is no CA bundle, and goes to
// libcurl as a path.
constexpr std::size_t kMostCABundleBytes = 8 << 20;

// The contents of each file read so far. Entries are never removed, so a transfer may point at
// them without a copy for as long as it lives.
const std::string* contentsReadOnce(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::string> contents;
    std::lock_guard lock(mutex);
    if (auto found = contents.find(path); found != contents.end()) return &found->second;
    auto read = readRegularFile(path, kMostCABundleBytes, Links::follow);
    if (!read.contents) return nullptr;
    return &contents.emplace(path, std::move(*read.contents)).first->second;
}

}  // namespace

void trustOnlyAuthoritiesIn(CURL* easy, const std::string& caFile) {
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    const std::string* pem = contentsReadOnce(caFile);
    if (!pem) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
        return;
    }
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_blob blob{const_cast<char*>(pem->data()), pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace qor::platform::net
