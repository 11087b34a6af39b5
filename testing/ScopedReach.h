#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Net/RemoteReach.h"
#include "Platform/Net/ResolverQueue.h"

// Test seams of the remote-reach rule (see Platform/Net/RemoteReach.h). Header-only: only the
// suites that link the platform's net component include it.
namespace qor::testing {

// Sets how far the ad network's own server is (as a container download would) for its lifetime,
// for tests that load what remote data names without downloading a container first.
class ScopedAdNetworkReach {
public:
    explicit ScopedAdNetworkReach(platform::net::AddressReach reach) : previous_(platform::net::adNetworkReach()) {
        platform::net::setAdNetworkReach(reach);
    }
    ~ScopedAdNetworkReach() { platform::net::setAdNetworkReach(previous_); }
    ScopedAdNetworkReach(const ScopedAdNetworkReach&) = delete;
    ScopedAdNetworkReach& operator=(const ScopedAdNetworkReach&) = delete;

private:
    platform::net::AddressReach previous_;
};

// Ranks one loopback address as public for its lifetime, so that a server on it plays one on the
// open internet while the rest of loopback stays the device's own. Puts back the ad network's
// reach it found, which a container downloaded meanwhile changes.
class ScopedPublicAddress {
public:
    explicit ScopedPublicAddress(const char* address) : reach_(platform::net::adNetworkReach()) {
        declared().store(address);
        previous_ = platform::net::setPublicAddressDeclaration(&isDeclared);
    }
    ~ScopedPublicAddress() {
        platform::net::setPublicAddressDeclaration(previous_);
        declared().store(nullptr);
    }
    ScopedPublicAddress(const ScopedPublicAddress&) = delete;
    ScopedPublicAddress& operator=(const ScopedPublicAddress&) = delete;

private:
    static std::atomic<const char*>& declared() {
        static std::atomic<const char*> address{nullptr};
        return address;
    }
    static bool isDeclared(std::string_view numericAddress) {
        const char* address = declared().load();
        return address != nullptr && numericAddress == address;
    }

    ScopedAdNetworkReach reach_;
    platform::net::PublicAddressDeclaration previous_ = nullptr;
};

// Answers the device's lookups of a few names for its lifetime, as a name server would: each to
// the addresses given (none: the name does not resolve), after the delay given, and counts them.
// Other names are the device's to answer. A lookup still waiting when it goes away ends at once,
// unanswered.
class ScopedHostLookup {
public:
    struct Answer {
        std::vector<std::string> addresses;
        std::chrono::milliseconds delay{0};
    };

    explicit ScopedHostLookup(std::map<std::string, Answer> answers) {
        {
            std::lock_guard lock(state().mutex);
            state().answers = std::move(answers);
            state().asked.clear();
        }
        previous_ = platform::net::setHostLookup(&lookUp);
        platform::net::ResolverQueue::shared().forgetKeptAnswers();  // the device's, or another test's
    }
    ~ScopedHostLookup() {
        platform::net::setHostLookup(previous_);
        platform::net::ResolverQueue::shared().forgetKeptAnswers();
        std::lock_guard lock(state().mutex);
        state().answers.clear();
        ++state().generation;
        state().changed.notify_all();
    }
    ScopedHostLookup(const ScopedHostLookup&) = delete;
    ScopedHostLookup& operator=(const ScopedHostLookup&) = delete;

    // How many times the device looked this name up, one of the names answered here.
    static std::size_t lookupsOf(const std::string& name) {
        std::lock_guard lock(state().mutex);
        const auto found = state().asked.find(name);
        return found == state().asked.end() ? 0 : found->second;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::string, Answer> answers;
        std::map<std::string, std::size_t> asked;
        std::uint64_t generation = 0;
    };
    static State& state() {
        static State* shared = new State;  // a lookup may still wait after the test
        return *shared;
    }
    static std::optional<std::vector<std::string>> lookUp(std::string_view host) {
        std::unique_lock lock(state().mutex);
        const auto found = state().answers.find(std::string(host));
        if (found == state().answers.end()) return std::nullopt;
        ++state().asked[found->first];
        const Answer answer = found->second;
        const auto generation = state().generation;
        if (state().changed.wait_for(lock, answer.delay, [&] { return state().generation != generation; })) {
            return std::vector<std::string>{};
        }
        return answer.addresses;
    }

    platform::net::HostLookup previous_ = nullptr;
};

}  // namespace qor::testing
