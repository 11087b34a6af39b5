#pragma once

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qor::testing {

// A SOCKS4 and SOCKS5 proxy on 127.0.0.1 and a port of the system's choosing, for tests of what a
// client hands a proxy that takes an address: CONNECT only, no authentication, to the IPv4 or
// IPv6 address the client gives (a name, as socks4a and socks5h send, is refused), then the bytes
// relayed both ways until either side closes.
//
//     testing::SocksProxy proxy;
//     testing::ScopedEnvironment all("all_proxy", proxy.url("socks5"));
class SocksProxy {
public:
    SocksProxy();
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    // "SCHEME://127.0.0.1:PORT".
    std::string url(const std::string& scheme) const;

private:
    void acceptConnections();
    void serve(int client);
    int connectAsAsked(int client);
    void relay(int client, int server);
    // Opened and closed under mutex_, so that stopping shuts down only descriptors still open.
    int track(int fd);
    void closeTracked(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> open_;
    std::vector<std::thread> connections_;
};

}  // namespace qor::testing
