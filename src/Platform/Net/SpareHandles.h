#pragma once

// The engine's spare libcurl easy handles: a finished transfer's handle, reset, serves the next
// one with its buffers and caches kept. Used on the engine's I/O thread only:
//     CURL* easy = spares.take();           // a spare one, or a new one
//     if (spares.keep(easy)) easy = nullptr; // reset and kept; else still the caller's to clean up
#include <curl/curl.h>

#include <cstddef>
#include <vector>

namespace qor::platform::net {

class SpareHandles {
public:
    SpareHandles() = default;
    ~SpareHandles() {
        for (CURL* easy : spares_) curl_easy_cleanup(easy);
    }
    SpareHandles(const SpareHandles&) = delete;
    SpareHandles& operator=(const SpareHandles&) = delete;

    CURL* take() {
        if (spares_.empty()) return curl_easy_init();
        CURL* easy = spares_.back();
        spares_.pop_back();
        return easy;
    }

    // Keeps a handle libcurl no longer runs; false when there are enough spares already, and the
    // handle stays the caller's.
    bool keep(CURL* easy) {
        if (easy == nullptr || spares_.size() >= kMostSpares) return false;
        curl_easy_reset(easy);
        spares_.push_back(easy);
        return true;
    }

    void clear() {
        for (CURL* easy : spares_) curl_easy_cleanup(easy);
        spares_.clear();
    }

private:
    // A burst's worth: past it, a finished transfer's handle is cleaned up with it.
    static constexpr std::size_t kMostSpares = 16;
    std::vector<CURL*> spares_;
};

}  // namespace qor::platform::net
