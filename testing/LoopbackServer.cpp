/*
 * Runs an httplib server, HTTP or HTTPS, on a loopback address with its accept loop on a thread of
 * its own, and sends every request through handle(). handle() records the request under the mutex,
 * picks a scripted answer by method and path, and writes it in one of four ways: whole, in paced
 * writes, chunked, or generated as it goes. The waiters (waitForRequests, the pauses between
 * writes and the destructor) share one mutex and condition variable. The destructor sets
 * stopping_, opens any held gates and ends pauses before it stops the server and joins its thread.
 * Static helpers find an unused port and run code in a fresh network namespace whose lo holds
 * fe80::1.
 */
#include "testing/LoopbackServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "testing/TestCertificate.h"

// The HTTP library is a prebuilt, uninstrumented shared library: ThreadSanitizer
// sees its memory accesses through interceptors (memcmp, ...) but not the
// synchronisation inlined into it (function-local statics), and reports races
// that are not there. Our own code around it stays checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }

namespace qor::testing {

namespace {

// Fields httplib adds to what it read; they were never sent.
bool isSynthetic(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Field names compare without case.
bool namesEqual(std::string_view lhs, std::string_view rhs) {
    // Each byte passes through unsigned char, so tolower never sees a negative value.
    // ranges::equal also compares lengths, so "Host" and "Hosts" differ.
    return std::ranges::equal(lhs, rhs,
                              [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // A linear search: when a name was sent twice, only its first value is returned.
    const auto found = std::ranges::find_if(headers, [&](const auto& field) { return namesEqual(field.first, name); });
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

void ResponseGate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    // Notifying after the lock is released is enough, because waiters re-check open_ in their
    // predicate and no wake-up is lost.
    changed_.notify_all();
}

bool ResponseGate::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool ResponseGate::waitUntilOpen(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns the predicate's last value: true at once if the gate was already open, false only
    // when the timeout passed with the gate still shut.
    return changed_.wait_for(lock, timeout, [&] { return open_; });
}

ScriptedResponse ScriptedResponse::text(int status, std::string_view body, std::string contentType) {
    ScriptedResponse response;
    response.status = status;
    // Content-Type travels as an ordinary header here; handle() pulls it out again to pass to
    // httplib separately.
    response.headers.emplace_back("Content-Type", std::move(contentType));
    response.body.assign(body.begin(), body.end());
    return response;
}

std::unique_ptr<LoopbackServer> LoopbackServer::makeHTTP(Options options) {
    // The constructor is private, so make_unique cannot reach it; new is wrapped directly instead.
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::make_unique<httplib::Server>(), false, options));
}

std::unique_ptr<LoopbackServer> LoopbackServer::makeHTTPS(const TestCertificate& certificate, Options options) {
    auto server = std::make_unique<httplib::SSLServer>(certificate.serverCertificate(), certificate.serverKey());
    // is_valid is false when the certificate or key did not load. Throwing here keeps a server
    // that cannot handshake from ever binding.
    if (!server->is_valid()) throw std::runtime_error("LoopbackServer: TLS set-up failed");
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(server), true, options));
}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, bool https, Options options)
    : server_(std::move(server)), https_(https), address_(options.address) {
    if (!address_.starts_with("127.") && address_ != kOwnLinkLocal) {
        throw std::invalid_argument("LoopbackServer: not a loopback address");
    }
    // A threadCount of 0 would make a pool with no workers, so it is raised to one.
    auto threads = std::max<std::size_t>(options.threadCount, 1);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_tcp_nodelay(true);  // answers go out as head and body writes
    // A kept-alive connection holds a server thread, and stopping waits for it to
    // go idle for the keep-alive time; by default every answer closes its connection.
    server_->set_keep_alive_max_count(options.keepAlive ? 100000 : 1);
    // The one-second idle timeout bounds how long stopping waits for kept-alive connections.
    server_->set_keep_alive_timeout(1);
    server_->set_payload_max_length(64 * 1024 * 1024);
    if (options.sendBufferBytes > 0) {
        // Set on the listening socket, the connections it accepts inherit it.
        server_->set_socket_options([bytes = options.sendBufferBytes](int socket) {
            httplib::default_socket_options(socket);
            setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        });
    }
    // Captures this: handlers run on pool threads, so the destructor must stop the server and join
    // before any member goes away.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(&request, &response);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    // Binding also starts listening: clients may connect before the accept loop runs.
    port_ = options.port == 0 ? server_->bind_to_any_port(address_)
                              : (server_->bind_to_port(address_, options.port) ? options.port : 0);
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind to " + address_);
    // port_ is set before the thread starts, so port() and url() are valid as soon as the factory
    // returns.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
    // The gates are copied under the lock and opened outside it, so the two mutexes are never held
    // together. Setting stopping_ first makes a handler that registers its gate after the copy
    // open it itself.
    std::vector<std::shared_ptr<ResponseGate>> gates;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        gates = gates_;
    }
    // Wakes any waitBetweenChunks sleepers, which then return false and end their paced bodies.
    changed_.notify_all();
    for (auto& gate : gates) gate->open();
    // stop() only takes once the accept loop runs.
    while (!server_->is_running() && thread_.joinable()) std::this_thread::yield();
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::baseURL(std::string_view host) const {
    // A URL needs the IPv6 address in brackets and the zone's "%" encoded as "%25", so
    // "fe80::1%lo" becomes "[fe80::1%25lo]".
    const std::string address = address_ == kOwnLinkLocal ? "[fe80::1%25lo]" : address_;
    return std::string(https_ ? "https://" : "http://") + std::string(host.empty() ? address : host) + ":" +
           std::to_string(port_);
}

std::string LoopbackServer::url(std::string_view pathAndQuery) const { return baseURL() + std::string(pathAndQuery); }

void LoopbackServer::route(std::string method, std::string path, ScriptedResponse response) {
    // The lambda holds a copy of the script, so every request gets the same answer, sharing the
    // same gate and sent pointers.
    route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void LoopbackServer::route(std::string method, std::string path, RouteHandler handler) {
    std::lock_guard lock(mutex_);
    // A second route for the same method and path replaces the first.
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::routeOthers(RouteHandler handler) {
    std::lock_guard lock(mutex_);
    others_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers read it without holding the lock while handler threads append.
    return requests_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // True at once when count is already reached; a count of 0 is always met.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::waitBetweenChunks(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // True when the full delay passed, false when the server began stopping during it.
    return !changed_.wait_for(lock, delay, [&] { return stopping_; });
}

void LoopbackServer::handle(const void* rawRequest, void* rawResponse) {
    const auto& request = *static_cast<const httplib::Request*>(rawRequest);
    auto& response = *static_cast<httplib::Response*>(rawResponse);

    RecordedRequest record;
    record.arrivedAt = std::chrono::steady_clock::now();
    record.method = request.method;
    // Splits at the first "?": "/a?b=1" gives path "/a" and query "b=1". Without a "?", substr(0,
    // npos) keeps the whole target.
    auto question = request.target.find('?');
    record.path = request.target.substr(0, question);
    if (question != std::string::npos) record.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        if (!isSynthetic(name)) record.headers.emplace_back(name, value);
    }
    record.body.assign(request.body.begin(), request.body.end());
    record.remotePort = request.remote_port;

    RouteHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = routes_.find({record.method, record.path});
        if (found == routes_.end() && record.method == "HEAD") found = routes_.find({"GET", record.path});
        // The handler is copied out so that it runs without the lock held. An empty others_ leads
        // to the 404 below.
        handler = found != routes_.end() ? found->second : others_;
        // Recorded before the handler runs, so waitForRequests counts a request even while a gate
        // holds its answer.
        requests_.push_back(record);
    }
    changed_.notify_all();

    ScriptedResponse script = handler ? handler(record) : ScriptedResponse::text(404, "");
    if (script.gate) {
        {
            std::lock_guard lock(mutex_);
            // A gate registered after the destructor copied gates_ would never be opened by it,
            // and this thread would then block while stop() waits.
            if (stopping_) script.gate->open();
            gates_.push_back(script.gate);
        }
        script.gate->waitUntilOpen(std::chrono::hours(1));
    }

    response.status = script.status;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : script.headers) {
        // Content-Type stays out of set_header because httplib takes the type as its own argument;
        // if it appears twice, the last value wins.
        if (namesEqual(name, "Content-Type")) {
            contentType = value;
        } else {
            response.set_header(name, value);
        }
    }
    // A generated body ignores body, chunkCount, delayBetweenChunks and sent.
    if (script.generatedLength > 0) {
        serveGenerated(script, contentType, &response);
        return;
    }
    auto body = std::make_shared<std::string>(script.body.begin(), script.body.end());
    std::size_t chunks = std::max<std::size_t>(script.chunkCount, 1);
    // One plain write when nothing asks for pacing, chunking or a sent signal. An empty body
    // always takes this path.
    if ((chunks == 1 && !script.chunked && !script.sent) || body->empty()) {
        response.set_content(*body, contentType);
        return;
    }
    // Ceiling division: a 10-byte body in 3 chunks gives a chunkSize of 4, written as 4, 4 and 2
    // bytes.
    std::size_t chunkSize = (body->size() + chunks - 1) / chunks;
    auto delay = script.delayBetweenChunks;
    if (script.chunked) {
        response.set_chunked_content_provider(
            contentType, [this, body, chunkSize, delay](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                // There is no pause before the first write. Returning false makes httplib abandon
                // the response once the server is stopping.
                if (offset > 0 && delay.count() > 0 && !waitBetweenChunks(delay)) return false;
                return sink.write(body->data() + offset, std::min(chunkSize, body->size() - offset));
            });
        return;
    }
    response.set_content_provider(body->size(), contentType,
                                  [this, body, chunkSize, delay, sent = script.sent](
                                      std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      if (offset > 0 && delay.count() > 0 && !waitBetweenChunks(delay)) return false;
                                      std::size_t size = std::min(chunkSize, length);
                                      if (!sink.write(body->data() + offset, size)) return false;
                                      // size equals length only on the last write, when the
                                      // remainder fits in one chunk, so sent opens after the final
                                      // byte reaches the sink.
                                      if (sent && size == length) sent->open();
                                      return true;
                                  });
}

void LoopbackServer::serveGenerated(const ScriptedResponse& script, const std::string& contentType, void* rawResponse) {
    auto& response = *static_cast<httplib::Response*>(rawResponse);
    // One read-only 64 KiB buffer shared by every generated answer; each write hands out a slice
    // of it.
    static const std::string piece(64 * 1024, 'x');
    const auto write = [length = script.generatedLength, written = script.written](std::size_t offset,
                                                                                   httplib::DataSink& sink) {
        if (offset >= length) {
            sink.done();
            return true;
        }
        const std::size_t size = std::min(piece.size(), length - offset);
        // Counted before the write, so a write the client cut short still counts whole.
        if (written) written->bytes += size;
        return sink.write(piece.data(), size);
    };
    // Told once the server is done with the answer, whether it was written whole or not.
    const auto stopped = [written = script.written](bool) {
        if (written) written->stopped.open();
    };
    if (script.chunked) {
        response.set_chunked_content_provider(contentType, write, stopped);
    } else {
        response.set_content_provider(
            script.generatedLength, contentType,
            [write](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write(offset, sink); }, stopped);
    }
}

int LoopbackServer::unusedPort() {
    // Binding to port 0 lets the kernel choose a port, which is released again when the socket
    // closes.
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) throw std::runtime_error("unusedPort: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket);
    // port stays -1 when either bind or getsockname failed.
    if (port <= 0) throw std::runtime_error("unusedPort: cannot bind");
    return port;
}

std::optional<std::string> LoopbackServer::runInNetworkOfItsOwn(const std::function<void()>& body) {
    std::optional<std::string> refusal;
    // A network namespace is a thread's own: what this thread starts is in it, the process is not.
    std::thread([&] {
        // Reads errno straight after the failing call, before anything else can overwrite it.
        const auto refused = [&](const char* step) { refusal = std::string(step) + ": " + std::strerror(errno); };
        if (::unshare(CLONE_NEWNET) != 0) return refused("unshare(CLONE_NEWNET)");
        const int control = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (control < 0) return refused("socket(AF_INET6)");
        ifreq loopback{};
        // Copies at most IFNAMSIZ-1 bytes, so the zero-initialised ifreq keeps its terminator.
        std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
        in6_ifreq linkLocal{};
        ::inet_pton(AF_INET6, "fe80::1", &linkLocal.ifr6_addr);
        linkLocal.ifr6_prefixlen = 64;
        linkLocal.ifr6_ifindex = static_cast<int>(::if_nametoindex("lo"));
        // A new namespace's lo starts down. The flags are read first so that setting IFF_UP keeps
        // the others.
        bool up = ::ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
        loopback.ifr_flags |= IFF_UP;
        up = up && ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
        const bool added = up && ::ioctl(control, SIOCSIFADDR, &linkLocal) == 0;
        if (!added) refused(up ? "adding fe80::1/64 to lo" : "bringing lo up");
        ::close(control);
        if (!added) return;
        // The kernel makes an address usable apart, a moment after it was added: a socket binds to
        // it then.
        sockaddr_in6 bound{.sin6_family = AF_INET6,
                           .sin6_port = 0,
                           .sin6_flowinfo = 0,
                           .sin6_addr = linkLocal.ifr6_addr,
                           .sin6_scope_id = static_cast<std::uint32_t>(linkLocal.ifr6_ifindex)};
        bool usable = false;
        // Up to 200 attempts, 10 ms apart: about two seconds before giving up.
        for (int attempt = 0; !usable && attempt < 200; ++attempt) {
            const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            usable = ::bind(probe, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0;
            ::close(probe);
            if (!usable) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!usable) return refused("binding to fe80::1%lo");
        // body runs on this thread inside the namespace, and any threads it starts inherit that
        // namespace.
        body();
    }).join();
    return refusal;
}

}  // namespace qor::testing
