/*
 * Runs a SOCKS4 and SOCKS5 CONNECT proxy on a loopback port the kernel picks. The constructor
 * starts an accept thread, and that thread starts one thread per client. Each client thread reads
 * the handshake into a Destination, connects to it, answers the client, then relays bytes both
 * ways until a side closes or fails. Every descriptor in use is kept in open_ under mutex_. The
 * destructor sets stopping_ and shuts those descriptors down, which wakes each blocked recv, poll
 * and accept before it joins the threads.
 */
#include "testing/SocksProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace qor::testing {
namespace {

// Loops because recv may return fewer bytes than asked. It returns false on an error, or when the
// peer closes (recv returns 0) before all bytes arrive.
bool readExactly(int fd, void* into, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(into);
    while (length > 0) {
        const auto got = recv(fd, bytes, length, 0);
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* from, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the whole test process.
        const auto sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The address a client asked for, as a socket address; the family is 0 when it named a host.
struct Destination {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The address and port are copied as received, already in network byte order, so no htons is
// needed: port bytes 0x1F 0x90 give port 8080.
Destination ipv4(const std::uint8_t* address, const std::uint8_t* port) {
    Destination destination;
    auto& in = reinterpret_cast<sockaddr_in&>(destination.address);
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address, 4);
    std::memcpy(&in.sin_port, port, 2);
    destination.length = sizeof in;
    return destination;
}

Destination ipv6(const std::uint8_t* address, const std::uint8_t* port) {
    Destination destination;
    auto& in6 = reinterpret_cast<sockaddr_in6&>(destination.address);
    in6.sin6_family = AF_INET6;
    std::memcpy(&in6.sin6_addr, address, 16);
    std::memcpy(&in6.sin6_port, port, 2);
    destination.length = sizeof in6;
    return destination;
}

// SOCKS4: the command, port and address have been read up to the user id, which ends in a zero.
Destination readSocks4(int client) {
    std::array<std::uint8_t, 7> head{};  // command, port, address
    if (!readExactly(client, head.data(), head.size()) || head[0] != 1) return {};
    // c starts nonzero so the loop runs at least once; it discards the user id bytes up to and
    // including their terminating zero.
    for (char c = 1; c != 0;) {
        if (!readExactly(client, &c, 1)) return {};
    }
    // socks4a marks a name with an address of 0.0.0.x where x is nonzero. The name that follows is
    // left unread, and the empty Destination refuses the request.
    const bool namesAHost = head[3] == 0 && head[4] == 0 && head[5] == 0 && head[6] != 0;  // socks4a
    return namesAHost ? Destination{} : ipv4(&head[3], &head[1]);
}

// SOCKS5: the greeting (answered: no authentication), then the request.
Destination readSocks5(int client) {
    std::uint8_t methods = 0;
    std::array<std::uint8_t, 255> offered{};
    const std::array<std::uint8_t, 2> noAuthentication = {5, 0};
    // The offered methods are read only to drain them: a count of up to 255 always fits in
    // offered, and the reply is "no authentication" whatever was offered.
    if (!readExactly(client, &methods, 1) || !readExactly(client, offered.data(), methods) ||
        !writeAll(client, noAuthentication.data(), noAuthentication.size())) {
        return {};
    }
    std::array<std::uint8_t, 4> head{};  // version, command, reserved, address type
    if (!readExactly(client, head.data(), head.size()) || head[0] != 5 || head[1] != 1) return {};
    std::array<std::uint8_t, 18> address{};  // an IPv6 address at most, then the port
    // Address type 1 carries 4 address bytes then 2 port bytes; type 4 carries 16 then 2. Any
    // other type, or a short read, falls through to the refusal.
    if (head[3] == 1 && readExactly(client, address.data(), 6)) return ipv4(&address[0], &address[4]);
    if (head[3] == 4 && readExactly(client, address.data(), 18)) return ipv6(&address[0], &address[16]);
    return {};  // a name (socks5h): refused
}

}  // namespace

SocksProxy::SocksProxy() {
    // The zeroed sin_port asks the kernel for a free port, which getsockname then reads back into
    // port_.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("SocksProxy: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptConnections(); });
}

SocksProxy::~SocksProxy() {
    {
        // Stopping is set under the same lock that track and acceptConnections check. After this
        // point no new descriptor or thread is added, and shutdown leaves each descriptor number
        // valid until its owner closes it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_) shutdown(fd, SHUT_RDWR);  // ends every wait for a byte
    }
    shutdown(listener_, SHUT_RDWR);  // ends the accept
    acceptor_.join();
    // This runs only after acceptor_ has joined, because acceptConnections is the only code that
    // appends to connections_.
    for (auto& connection : connections_) connection.join();
    close(listener_);
}

std::string SocksProxy::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
}

void SocksProxy::acceptConnections() {
    while (true) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(client);
            return;
        }
        open_.insert(client);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

int SocksProxy::track(int fd) {
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
        if (fd >= 0) close(fd);
        return -1;
    }
    open_.insert(fd);
    return fd;
}

void SocksProxy::closeTracked(int fd) {
    std::lock_guard lock(mutex_);
    // The number is erased before it is closed, under the lock, so the destructor never shuts down
    // a number the kernel has reused for a later socket.
    open_.erase(fd);
    close(fd);
}

void SocksProxy::serve(int client) {
    const int server = connectAsAsked(client);
    if (server >= 0) {
        relay(client, server);
        closeTracked(server);
    }
    closeTracked(client);
}

// Reads the request, connects to the address it gives and tells the client how that went: the
// connection to relay through, or -1.
int SocksProxy::connectAsAsked(int client) {
    std::uint8_t version = 0;
    if (!readExactly(client, &version, 1) || (version != 4 && version != 5)) return -1;
    const Destination destination = version == 4 ? readSocks4(client) : readSocks5(client);
    int server = -1;
    if (destination.length > 0) {
        // If socket fails, track receives -1 and returns -1, so the client is told the connection
        // failed.
        server = track(socket(destination.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (server >= 0 &&
            connect(server, reinterpret_cast<const sockaddr*>(&destination.address), destination.length) != 0) {
            closeTracked(server);
            server = -1;
        }
    }
    // The bound address in the answer is never read by a client that only connects: zeros.
    const std::array<std::uint8_t, 8> socks4 = {0, static_cast<std::uint8_t>(server >= 0 ? 0x5A : 0x5B)};
    // SOCKS4 answers 0x5A (granted) or 0x5B (rejected), followed by six zero bytes. SOCKS5 answers
    // 0 (success) or 5 (refused), then address type 1 and a zero IPv4 address and port, ten bytes
    // in all.
    const std::array<std::uint8_t, 10> socks5 = {5, static_cast<std::uint8_t>(server >= 0 ? 0 : 5), 0, 1};
    const bool told =
        version == 4 ? writeAll(client, socks4.data(), socks4.size()) : writeAll(client, socks5.data(), socks5.size());
    if (!told && server >= 0) {
        closeTracked(server);
        return -1;
    }
    return server;
}

// poll waits with no timeout. Any event, including a hang-up, leads to a recv that returns 0 or -1
// and ends the relay for both directions at once.
void SocksProxy::relay(int client, int server) {
    std::array<pollfd, 2> ends = {pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0}};
    std::array<char, 16 * 1024> buffer{};
    while (poll(ends.data(), ends.size(), -1) > 0) {
        for (std::size_t i = 0; i < ends.size(); ++i) {
            if (ends[i].revents == 0) continue;
            const auto got = recv(ends[i].fd, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !writeAll(ends[1 - i].fd, buffer.data(), static_cast<std::size_t>(got))) return;
        }
    }
}

}  // namespace qor::testing
