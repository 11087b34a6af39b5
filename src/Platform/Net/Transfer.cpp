#include "Platform/Net/Transfer.h"

#include <sys/socket.h>

#include <algorithm>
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
    const auto& hop = transfer.hop.url;
    if (!hop || hop->text() == requested.absoluteString()) return requested;
    return hop->url().value_or(requested);
}

// The reach the rules judge for the hop under way: through a proxy, that of its URL's host, looked
// up before the hop started (the address connected to is the proxy's); else that of the address
// connected to.
std::optional<AddressReach> judgedReach(const Transfer& transfer, std::optional<AddressReach> connected) {
    return transfer.hop.proxied ? transfer.hop.hostReach : connected;
}

// Before a connection is opened: no hop may lead to an address more private than the one the
// request began at, nor a first hop that remote data named further than the ad network's own.
// Refused here, nothing is sent there, not even a connection attempt.
curl_socket_t onOpenSocket(void* context, curlsocktype purpose, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (purpose != CURLSOCKTYPE_IPCXN ||
        !transfer.redirects.mayConnect(judgedReach(transfer, reachOf(address->addr)))) {
        transfer.hop.refused = true;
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
    const bool secure = transfer.hop.url->isSecure();
    transfer.reached = judgedReach(transfer, reachOf(serverAddress ? serverAddress : ""));
    // An address refused before this connection was opened was another of the host's addresses.
    transfer.hop.refused = !transfer.redirects.maySend(transfer.reached, secure);
    return transfer.hop.refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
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

// The limit holds for the bodies of all the load's hops together. An answer that announces a length
// above what is left of it is refused at its first byte; one that does not is cut where it passes
// it. Either way the bytes past the limit are never read on.
bool exceedsLimit(Transfer& transfer, std::size_t length) {
    if (!transfer.maximumLength) return false;
    const std::size_t left = *transfer.maximumLength - transfer.received;
    if (transfer.received == transfer.hop.receivedBefore) {
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::uint64_t>(announced) > left) return true;
    }
    return length > left;
}

size_t onBody(char* buffer, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    size_t length = size * count;
    transfer.lastActivity = Clock::now();
    // The body of a redirect is nobody's, but libcurl reads it all the same: it counts.
    const bool redirect = !transfer.responseStarted && leadsOn(transfer.status(), transfer.responseHeaders);
    if (!redirect) transfer.ensureResponse();
    if (length == 0) return 0;
    if (exceedsLimit(transfer, length)) {
        transfer.tooLong = true;
        return 0;  // libcurl ends the transfer
    }
    transfer.received += length;
    if (redirect) return length;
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

// The hooks that keep every hop where the request may go, and the callbacks that take the answer
// in. libcurl follows no redirect itself: the engine does, hop by hop (Redirects.h).
void setHooksAndCallbacks(Transfer& transfer) {
    CURL* easy = transfer.easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onRequestReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

// The engine enforces the idle time-out to the millisecond; libcurl's own stall guard (whole
// seconds) stays behind it as a second line.
void setTimeouts(CURL* easy, double timeoutSeconds) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(timeoutSeconds * 1000.0)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeoutSeconds)) + 1);
}

// The session's trusted roots, when it names its own, and its connect-to rules.
void setTrustAndRouting(Transfer& transfer, const URLSessionConfiguration& configuration, const TransferLists& lists) {
    if (configuration.caFile) trustOnlyAuthoritiesIn(transfer.easy, *configuration.caFile);
    transfer.connectTo = lists.connectTo();
    if (transfer.connectTo) curl_easy_setopt(transfer.easy, CURLOPT_CONNECT_TO, transfer.connectTo.get());
}

// A body from the upload file, read as libcurl sends it, or from memory.
void setBody(Transfer& transfer, const std::optional<Data>& body) {
    CURL* easy = transfer.easy;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    if (transfer.file) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.uploadSize));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, onUploadRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onUploadSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
    } else {
        static const char kEmpty[] = "";
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                         body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : kEmpty);
    }
}

// The request's method and the body it carries: none for GET and HEAD, always for POST, PUT and
// PATCH (an empty one when the request has none), for any other method when the request has one.
// Whether a body is sent.
bool setMethodAndBody(Transfer& transfer, const URLRequest& request) {
    transfer.method = request.httpMethod();
    const std::string& method = transfer.method;
    if (method == "GET") {
        curl_easy_setopt(transfer.easy, CURLOPT_HTTPGET, 1L);
        return false;
    }
    if (method == "HEAD") {
        curl_easy_setopt(transfer.easy, CURLOPT_NOBODY, 1L);
        return false;
    }
    const auto& body = request.httpBody();
    const bool sendsBody = transfer.file || body || method == "POST" || method == "PUT" || method == "PATCH";
    if (sendsBody) setBody(transfer, body);
    if (method != "POST") curl_easy_setopt(transfer.easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    return sendsBody;
}

// Exactly the request's fields, over the session's additional ones.
HTTPHeaderFields fieldsToSend(const URLRequest& request, const URLSessionConfiguration& configuration) {
    HTTPHeaderFields fields;
    if (configuration.httpAdditionalHeaders) {
        for (const auto& [name, value] : *configuration.httpAdditionalHeaders) {
            if (!request.value(name)) setHeaderValue(fields, value, name);
        }
    }
    for (const auto& [name, value] : request.allHTTPHeaderFields()) setHeaderValue(fields, value, name);
    return fields;
}

// The fields as libcurl sends them, less those that could split the request or that libcurl
// computes from the body, and with libcurl's own defaults (Accept, Expect, a form Content-Type)
// taken out.
SharedList headerLinesOf(const HTTPHeaderFields& fields, bool sendsBody) {
    curl_slist* lines = nullptr;
    for (const auto& [name, value] : fields) {
        if (!isSendableHeader(name, value) || isFramingHeader(name)) continue;
        std::string line = name;
        if (value.empty()) {
            line.push_back(';');
        } else {
            line.append(": ").append(value);
        }
        lines = curl_slist_append(lines, line.c_str());
    }
    if (!headerValue(fields, "Accept")) lines = curl_slist_append(lines, "Accept:");
    if (!headerValue(fields, "Expect")) lines = curl_slist_append(lines, "Expect:");
    if (sendsBody && !headerValue(fields, "Content-Type")) lines = curl_slist_append(lines, "Content-Type:");
    return SharedList(lines, curl_slist_free_all);
}

SharedList listOf(const std::vector<std::string>& texts) {
    curl_slist* list = nullptr;
    for (const auto& text : texts) list = curl_slist_append(list, text.c_str());
    return list ? SharedList(list, curl_slist_free_all) : nullptr;
}

}  // namespace

TransferLists::TransferLists(const URLSessionConfiguration& configuration)
    : configuration_(configuration), connectTo_(listOf(configuration.connectTo)) {}

SharedList TransferLists::headerLines(const URLRequest& request, bool sendsBody) {
    const auto& fields = request.allHTTPHeaderFields();
    const auto made = std::find_if(made_.begin(), made_.end(), [&](const Lines& lines) {
        return lines.sendsBody == sendsBody && lines.fields == fields;
    });
    if (made != made_.end()) return made->lines;
    if (made_.size() >= kMostFieldSets) made_.erase(made_.begin());
    made_.push_back({fields, sendsBody, headerLinesOf(fieldsToSend(request, configuration_), sendsBody)});
    return made_.back().lines;
}

Transfer::Transfer(ChunkSink& chunks, std::shared_ptr<URLSessionTask> task, HopURL firstHop)
    : chunks(chunks), task(std::move(task)), origin(originOf(*this->task->originalRequest().url())) {
    hop.url = std::move(firstHop);  // set up with the handle, when the load gets its connection
}

Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headersForOtherOrigins);
    if (file) std::fclose(file);
}

long Transfer::status() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

void Transfer::ensureResponse() {
    if (responseStarted) return;
    responseStarted = true;
    task->setResponse(
        std::make_shared<HTTPURLResponse>(effectiveURL(*this), static_cast<int>(status()), std::move(responseHeaders)));
}

void Transfer::configure(CURL* handle, const URLSessionConfiguration& configuration, TransferLists& lists) {
    const URLRequest& request = task->originalRequest();
    easy = handle;
    firstOrigin = hop.url->origin();
    setUpHop(std::move(*hop.url), std::nullopt);  // read when the load began
    setHooksAndCallbacks(*this);
    setTimeouts(easy, timeoutSeconds);
    setTrustAndRouting(*this, configuration, lists);
    const bool sendsBody = setMethodAndBody(*this, request);
    headers = lists.headerLines(request, sendsBody);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
}

void Transfer::reportChunk(const char* bytes, std::size_t length) {
    chunks.takeChunk(task, Data(bytes, bytes + length));
}

std::optional<URLError> Transfer::outcome(CURLcode result) const {
    if (tooLong) {
        return URLError(URLError::Code::dataLengthExceedsMaximum,
                        "The answer is longer than the limit of " + std::to_string(*maximumLength) + " bytes.",
                        task->originalRequest().url());
    }
    if (result == CURLE_OK) return std::nullopt;
    if (hop.refused || refusedRedirectScheme(result, redirectsFollowed)) {
        return URLError(URLError::Code::badServerResponse,
                        redirectsFollowed > 0 ? "The server redirected to a place the request may not go."
                                              : "The URL leads to a place the request may not go.",
                        task->originalRequest().url());
    }
    std::string text = result == CURLE_SSL_CACERT_BADFILE ? "The trusted roots could not be read."
                       : errorBuffer[0]                   ? errorBuffer
                                                          : curl_easy_strerror(result);
    return URLError(errorCode(result), std::move(text), task->originalRequest().url());
}

}  // namespace qor::platform::net
