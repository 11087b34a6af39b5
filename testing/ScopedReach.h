#pragma once

#include <atomic>
#include <string_view>

#include "Platform/Net/RemoteReach.h"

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

}  // namespace qor::testing
