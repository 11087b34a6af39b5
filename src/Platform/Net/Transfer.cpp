#include "Platform/Net/Transfer.h"

#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "Platform/Foundation/HTTPURLResponse.h"
#include "Platform/Net/Redirects.h"
#include "Platform/Net/TrustedRoots.h"
#include "Platform/Net/URLSessionTask.h"
#include "Platform/Support/ASCIIText.h"

namespace qor::platform::net {

namespace {

// A field that could split the request (line breaks) or is not a token is never sent.
bool isSendableHeader(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (char c : name) {
        auto code = static_cast<unsigned char>(c);
        if (code <= 32 || code >= 127 || c == ':') return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Fields libcurl must compute from the body it actually sends.
bool isFramingHeader(std::string_view name) {
    return equalsIgnoringASCIICase(name, "Content-Length") || equalsIgnoringASCIICase(name, "Transfer-Encoding");
}

URLError::Code errorCode(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
            return URLError::Code::badURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return URLError::Code::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return URLError::Code::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT:
            return URLError::Code::timedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
            return URLError::Code::serverCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_INITFAILED:
            return URLError::Code::secureConnectionFailed;
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CLIENTCERT:
            return URLError::Code::clientCertificateRejected;
        case CURLE_TOO_MANY_REDIRECTS:
            return URLError::Code::httpTooManyRedirects;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return URLError::Code::networkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:  // every request starts on the web: an answer with no status line
            return URLError::Code::badServerResponse;
        case CURLE_BAD_CONTENT_ENCODING:
            return URLError::Code::cannotDecodeContentData;
        case CURLE_FILE_COULDNT_READ_FILE:
            return URLError::Code::fileDoesNotExist;
        case CURLE_READ_ERROR:
            return URLError::Code::cannotOpenFile;
        default:
            return URLError::Code::unknown;
    }
}

// The request's own URL unless a redirect led elsewhere (then the final one).
URL effectiveURL(Transfer& transfer) {
    const URL& requested = *transfer.task->originalRequest().url();
    if (!transfer.hopURL || transfer.hopURL->text() == requested.absoluteString()) return requested;
    return transfer.hopURL->url().value_or(requested);
}

// The reach of the hop under way: through a proxy, that of its URL's host, looked up before the
// hop started (the address connected to is the proxy's); else that of the address connected to.
std::optional<AddressReach> hopReach(const Transfer& transfer, std::optional<AddressReach> connected) {
    return transfer.proxied ? transfer.hopReach : connected;
}

// Before a connection is opened: no hop may lead to an address more private than the one the
// request began at, nor a first hop that remote data named further than the ad network's own.
// Refused here, nothing is sent there, not even a connection attempt.
curl_socket_t onOpenSocket(void* context, curlsocktype purpose, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (purpose != CURLSOCKTYPE_IPCXN || !transfer.redirects.mayConnect(hopReach(transfer, reachOf(address->addr)))) {
        transfer.redirectRefused = true;
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec: a process the host starts meanwhile inherits none of the SDK's connections.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Before each request goes out (the first and every redirect's), over a new connection or a kept
// one: the first sets the bounds from the address actually connected to, and no later hop leaves
// them, nor leaves TLS once it was used.
int onRequestReady(void* context, char* serverAddress, char* /*localAddress*/, int /*serverPort*/, int /*localPort*/) {
    auto& transfer = *static_cast<Transfer*>(context);
    const bool secure = transfer.hopURL->isSecure();
    transfer.reached = hopReach(transfer, reachOf(serverAddress ? serverAddress : ""));
    // An address refused before this connection was opened was another of the host's addresses.
    transfer.redirectRefused = !transfer.redirects.maySend(transfer.reached, secure);
    return transfer.redirectRefused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Sets the handle up for the hop its URL names: libcurl is handed that URL as read, and whether a
// proxy carries it, which is then the SDK's choice and libcurl's alike (it reads no variable
// itself, nor applies no_proxy a second time). A hop through a proxy is ranked by its own host: at
// once for an address or localhost, else once the host is resolved off the I/O thread.
void prepareHop(Transfer& transfer) {
    const HopURL& url = *transfer.hopURL;
    curl_easy_setopt(transfer.easy, CURLOPT_CURLU, url.handle());
    const auto proxy = transfer.proxies.proxyFor(url.scheme(), url.host());
    curl_easy_setopt(transfer.easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(transfer.easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(transfer.easy, CURLOPT_RESOLVE, nullptr);
    curl_slist_free_all(std::exchange(transfer.resolvedHop, nullptr));
    transfer.proxied = proxy.has_value();
    transfer.proxyTakesAddress = proxy && proxyTakesAnAddress(*proxy);
    transfer.hopPort = url.port();
    const std::string& host = url.host();
    transfer.hopReach = transfer.proxied ? reachOfHostWithoutLookup(host) : std::nullopt;
    transfer.hostToResolve.reset();
    if (transfer.proxied && !transfer.hopReach) transfer.hostToResolve = host;
}

size_t onHeader(char* buffer, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    size_t length = size * count;
    transfer.lastActivity = Clock::now();
    if (transfer.responseStarted) return length;  // trailers
    std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
        // Each answer (interim, redirect, final) starts afresh.
        transfer.responseHeaders.clear();
        return length;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!transfer.responseHeaders.empty()) {
            auto& value = transfer.responseHeaders.back().second;
            value += " ";
            value += trimmed(line);
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    transfer.responseHeaders.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                          std::string(trimmed(line.substr(colon + 1))));
    return length;
}

// An answer that announces a length above the limit is refused at its first byte; one that does
// not is cut where it passes the limit. Either way the bytes past the limit are never kept.
bool exceedsLimit(Transfer& transfer, std::size_t length) {
    if (!transfer.maximumLength) return false;
    const std::size_t limit = *transfer.maximumLength;
    if (transfer.received == 0) {
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::uint64_t>(announced) > limit) return true;
    }
    return length > limit - transfer.received;
}

size_t onBody(char* buffer, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    size_t length = size * count;
    transfer.lastActivity = Clock::now();
    if (!transfer.responseStarted && leadsOn(transfer)) return length;  // the body of a redirect is nobody's
    transfer.ensureResponse();
    if (length == 0) return 0;
    if (exceedsLimit(transfer, length)) {
        transfer.tooLong = true;
        return 0;  // libcurl ends the transfer
    }
    transfer.received += length;
    if (transfer.collects) {
        transfer.collected.insert(transfer.collected.end(), buffer, buffer + length);
    } else {
        transfer.reportChunk(buffer, length);
    }
    return length;
}

size_t onUploadRead(char* buffer, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.lastActivity = Clock::now();
    size_t read = std::fread(buffer, 1, size * count, transfer.file);
    if (read == 0 && std::ferror(transfer.file)) return CURL_READFUNC_ABORT;
    return read;
}

int onUploadSeek(void* context, std::int64_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(context);
    return fseeko(transfer.file, offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

}  // namespace

Transfer::Transfer(ChunkSink& chunks, std::shared_ptr<URLSessionTask> task) : chunks(chunks), task(std::move(task)) {}

Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(headersForOtherOrigins);
    curl_slist_free_all(connectTo);
    curl_slist_free_all(resolvedHop);
    if (file) std::fclose(file);
}

void Transfer::ensureResponse() {
    if (responseStarted) return;
    responseStarted = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    task->setResponse(
        std::make_shared<HTTPURLResponse>(effectiveURL(*this), static_cast<int>(status), std::move(responseHeaders)));
}

void Transfer::configure(CURL* handle, const URLSessionConfiguration& configuration) {
    const URLRequest& request = task->originalRequest();
    const double timeout = timeoutSeconds;
    easy = handle;
    firstOrigin = hopURL->origin();
    prepareHop(*this);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // the engine follows, hop by hop (Redirects.h)
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onRequestReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    auto timeoutMilliseconds = static_cast<long>(std::ceil(timeout * 1000.0));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMilliseconds);
    // The engine enforces the idle time-out to the millisecond; libcurl's own
    // stall guard (whole seconds) stays behind it as a second line.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeout)) + 1);
    if (configuration.caFile) trustOnlyAuthoritiesIn(easy, *configuration.caFile);
    for (const auto& rule : configuration.connectTo) connectTo = curl_slist_append(connectTo, rule.c_str());
    if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);

    // Method and body.
    method = request.httpMethod();
    const auto& body = request.httpBody();
    bool sendsBody = false;
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        bool hasBody = file || body;
        bool bodyByDefault = method == "POST" || method == "PUT" || method == "PATCH";
        if (hasBody || bodyByDefault) {
            sendsBody = true;
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            if (file) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(uploadSize));
                curl_easy_setopt(easy, CURLOPT_READFUNCTION, onUploadRead);
                curl_easy_setopt(easy, CURLOPT_READDATA, this);
                curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onUploadSeek);
                curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
            } else {
                static const char kEmpty[] = "";
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                                 body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : kEmpty);
            }
        }
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // Headers: exactly the request's (over the session's additional ones), with
    // libcurl's own defaults (Accept, Expect, a form Content-Type) taken out.
    HTTPHeaderFields fields;
    if (configuration.httpAdditionalHeaders) {
        for (const auto& [name, value] : *configuration.httpAdditionalHeaders) {
            if (!request.value(name)) setHeaderValue(fields, value, name);
        }
    }
    for (const auto& [name, value] : request.allHTTPHeaderFields()) setHeaderValue(fields, value, name);
    for (const auto& [name, value] : fields) {
        if (!isSendableHeader(name, value) || isFramingHeader(name)) continue;
        std::string line = name;
        if (value.empty()) {
            line.push_back(';');
        } else {
            line.append(": ").append(value);
        }
        headers = curl_slist_append(headers, line.c_str());
    }
    if (!headerValue(fields, "Accept")) headers = curl_slist_append(headers, "Accept:");
    if (!headerValue(fields, "Expect")) headers = curl_slist_append(headers, "Expect:");
    if (sendsBody && !headerValue(fields, "Content-Type")) {
        headers = curl_slist_append(headers, "Content-Type:");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

void Transfer::reportChunk(const char* bytes, std::size_t length) {
    chunks.takeChunk(task, Data(bytes, bytes + length));
}

void Transfer::setUpHop(HopURL url) {
    hopURL = std::move(url);
    prepareHop(*this);
}

void Transfer::useResolvedHost(const ResolvedHost& answer) {
    const auto entry = resolveListEntry(hostToResolve.value_or(""), hopPort, answer.addresses);
    hostToResolve.reset();
    awaitedAnswer.reset();
    hopReach = answer.reach;
    if (!proxyTakesAddress || !entry) return;
    resolvedHop = curl_slist_append(resolvedHop, entry->c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolvedHop);
}

TransferStanding Transfer::standing() const {
    return {task->kind_, task->originalRequest().namedBy(), origin, holdsConnection, connectedAt, received};
}

std::optional<URLError> Transfer::outcome(CURLcode result) const {
    if (tooLong) {
        return URLError(URLError::Code::dataLengthExceedsMaximum,
                        "The answer is longer than the limit of " + std::to_string(*maximumLength) + " bytes.",
                        task->originalRequest().url());
    }
    if (result == CURLE_OK) return std::nullopt;
    if (redirectRefused || refusedRedirectScheme(*this, result)) {
        return URLError(URLError::Code::badServerResponse,
                        followedRedirect(*this) ? "The server redirected to a place the request may not go."
                                                : "The URL leads to a place the request may not go.",
                        task->originalRequest().url());
    }
    std::string text = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    return URLError(errorCode(result), std::move(text), task->originalRequest().url());
}

}  // namespace qor::platform::net
