#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/HTTPURLResponse.h"
#include "Platform/HandlerResult.h"
#include "Platform/Net/ProxyEnvironment.h"
#include "Platform/Net/RemoteReach.h"
#include "Platform/Net/TrustedRoots.h"
#include "Platform/Net/URLSession.h"
#include "Platform/Support/Console.h"
#include "testing/LoopbackServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/ScopedReach.h"
#include "testing/SocksProxy.h"
#include "testing/TempDirectory.h"
#include "testing/TestCertificate.h"
#include "testing/WriterlessFIFO.h"

namespace qor::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::ResponseGate;
using testing::ScriptedResponse;

// Records every event with the thread facts a test wants to check.
class RecordingDelegate : public URLSessionDataDelegate {
public:
    struct Completion {
        std::optional<URLError> error;
        URLSessionTask::State stateInside;
        std::shared_ptr<URLResponse> response;
        bool onDelegateQueue;
    };

    explicit RecordingDelegate(std::shared_ptr<OperationQueue> queue = nullptr) : queue_(std::move(queue)) {}

    void didReceiveData(URLSession& session, URLSessionDataTask& task, const Data& data) override {
        std::lock_guard lock(mutex_);
        chunks_[task.taskIdentifier()].push_back(data);
        events_[task.taskIdentifier()].push_back("data");
        offQueueEvents_ += session.delegateQueue()->isCurrent() ? 0 : 1;
    }

    void didCompleteWithError(URLSession& session, URLSessionTask& task, std::optional<URLError> error) override {
        {
            std::lock_guard lock(mutex_);
            completions_[task.taskIdentifier()].push_back(
                {error, task.state(), task.response(), session.delegateQueue()->isCurrent()});
            events_[task.taskIdentifier()].push_back("complete");
        }
        changed_.notify_all();
    }

    bool waitForCompletion(const URLSessionTask& task, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return completions_.count(task.taskIdentifier()) > 0; });
    }

    Completion completion(const URLSessionTask& task) {
        std::lock_guard lock(mutex_);
        return completions_.at(task.taskIdentifier()).front();
    }

    std::size_t completionCount(const URLSessionTask& task) {
        std::lock_guard lock(mutex_);
        auto found = completions_.find(task.taskIdentifier());
        return found == completions_.end() ? 0 : found->second.size();
    }

    std::vector<Data> chunks(const URLSessionTask& task) {
        std::lock_guard lock(mutex_);
        return chunks_[task.taskIdentifier()];
    }

    Data body(const URLSessionTask& task) {
        Data whole;
        for (const auto& chunk : chunks(task)) whole.insert(whole.end(), chunk.begin(), chunk.end());
        return whole;
    }

    std::vector<std::string> events(const URLSessionTask& task) {
        std::lock_guard lock(mutex_);
        return events_[task.taskIdentifier()];
    }

    int offQueueEvents() {
        std::lock_guard lock(mutex_);
        return offQueueEvents_;
    }

private:
    std::shared_ptr<OperationQueue> queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int64_t, std::vector<Data>> chunks_;
    std::map<std::int64_t, std::vector<std::string>> events_;
    std::map<std::int64_t, std::vector<Completion>> completions_;
    int offQueueEvents_ = 0;
};

URL urlOf(const std::string& text) { return URL::make(text).value(); }

std::shared_ptr<HTTPURLResponse> httpResponse(const std::shared_ptr<URLResponse>& response) {
    return std::dynamic_pointer_cast<HTTPURLResponse>(response);
}

// The names of the fields a request arrived with, less the two the transport must add.
std::vector<std::string> sentFieldNames(const testing::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        if (!net::headerNamesEqual(name, "Host") && !net::headerNamesEqual(name, "Content-Length")) {
            std::string lower;
            for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            names.push_back(lower);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// This process's sockets connected to a port on this host.
std::vector<int> socketsConnectedTo(int port) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            found.push_back(fd);
        }
    }
    return found;
}

// What each of this process's descriptors names now ("socket:[…]", a path), by descriptor.
std::map<int, std::string> openDescriptors(const std::string& process = "self") {
    std::map<int, std::string> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + process + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error) open.emplace(std::stoi(entry.path().filename().string()), target.string());
    }
    return open;
}

// What this test program held before any test ran (its standard streams, what its parent gave it).
const std::map<int, std::string> kOpenAtStart = openDescriptors();

int localPortOf(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) return 0;
    return ntohs(local.sin_port);
}

// What a program the host starts with fork and exec holds once the exec is done: it is stopped
// in `sleep` while its descriptors are read, then ended.
std::map<int, std::string> descriptorsOfAChild() {
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(started[1]);
    char none;
    while (read(started[0], &none, 1) < 0 && errno == EINTR) {
    }  // the end of the pipe's inherited copy: the exec is done
    close(started[0]);
    // The exec is done, but the new program's loader may still hold a library it maps open: its
    // descriptors are read once it sleeps.
    const auto stat = "/proc/" + std::to_string(child) + "/stat";
    for (int tries = 0; tries < 5000; ++tries) {
        std::string text;
        std::getline(std::ifstream(stat), text);
        const auto state = text.rfind(") ");
        if (state != std::string::npos && text.compare(state + 2, 1, "S") == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto open = openDescriptors(std::to_string(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return open;
}

// A server on 127.0.0.1 that answers each request with the same raw bytes and closes: what an
// answer with no status line looks like.
class RawAnswerServer {
public:
    explicit RawAnswerServer(std::string bytes) : bytes_(std::move(bytes)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("RawAnswerServer: cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawAnswerServer() {
        shutdown(listener_, SHUT_RDWR);  // ends the accept
        thread_.join();
        close(listener_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (true) {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            (void)send(connection, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
            close(connection);
        }
    }

    std::string bytes_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class URLSessionTests : public ::testing::Test {
protected:
    URLSessionConfiguration plainConfiguration() {
        URLSessionConfiguration configuration;  // no CA file or routing from the environment
        return configuration;
    }

    std::unique_ptr<LoopbackServer> server = LoopbackServer::makeHTTP();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<URLSession> session = URLSession::make(plainConfiguration(), delegate);
};

TEST_F(URLSessionTests, PostSendsExactlyTheRequestsHeadersAndBody) {
    server->route("POST", "/bid", ScriptedResponse::text(201, R"({"ok":true})", "application/json"));
    const std::string json = R"({"id":"a1","imp":[{"w":320,"h":50}],"note":"caf\u00e9 & co"})";
    URLRequest request(urlOf(server->url("/bid?x=1")), URLRequestCachePolicy::reloadIgnoringLocalCacheData, 30);
    request.setHTTPMethod("POST");
    request.setValue("application/json", "Accept");
    request.setValue("private, no-store, no-cache, must-revalidate", "Cache-Control");
    request.setValue("app/1.0 QOR SDK /0.1.19", "User-Agent");
    request.setValue("text/plain", "Content-Type");
    request.setHTTPBody(dataFromString(json));

    auto task = session->dataTask(request);
    EXPECT_EQ(task->state(), URLSessionTask::State::suspended);
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*task));

    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].path, "/bid");
    EXPECT_EQ(recorded[0].query, "x=1");
    EXPECT_EQ(recorded[0].bodyString(), json);
    EXPECT_EQ(recorded[0].header("Content-Length"), std::to_string(json.size()));
    EXPECT_EQ(recorded[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(sentFieldNames(recorded[0]),
              (std::vector<std::string>{"accept", "cache-control", "content-type", "user-agent"}));

    auto completion = delegate->completion(*task);
    EXPECT_FALSE(completion.error);
    EXPECT_TRUE(completion.onDelegateQueue);
    EXPECT_EQ(delegate->offQueueEvents(), 0);
    auto response = httpResponse(task->response());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 201);
    EXPECT_EQ(response->mimeType(), "application/json");
    EXPECT_EQ(stringFromData(delegate->body(*task)), R"({"ok":true})");

    // The same session sends the next request's fields, not the lines it made for the last one.
    request.setValue("app/2.0", "User-Agent");
    request.setValue("1", "X-Again");
    auto again = session->dataTask(request);
    again->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*again));
    recorded = server->requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].header("User-Agent"), "app/2.0");
    EXPECT_EQ(recorded[1].header("X-Again"), "1");
}

TEST_F(URLSessionTests, RequestsWithoutBodyOrFieldsSendNoneOfTheTransportsDefaults) {
    server->route("DELETE", "/item", ScriptedResponse::text(204, ""));
    URLRequest get(urlOf(server->url("/nothing")));
    URLRequest remove(urlOf(server->url("/item")));
    remove.setHTTPMethod("DELETE");
    URLRequest emptyPost(urlOf(server->url("/nothing")));
    emptyPost.setHTTPMethod("POST");
    for (const auto& request : {get, remove, emptyPost}) {
        auto task = session->dataTask(request);
        task->resume();
        ASSERT_TRUE(delegate->waitForCompletion(*task));
        EXPECT_FALSE(delegate->completion(*task).error);
    }
    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].method, "GET");
    EXPECT_EQ(recorded[1].method, "DELETE");
    EXPECT_EQ(recorded[2].method, "POST");
    EXPECT_EQ(recorded[2].header("Content-Length"), "0");
    for (const auto& request : recorded) EXPECT_TRUE(sentFieldNames(request).empty()) << request.method;
}

TEST_F(URLSessionTests, UploadStreamsTheFileWithItsExactLength) {
    testing::TempDirectory folder;
    Data bytes(600'000);
    std::mt19937 random(7);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    auto path = folder.write("batch 1.json", stringFromData(bytes));
    server->route("POST", "/collect", ScriptedResponse::text(200, "stored"));

    URLRequest request(urlOf(server->url("/collect")));
    request.setHTTPMethod("POST");
    request.setValue("text/plain", "Content-Type");
    auto task = session->uploadTask(request, URL::fileURL(path.string()));
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*task));
    EXPECT_FALSE(delegate->completion(*task).error);

    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].header("Content-Length"), "600000");
    EXPECT_EQ(recorded[0].header("Expect"), std::nullopt);
    EXPECT_EQ(recorded[0].header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(recorded[0].header("Content-Type"), "text/plain");
    EXPECT_TRUE(recorded[0].body == bytes);
    EXPECT_EQ(stringFromData(delegate->body(*task)), "stored");

    // Without a Content-Type of its own the upload carries none (no form type).
    URLRequest bare(urlOf(server->url("/collect")));
    bare.setHTTPMethod("POST");
    auto second = session->uploadTask(bare, URL::fileURL(path.string()));
    second->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*second));
    ASSERT_EQ(server->requestCount(), 2u);
    EXPECT_EQ(server->requests()[1].header("Content-Type"), std::nullopt);
    EXPECT_TRUE(server->requests()[1].body == bytes);
}

TEST_F(URLSessionTests, UploadOfAFileThatCannotBeReadFailsWithoutSending) {
    testing::TempDirectory folder;
    testing::WriterlessFIFO pipe;
    server->route("GET", "/after", ScriptedResponse::text(200, "after"));
    URLRequest request(urlOf(server->url("/collect")));
    request.setHTTPMethod("POST");
    auto missing = session->uploadTask(request, URL::fileURL(folder.file("gone.json").string()));
    auto directory = session->uploadTask(request, URL::fileURL(folder.path().string(), true));
    // Opening a pipe nothing writes to would hold the I/O thread, and every load of the session.
    auto fifo = session->uploadTask(request, URL::fileURL(pipe.path().string()));
    missing->resume();
    directory->resume();
    fifo->resume();
    HandlerResult after;
    session->dataTask(URLRequest(urlOf(server->url("/after"))), after.handler())->resume();
    ASSERT_TRUE(after.wait(2s));
    ASSERT_TRUE(delegate->waitForCompletion(*missing));
    ASSERT_TRUE(delegate->waitForCompletion(*directory));
    ASSERT_TRUE(delegate->waitForCompletion(*fifo));
    ASSERT_TRUE(delegate->completion(*missing).error);
    EXPECT_EQ(delegate->completion(*missing).error->code(), URLError::Code::fileDoesNotExist);
    ASSERT_TRUE(delegate->completion(*directory).error);
    ASSERT_TRUE(delegate->completion(*fifo).error);
    EXPECT_EQ(server->requestCount(), 1u);  // the load after them alone
}

TEST_F(URLSessionTests, AnAnswerInDelayedPiecesArrivesWholeAndInOrder) {
    std::string body;
    for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
    auto script = ScriptedResponse::text(200, body);
    script.chunkCount = 5;
    // Wide gaps, so that a loaded machine (sanitizers, parallel suites) still reads each piece
    // before the next one is sent.
    script.delayBetweenChunks = 120ms;
    server->route("GET", "/slow", script);
    // The session is used once first: under a sanitizer its first delivery can come later than a
    // gap, and the pieces that arrived meanwhile would be handed over as one.
    server->route("GET", "/warm", ScriptedResponse::text(200, "warm"));
    auto warm = session->dataTask(URLRequest(urlOf(server->url("/warm"))));
    warm->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*warm));

    auto first = session->dataTask(URLRequest(urlOf(server->url("/slow"))));
    auto second = session->dataTask(URLRequest(urlOf(server->url("/slow"))));
    EXPECT_LT(first->taskIdentifier(), second->taskIdentifier());
    first->resume();
    second->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*first));
    ASSERT_TRUE(delegate->waitForCompletion(*second));
    for (const auto& task : {first, second}) {
        EXPECT_EQ(stringFromData(delegate->body(*task)), body);
        EXPECT_GE(delegate->chunks(*task).size(), 5u);
        auto events = delegate->events(*task);
        EXPECT_EQ(events.back(), "complete");
        EXPECT_EQ(std::count(events.begin(), events.end(), "complete"), 1);
        EXPECT_EQ(task->state(), URLSessionTask::State::completed);
    }
}

TEST_F(URLSessionTests, TransportErrorsCompleteTheTaskOnce) {
    URLRequest request(urlOf("http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/x"));
    auto task = session->dataTask(request);
    task->resume();
    task->resume();  // a second resume changes nothing
    ASSERT_TRUE(delegate->waitForCompletion(*task));
    auto completion = delegate->completion(*task);
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->code(), URLError::Code::cannotConnectToHost);
    EXPECT_FALSE(std::string(completion.error->what()).empty());
    EXPECT_EQ(completion.stateInside, URLSessionTask::State::completed);
    EXPECT_EQ(completion.response, nullptr);

    HandlerResult result;
    session->dataTask(request, result.handler())->resume();
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.data);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::Code::cannotConnectToHost);
    task->cancel();  // already completed: no second completion
    EXPECT_EQ(delegate->completionCount(*task), 1u);

    // An answer with no status line is a bad answer, in libcurl's words; a scheme refused after a
    // redirect is the redirect's.
    RawAnswerServer notHTTP("SSH-2.0-OpenSSH_9.2\r\n");
    HandlerResult raw;
    session->dataTask(URLRequest(urlOf(notHTTP.url("/x"))), raw.handler())->resume();
    ASSERT_TRUE(raw.wait());
    ASSERT_TRUE(raw.error);
    EXPECT_EQ(raw.error->code(), URLError::Code::badServerResponse);
    EXPECT_NE(raw.error->localizedDescription().find("HTTP/0.9"), std::string::npos)
        << raw.error->localizedDescription();
    server->route("GET", "/to-ftp", [this](const testing::RecordedRequest&) {
        auto moved = ScriptedResponse::text(302, "moved");
        moved.headers.emplace_back("Location", "ftp://127.0.0.1:" + std::to_string(server->port()) + "/");
        return moved;
    });
    HandlerResult toFTP;
    session->dataTask(URLRequest(urlOf(server->url("/to-ftp"))), toFTP.handler())->resume();
    ASSERT_TRUE(toFTP.wait());
    ASSERT_TRUE(toFTP.error);
    EXPECT_EQ(toFTP.error->code(), URLError::Code::badServerResponse);
    EXPECT_EQ(toFTP.error->localizedDescription(), "The server redirected to a place the request may not go.");
}

TEST_F(URLSessionTests, CancelEndsRunningAndSuspendedTasksAsCancelled) {
    auto gate = std::make_shared<ResponseGate>();
    auto held = ScriptedResponse::text(200, "late");
    held.gate = gate;
    server->route("GET", "/held", held);

    auto running = session->dataTask(URLRequest(urlOf(server->url("/held"))));
    running->resume();
    ASSERT_TRUE(server->waitForRequests(1));
    running->cancel();
    EXPECT_NE(running->state(), URLSessionTask::State::running);  // canceling, or already completed
    ASSERT_TRUE(delegate->waitForCompletion(*running));
    auto completion = delegate->completion(*running);
    ASSERT_TRUE(completion.error);
    EXPECT_EQ(completion.error->code(), URLError::Code::cancelled);
    EXPECT_STREQ(completion.error->what(), "cancelled");
    gate->open();

    auto suspended = session->dataTask(URLRequest(urlOf(server->url("/held"))));
    suspended->cancel();
    suspended->resume();  // too late: it stays cancelled
    ASSERT_TRUE(delegate->waitForCompletion(*suspended));
    EXPECT_EQ(delegate->completion(*suspended).error->code(), URLError::Code::cancelled);
    EXPECT_EQ(server->requestCount(), 1u);
}

TEST_F(URLSessionTests, IdleTimeoutEndsAStalledAnswerButNotASlowOne) {
    auto gate = std::make_shared<ResponseGate>();
    auto held = ScriptedResponse::text(200, "never");
    held.gate = gate;
    server->route("GET", "/stalled", held);
    auto paced = ScriptedResponse::text(200, std::string(4000, 'x'));
    paced.chunkCount = 4;
    paced.delayBetweenChunks = 300ms;
    server->route("GET", "/paced", paced);

    URLRequest stalled(urlOf(server->url("/stalled")));
    stalled.setTimeoutInterval(0.3);
    auto started = std::chrono::steady_clock::now();
    auto task = session->dataTask(stalled);
    task->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*task));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(delegate->completion(*task).error);
    EXPECT_EQ(delegate->completion(*task).error->code(), URLError::Code::timedOut);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 3s);
    gate->open();

    // 900 ms in total, never more than 300 ms without a byte: longer than the timeout in all,
    // with room for a loaded machine in every gap.
    URLRequest slow(urlOf(server->url("/paced")));
    slow.setTimeoutInterval(0.8);
    auto slowTask = session->dataTask(slow);
    slowTask->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*slowTask));
    EXPECT_FALSE(delegate->completion(*slowTask).error);
    EXPECT_EQ(delegate->body(*slowTask).size(), 4000u);
}

// A whole-load time-out runs from resume(): neither an answer that never goes idle nor a remote-named
// load's wait for a free connection outlasts it. The deployment's own request's runs from when it
// has its connection: queued behind others, it is not spent before it is sent.
TEST_F(URLSessionTests, AWholeLoadTimeOutBoundsATrickleAndAWaitForAConnection) {
    auto trickle = ScriptedResponse::text(200, std::string(100, 't'));
    trickle.chunked = true;
    trickle.chunkCount = 100;  // a byte every 100 ms: 10 s in all, never idle for long
    trickle.delayBetweenChunks = 100ms;
    server->route("GET", "/trickle", trickle);
    auto gate = std::make_shared<ResponseGate>();
    auto held = ScriptedResponse::text(200, "held");
    held.gate = gate;
    server->route("GET", "/held", held);
    auto configuration = plainConfiguration();
    configuration.httpMaximumConnectionsPerHost = 1;
    auto waits = std::make_shared<RecordingDelegate>();  // task identifiers are per session
    auto limited = URLSession::make(configuration, waits);

    URLRequest trickling(urlOf(server->url("/trickle")));
    trickling.setTimeoutIntervalForResource(0.5);
    auto trickled = session->dataTask(trickling);
    trickled->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*trickled));
    ASSERT_TRUE(delegate->completion(*trickled).error);
    EXPECT_EQ(delegate->completion(*trickled).error->code(), URLError::Code::timedOut);
    EXPECT_STREQ(delegate->completion(*trickled).error->what(), "The request timed out.");
    EXPECT_LT(delegate->body(*trickled).size(), 100u);

    // The first load holds the only connection; the remote-named one's time runs out while it
    // waits, the deployment's does not.
    auto holding = limited->dataTask(URLRequest(urlOf(server->url("/held"))));
    holding->resume();
    ASSERT_TRUE(server->waitForRequests(2));
    URLRequest waiting(urlOf(server->url("/held")));
    waiting.setTimeoutIntervalForResource(0.3);
    auto posted = limited->dataTask(waiting);
    posted->resume();
    waiting.setNamedBy(URLRequestNamer::remoteData);
    auto waited = limited->dataTask(waiting);
    waited->resume();
    ASSERT_TRUE(waits->waitForCompletion(*waited));
    EXPECT_EQ(waits->completion(*waited).error->code(), URLError::Code::timedOut);
    EXPECT_EQ(waits->completionCount(*holding), 0u);
    EXPECT_EQ(waits->completionCount(*posted), 0u);
    gate->open();
    ASSERT_TRUE(waits->waitForCompletion(*holding));
    EXPECT_FALSE(waits->completion(*holding).error);
    ASSERT_TRUE(waits->waitForCompletion(*posted));
    EXPECT_FALSE(waits->completion(*posted).error);
    EXPECT_EQ(server->requestCount(), 3u);  // the one that timed out waiting was never sent
}

// Remote data names as many slow answers as it likes, on hosts of its choosing: 70 that drip a
// byte every 0.4 s for 20 s, on 14 origins, take neither the connections the deployment's own
// requests keep (an upload goes out at once) nor a waiting load's turn for long (the drips that
// bring too little give their connections up, and end as any time-out does). Each hop is judged
// from its own start: a load redirected after 2.5 s, whose answer then takes 3.5 s to come, is
// not judged with the drips at 5 s, and arrives.
TEST_F(URLSessionTests, DrippingRemoteAnswersHoldNeitherTheDeploymentsShareNorAWaitingLoad) {
    testing::ScopedAdNetworkReach reach(net::AddressReach::loopback);
    testing::TempDirectory folder;
    const auto batch = folder.write("batch", R"({"batch":[]})");
    auto drip = ScriptedResponse::text(200, std::string(50, 'd'));
    drip.chunked = true;
    drip.chunkCount = 50;
    drip.delayBetweenChunks = 400ms;
    std::vector<std::unique_ptr<LoopbackServer>> origins;
    std::vector<std::shared_ptr<URLSessionDataTask>> drips;
    const auto remoteNamed = [](const std::string& url) {
        URLRequest request(urlOf(url));
        request.setNamedBy(URLRequestNamer::remoteData);
        return request;
    };
    const auto thinking = [](std::chrono::milliseconds time, ScriptedResponse answer) {
        return [time, answer](const testing::RecordedRequest&) {
            std::this_thread::sleep_for(time);
            return answer;
        };
    };
    auto moved = ScriptedResponse::text(302, "moved");
    moved.headers.emplace_back("Location", "/page");
    auto slow = LoopbackServer::makeHTTP();
    slow->route("GET", "/moved", thinking(2500ms, moved));
    slow->route("GET", "/page", thinking(3500ms, ScriptedResponse::text(200, "slow page")));
    auto redirected = session->dataTask(remoteNamed(slow->url("/moved")));
    redirected->resume();
    for (int origin = 0; origin < 14; ++origin) {
        origins.push_back(LoopbackServer::makeHTTP());
        origins.back()->route("GET", "/drip", drip);
        for (int i = 0; i < 5; ++i) {
            drips.push_back(session->dataTask(remoteNamed(origins.back()->url("/drip"))));
            drips.back()->resume();
        }
    }
    // The first drips hold every connection remote data may take; the rest are sent only when
    // those give way, at their grace's end, so waiting for them must outlast that grace.
    for (int origin = 0; origin < 11; ++origin) ASSERT_TRUE(origins[origin]->waitForRequests(5, 10s));
    server->route("POST", "/upload", ScriptedResponse::text(200, "OK"));
    server->route("GET", "/page", ScriptedResponse::text(200, "page"));
    URLRequest post(urlOf(server->url("/upload")));
    post.setHTTPMethod("POST");
    auto upload = session->uploadTask(post, URL::fileURL(batch.string()));
    auto load = session->dataTask(remoteNamed(server->url("/page")));
    upload->resume();
    load->resume();

    EXPECT_TRUE(delegate->waitForCompletion(*upload, 2s));
    EXPECT_TRUE(delegate->waitForCompletion(*load, 10s));  // the drips would hold it 20 s
    for (const auto& task : std::vector<std::shared_ptr<URLSessionTask>>{upload, load}) {
        ASSERT_EQ(delegate->completionCount(*task), 1u);
        EXPECT_FALSE(delegate->completion(*task).error);
    }
    EXPECT_EQ(stringFromData(delegate->body(*load)), "page");
    ASSERT_TRUE(delegate->waitForCompletion(*redirected, 10s));
    EXPECT_FALSE(delegate->completion(*redirected).error) << delegate->completion(*redirected).error->what();
    EXPECT_EQ(stringFromData(delegate->body(*redirected)), "slow page");
    std::size_t ended = 0;
    for (const auto& task : drips) {
        if (delegate->completionCount(*task) == 0) continue;
        ++ended;
        ASSERT_TRUE(delegate->completion(*task).error);
        EXPECT_EQ(delegate->completion(*task).error->code(), URLError::Code::timedOut);
        EXPECT_STREQ(delegate->completion(*task).error->what(), "The request timed out.");
    }
    EXPECT_GE(ended, 1u);
    session->invalidateAndCancel();  // the other drips end with their servers
}

// Answers that drip 1 KiB every 4.9 s, which no window of 5 s finds empty, on as many connections
// as remote data may take, twice over: a bid with a 2 s deadline is answered within it, an upload
// at once and an unrelated load within 10 s, each time; a steady 100 KiB/s answer still arrives
// whole meanwhile.
TEST_F(URLSessionTests, BidsUploadsAndLoadsWaitLittleBehindAnswersThatDripUnderAnyWindow) {
    testing::ScopedAdNetworkReach reach(net::AddressReach::loopback);
    testing::TempDirectory folder;
    const auto batch = folder.write("batch", R"({"batch":[]})");
    auto drip = ScriptedResponse::text(200, std::string(20 * 1024, 'd'));
    drip.chunked = true;
    drip.chunkCount = 20;
    drip.delayBetweenChunks = 4900ms;
    auto steady = ScriptedResponse::text(200, std::string(1024 * 1024, 's'));
    steady.chunkCount = 100;
    steady.delayBetweenChunks = 100ms;
    server->route("GET", "/steady", steady);
    server->route("POST", "/bid", ScriptedResponse::text(200, "bid"));
    server->route("POST", "/upload", ScriptedResponse::text(200, "OK"));
    server->route("GET", "/page", ScriptedResponse::text(200, "page"));
    std::vector<std::unique_ptr<LoopbackServer>> origins;
    for (int origin = 0; origin < 14; ++origin) {
        origins.push_back(LoopbackServer::makeHTTP());
        origins.back()->route("GET", "/drip", drip);
    }
    const auto remoteNamed = [](const std::string& url) {
        URLRequest request(urlOf(url));
        request.setNamedBy(URLRequestNamer::remoteData);
        return request;
    };
    const auto wave = [&] {
        for (const auto& origin : origins) {
            for (int i = 0; i < 4; ++i) session->dataTask(remoteNamed(origin->url("/drip")))->resume();
        }
    };
    const auto dripsAsked = [&] {
        std::size_t asked = 0;
        for (const auto& origin : origins) asked += origin->requestCount();
        return asked;
    };
    const auto probe = [&] {
        auto post = remoteNamed(server->url("/bid"));
        post.setHTTPMethod("POST");
        post.setHTTPBody(dataFromString("{}"));
        post.setTimeoutIntervalForResource(2);
        auto bid = session->dataTask(post, net::TransferKind::bid);
        URLRequest uploadPost(urlOf(server->url("/upload")));
        uploadPost.setHTTPMethod("POST");
        auto upload = session->uploadTask(uploadPost, URL::fileURL(batch.string()));
        auto load = session->dataTask(remoteNamed(server->url("/page")));
        for (const auto& task : std::vector<std::shared_ptr<URLSessionTask>>{bid, upload, load}) task->resume();
        EXPECT_TRUE(delegate->waitForCompletion(*bid, 2500ms));
        EXPECT_TRUE(delegate->waitForCompletion(*upload, 1s));
        EXPECT_TRUE(delegate->waitForCompletion(*load, 10s));
        for (const auto& task : std::vector<std::shared_ptr<URLSessionTask>>{bid, upload, load}) {
            ASSERT_EQ(delegate->completionCount(*task), 1u);
            EXPECT_FALSE(delegate->completion(*task).error);
        }
        EXPECT_EQ(stringFromData(delegate->body(*bid)), "bid");
    };

    auto steadyLoad = session->dataTask(remoteNamed(server->url("/steady")));
    steadyLoad->resume();
    wave();
    for (int i = 0; i < 100 && dripsAsked() < 39; ++i) std::this_thread::sleep_for(20ms);
    probe();
    wave();
    probe();
    ASSERT_TRUE(delegate->waitForCompletion(*steadyLoad, 15s));
    EXPECT_FALSE(delegate->completion(*steadyLoad).error);
    EXPECT_EQ(delegate->body(*steadyLoad).size(), 1024u * 1024);
    session->invalidateAndCancel();  // the drips end with their servers
}

// An answer past the request's limit ends the load before more of it is read: at its first byte
// when its length is announced, where it passes the limit when it is not.
TEST_F(URLSessionTests, AnAnswerLongerThanTheLimitIsRefused) {
    auto announced = ScriptedResponse::text(200, std::string(5000, 'a'));
    server->route("GET", "/announced", announced);
    auto unannounced = announced;
    unannounced.chunked = true;
    unannounced.chunkCount = 10;
    server->route("GET", "/unannounced", unannounced);
    server->route("GET", "/fits", ScriptedResponse::text(200, std::string(1000, 'f')));
    auto limited = [&](const std::string& path) {
        URLRequest request(urlOf(server->url(path)));
        request.setMaximumResponseLength(1000);
        return request;
    };

    for (const char* path : {"/announced", "/unannounced"}) {
        SCOPED_TRACE(path);
        auto task = session->dataTask(limited(path));
        task->resume();
        ASSERT_TRUE(delegate->waitForCompletion(*task));
        ASSERT_TRUE(delegate->completion(*task).error);
        EXPECT_EQ(delegate->completion(*task).error->code(), URLError::Code::dataLengthExceedsMaximum);
        EXPECT_STREQ(delegate->completion(*task).error->what(), "The answer is longer than the limit of 1000 bytes.");
        EXPECT_LE(delegate->body(*task).size(), 1000u);
        EXPECT_EQ(delegate->body(*task).empty(), std::string(path) == "/announced");
    }
    HandlerResult refused;
    session->dataTask(limited("/announced"), refused.handler())->resume();
    ASSERT_TRUE(refused.wait());
    EXPECT_FALSE(refused.data);
    EXPECT_EQ(refused.error->code(), URLError::Code::dataLengthExceedsMaximum);

    HandlerResult fits;  // the limit itself is allowed
    session->dataTask(limited("/fits"), fits.handler())->resume();
    ASSERT_TRUE(fits.wait());
    EXPECT_FALSE(fits.error);
    EXPECT_EQ(fits.data->size(), 1000u);
}

// A redirect's body is nobody's, yet it counts against its load's bound as the last answer's does,
// so that no chain of hops reads more than the load may: a 302 that announces 50 MB, and three
// that send 20 MB each unannounced, end a load bounded at 64 KiB as too long before their server
// has written 1 MiB of any; three 30 KiB ones, each within the bound, end it at the third; behind
// three small ones the answer arrives whole, and none of theirs in it.
TEST_F(URLSessionTests, EveryHopsBodyCountsAgainstItsLoadsBound) {
    constexpr std::size_t kBound = 64 * 1024;
    constexpr std::size_t kMostWritten = 1024 * 1024;
    server = LoopbackServer::makeHTTP({.sendBufferBytes = 64 * 1024});
    struct Redirect {
        std::size_t length;
        bool announced;
    };
    struct Case {
        std::string name;
        std::vector<Redirect> redirects;
        std::size_t asked;  // hops sent before the load ends
        bool arrives;
    };
    const std::vector<Case> cases = {
        {"a 302 announcing 50 MB", {{50'000'000, true}}, 1, false},
        {"three 302s of 20 MB, unannounced", {{20'000'000, false}, {20'000'000, false}, {20'000'000, false}}, 1, false},
        {"three 302s of 30 KiB", {{30 * 1024, true}, {30 * 1024, false}, {30 * 1024, true}}, 3, false},
        {"three 302s of 150 bytes", {{150, true}, {150, false}, {150, true}}, 4, true},
    };
    const std::string answer(60 * 1024, 'f');  // within the bound with the three small ones
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& [name, redirects, asked, arrives] = cases[c];
        SCOPED_TRACE(name);
        const std::string chain = "/chain" + std::to_string(c) + "/";
        std::vector<std::shared_ptr<testing::WrittenBody>> written;
        for (std::size_t i = 0; i < redirects.size(); ++i) {
            ScriptedResponse moved;
            moved.status = 302;
            moved.headers.emplace_back("Location", chain + (i + 1 < redirects.size() ? std::to_string(i + 1) : "end"));
            moved.generatedLength = redirects[i].length;
            moved.chunked = !redirects[i].announced;
            moved.written = written.emplace_back(std::make_shared<testing::WrittenBody>());
            server->route("GET", chain + std::to_string(i), moved);
        }
        server->route("GET", chain + "end", ScriptedResponse::text(200, answer));
        URLRequest request(urlOf(server->url(chain + "0")));
        request.setMaximumResponseLength(kBound);
        const auto before = server->requestCount();
        auto task = session->dataTask(request);
        task->resume();
        ASSERT_TRUE(delegate->waitForCompletion(*task, 10s));
        const auto sent = server->requestCount() - before;
        EXPECT_EQ(sent, asked);
        const auto error = delegate->completion(*task).error;
        EXPECT_EQ(error.has_value(), !arrives);
        if (error) {
            EXPECT_EQ(error->code(), URLError::Code::dataLengthExceedsMaximum);
        }
        EXPECT_TRUE(stringFromData(delegate->body(*task)) == (arrives ? answer : ""));  // no redirect's body in it
        for (std::size_t i = 0; i < std::min(sent, redirects.size()); ++i) {
            ASSERT_TRUE(written[i]->stopped.waitUntilOpen(10s));
            EXPECT_LE(written[i]->bytes.load(), kMostWritten) << "hop " << i;
        }
    }
}

TEST_F(URLSessionTests, ConnectionsAreReusedKeptFromChildProcessesAndRedirectsFollowed) {
    server = LoopbackServer::makeHTTP({.keepAlive = true});
    server->route("GET", "/old", [this](const testing::RecordedRequest&) {
        ScriptedResponse moved = ScriptedResponse::text(302, "moved");
        moved.headers.emplace_back("Location", server->url("/new?y=2"));
        return moved;
    });
    server->route("GET", "/new", ScriptedResponse::text(200, "here"));
    for (int i = 0; i < 2; ++i) {
        auto task = session->dataTask(URLRequest(urlOf(server->url("/old"))));
        task->resume();
        ASSERT_TRUE(delegate->waitForCompletion(*task));
        EXPECT_EQ(stringFromData(delegate->body(*task)), "here");
        auto response = httpResponse(task->response());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode(), 200);
        EXPECT_EQ(response->url()->absoluteString(), server->url("/new?y=2"));
        EXPECT_EQ(response->value("Location"), std::nullopt);  // the redirect's fields are not mixed in
    }
    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 4u);
    for (const auto& request : recorded) EXPECT_EQ(request.remotePort, recorded[0].remotePort);
    // The kept connection is closed on exec: a process the host starts now inherits none of it.
    const auto kept = socketsConnectedTo(server->port());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fcntl(kept[0], F_GETFD) & FD_CLOEXEC);
    session->invalidateAndCancel();  // closes the kept connection before the server stops
}

// Each redirect is followed with the method and body its status calls for: POST becomes GET on
// 301, 302 and 303, every method but HEAD on 303; otherwise the method and body go again, a file's
// from its start. A 3xx whose Location is empty leads nowhere: it is the load's answer, body and all.
TEST_F(URLSessionTests, RedirectsChangeTheMethodOrSendTheBodyAgainAsTheirStatusSays) {
    testing::TempDirectory folder;
    const auto file = URL::fileURL(folder.write("upload", "from the file").string());
    server->routeOthers([](const testing::RecordedRequest& request) {
        if (!request.path.starts_with("/from/")) return ScriptedResponse::text(200, "arrived");
        auto moved = ScriptedResponse::text(std::stoi(request.path.substr(6)), "moved");
        moved.headers.emplace_back("Location", request.path.size() > 9 ? "/to" : "");
        return moved;
    });
    const std::vector<int> statuses = {301, 302, 303, 307, 308};
    struct Case {
        std::string method;
        bool fromFile;                    // else the body is in memory, and HEAD has none
        std::vector<std::string> resent;  // what the second request was, for each status
    };
    const std::vector<Case> cases = {
        {"POST", false, {"GET", "GET", "GET", "POST in memory", "POST in memory"}},
        {"POST", true, {"GET", "GET", "GET", "POST from the file", "POST from the file"}},
        {"PUT", true, {"PUT from the file", "PUT from the file", "GET", "PUT from the file", "PUT from the file"}},
        {"PATCH", false, {"PATCH in memory", "PATCH in memory", "GET", "PATCH in memory", "PATCH in memory"}},
        {"HEAD", false, {"HEAD", "HEAD", "HEAD", "HEAD", "HEAD"}},
    };
    for (const auto& [method, fromFile, resent] : cases) {
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            SCOPED_TRACE(method + (fromFile ? " from a file, " : ", ") + std::to_string(statuses[i]));
            URLRequest request(urlOf(server->url("/from/" + std::to_string(statuses[i]) + "/to")));
            request.setHTTPMethod(method);
            if (method != "HEAD" && !fromFile) request.setHTTPBody(dataFromString("in memory"));
            const auto task = fromFile ? std::shared_ptr<URLSessionTask>(session->uploadTask(request, file))
                                       : session->dataTask(request);
            const auto before = server->requestCount();
            task->resume();
            ASSERT_TRUE(delegate->waitForCompletion(*task, 2s));
            EXPECT_FALSE(delegate->completion(*task).error);
            const auto sent = server->requests();
            ASSERT_EQ(sent.size(), before + 2);
            const auto& second = sent.back();
            EXPECT_EQ(second.method + (second.body.empty() ? "" : " " + second.bodyString()), resent[i]);
        }
    }
    const auto nowhere = session->dataTask(URLRequest(urlOf(server->url("/from/302"))));
    nowhere->resume();
    ASSERT_TRUE(delegate->waitForCompletion(*nowhere));
    EXPECT_FALSE(delegate->completion(*nowhere).error);
    EXPECT_EQ(httpResponse(nowhere->response())->statusCode(), 302);
    EXPECT_EQ(stringFromData(delegate->body(*nowhere)), "moved");
}

// Whatever a session holds while an upload and a load are in flight (the file being sent, the
// connections, the wake-up of its I/O thread) stays out of a program the host starts meanwhile:
// the child holds only what this program held when it started and the test server's ends.
TEST_F(URLSessionTests, AChildProcessInheritsNothingASessionHolds) {
    testing::TempDirectory folder;
    const auto path = folder.write("5-batch", std::string(70'000, 'b'));
    auto gate = std::make_shared<ResponseGate>();
    auto held = ScriptedResponse::text(200, "done");
    held.gate = gate;
    server->route("POST", "/collect", held);
    server->route("GET", "/held", held);
    URLRequest post(urlOf(server->url("/collect")));
    post.setHTTPMethod("POST");
    auto upload = session->uploadTask(post, URL::fileURL(path.string()));
    auto load = session->dataTask(URLRequest(urlOf(server->url("/held"))));
    upload->resume();
    load->resume();
    ASSERT_TRUE(server->waitForRequests(2));

    const auto parent = openDescriptors();
    EXPECT_EQ(std::count_if(parent.begin(), parent.end(), [&](const auto& open) { return open.second == path; }), 1);
    const auto inherited = descriptorsOfAChild();
    ASSERT_FALSE(inherited.empty());
    for (const auto& [fd, target] : inherited) {
        const bool atStart = kOpenAtStart.count(fd) && kOpenAtStart.at(fd) == target;
        const bool serversEnd = parent.count(fd) && parent.at(fd) == target && localPortOf(fd) == server->port();
        EXPECT_TRUE(atStart || serversEnd) << "inherited " << fd << ": " << target;
    }
    gate->open();
    ASSERT_TRUE(delegate->waitForCompletion(*upload));
    ASSERT_TRUE(delegate->waitForCompletion(*load));
}

// A host thread that makes socket pairs of its own, a byte queued in each end, while sessions are
// made and let go of: the flags of none of its ends change, whatever the sessions' wake-up pairs
// look like meanwhile.
TEST_F(URLSessionTests, SessionsLeaveTheFlagsOfSocketPairsTheHostMakesMeanwhile) {
    std::atomic<bool> making = true;
    std::size_t made = 0;
    std::size_t marked = 0;
    std::thread host([&] {
        while (making) {
            std::vector<int> ends;
            for (int pair[2]; ends.size() < 16 && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0;) {
                EXPECT_EQ(write(pair[0], "h", 1) + write(pair[1], "h", 1), 2);
                ends.insert(ends.end(), pair, pair + 2);
            }
            std::this_thread::yield();
            for (const int fd : ends) {
                marked += (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0;
                close(fd);
            }
            made += ends.size();
        }
    });
    for (int i = 0; i < 3000; ++i) URLSession::make(plainConfiguration(), nullptr)->invalidateAndCancel();
    making = false;
    host.join();
    EXPECT_EQ(marked, 0u) << "of " << made << " ends";
}

// A fan-out to more hosts than the transfers left in flight when its last answer comes: every
// host's connection is still kept for the next round (no new connection, no new handshake).
TEST_F(URLSessionTests, KeptConnectionsToSeveralHostsOutlastAFanOut) {
    constexpr std::size_t kHosts = 6;
    std::mutex gatesMutex;
    std::vector<std::shared_ptr<ResponseGate>> gates(kHosts);
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    for (std::size_t host = 0; host < kHosts; ++host) {
        servers.push_back(LoopbackServer::makeHTTP({.keepAlive = true}));
        servers.back()->route("GET", "/held", [&, host](const testing::RecordedRequest&) {
            auto answer = ScriptedResponse::text(200, "ok");
            std::lock_guard lock(gatesMutex);
            answer.gate = gates[host];
            return answer;
        });
    }
    for (std::size_t round = 1; round <= 2; ++round) {
        {
            std::lock_guard lock(gatesMutex);
            for (auto& gate : gates) gate = std::make_shared<ResponseGate>();
        }
        std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
        for (const auto& server : servers) {
            tasks.push_back(session->dataTask(URLRequest(urlOf(server->url("/held")))));
            tasks.back()->resume();
        }
        for (const auto& server : servers) ASSERT_TRUE(server->waitForRequests(round));
        // One answer at a time, so each completes with fewer transfers left in flight.
        for (std::size_t host = 0; host < kHosts; ++host) {
            gates[host]->open();
            ASSERT_TRUE(delegate->waitForCompletion(*tasks[host]));
            EXPECT_FALSE(delegate->completion(*tasks[host]).error);
        }
    }
    for (const auto& server : servers) {
        const auto recorded = server->requests();
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0].remotePort, recorded[1].remotePort) << server->baseURL();
    }
    session->invalidateAndCancel();  // closes the kept connections before the servers stop
}

TEST_F(URLSessionTests, RequestsBeyondTheConnectionLimitWaitTheirTurn) {
    auto gate = std::make_shared<ResponseGate>();
    auto held = ScriptedResponse::text(200, "done");
    held.gate = gate;
    server->route("GET", "/held", held);
    auto configuration = plainConfiguration();
    configuration.httpMaximumConnectionsPerHost = 2;
    auto limited = URLSession::make(configuration, delegate);

    std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(limited->dataTask(URLRequest(urlOf(server->url("/held")))));
        tasks.back()->resume();
    }
    ASSERT_TRUE(server->waitForRequests(2));
    EXPECT_FALSE(server->waitForRequests(3, 200ms));  // the others wait for a free connection
    gate->open();
    for (const auto& task : tasks) {
        ASSERT_TRUE(delegate->waitForCompletion(*task));
        EXPECT_FALSE(delegate->completion(*task).error);
    }
    EXPECT_EQ(server->requestCount(), 6u);
}

// Loads that wait for a free connection are set up only when their turn comes: each still
// sends exactly its own method, fields, body or file, and one cancelled in line never goes out.
TEST_F(URLSessionTests, LoadsWaitingTheirTurnSendTheirOwnRequestOrNothingWhenCancelled) {
    testing::TempDirectory folder;
    auto path = folder.write("upload.bin", std::string(70'000, 'u'));
    auto gate = std::make_shared<ResponseGate>();
    auto held = ScriptedResponse::text(200, "first");
    held.gate = gate;
    server->route("GET", "/held", held);
    server->route("POST", "/post", ScriptedResponse::text(201, "posted"));
    server->route("PUT", "/upload", ScriptedResponse::text(200, "uploaded"));
    auto configuration = plainConfiguration();
    configuration.httpMaximumConnectionsPerHost = 1;
    auto limited = URLSession::make(configuration, delegate);

    auto first = limited->dataTask(URLRequest(urlOf(server->url("/held"))));
    URLRequest post(urlOf(server->url("/post")));
    post.setHTTPMethod("POST");
    post.setValue("application/json", "Content-Type");
    post.setValue("yes", "X-Waited");
    post.setHTTPBody(dataFromString(R"({"n":1})"));
    auto posted = limited->dataTask(post);
    auto dropped = limited->dataTask(URLRequest(urlOf(server->url("/held"))));
    URLRequest put(urlOf(server->url("/upload")));
    put.setHTTPMethod("PUT");
    auto uploaded = limited->uploadTask(put, URL::fileURL(path.string()));
    for (const auto& task : std::vector<std::shared_ptr<URLSessionTask>>{first, posted, dropped, uploaded}) {
        task->resume();
    }
    ASSERT_TRUE(server->waitForRequests(1));
    dropped->cancel();
    ASSERT_TRUE(delegate->waitForCompletion(*dropped));
    EXPECT_EQ(delegate->completion(*dropped).error->code(), URLError::Code::cancelled);
    gate->open();
    for (const auto& task : std::vector<std::shared_ptr<URLSessionTask>>{first, posted, uploaded}) {
        ASSERT_TRUE(delegate->waitForCompletion(*task));
        EXPECT_FALSE(delegate->completion(*task).error);
    }
    EXPECT_EQ(stringFromData(delegate->body(*posted)), "posted");
    EXPECT_EQ(httpResponse(posted->response())->statusCode(), 201);

    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 3u);  // the cancelled one never went out
    EXPECT_EQ(recorded[1].method, "POST");
    EXPECT_EQ(recorded[1].bodyString(), R"({"n":1})");
    EXPECT_EQ(recorded[1].header("X-Waited"), "yes");
    EXPECT_EQ(recorded[1].header("Content-Type"), "application/json");
    EXPECT_EQ(recorded[2].method, "PUT");
    EXPECT_EQ(recorded[2].header("Content-Length"), "70000");
    EXPECT_EQ(recorded[2].bodyString(), std::string(70'000, 'u'));
}

TEST_F(URLSessionTests, CompletionHandlerTasksGetTheWholeBodyAndSkipTheDelegate) {
    Data image(70'000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
    ScriptedResponse png;
    png.headers.emplace_back("Content-Type", "image/png");
    png.body = image;
    png.chunkCount = 3;
    server->route("GET", "/close.png", png);
    server->route("GET", "/missing.png", ScriptedResponse::text(404, "no"));

    auto plain = URLSession::make(plainConfiguration());
    HandlerResult ok;
    auto task = plain->dataTask(URLRequest(urlOf(server->url("/close.png"))), ok.handler());
    task->resume();
    ASSERT_TRUE(ok.wait());
    ASSERT_TRUE(ok.data);
    EXPECT_TRUE(*ok.data == image);
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.response->mimeType(), "image/png");
    EXPECT_EQ(task->state(), URLSessionTask::State::completed);

    HandlerResult notFound;  // an HTTP error status is an answer, not a transport error
    session->dataTask(URLRequest(urlOf(server->url("/missing.png"))), notFound.handler())->resume();
    ASSERT_TRUE(notFound.wait());
    EXPECT_FALSE(notFound.error);
    EXPECT_EQ(httpResponse(notFound.response)->statusCode(), 404);
    EXPECT_EQ(stringFromData(*notFound.data), "no");
    EXPECT_EQ(delegate->offQueueEvents(), 0);
}

// A host's delegate queue that is busy holds the events back behind its own operation; an idle
// one gets them at once. Either way they arrive whole, in order and on that queue.
TEST_F(URLSessionTests, EventsWaitBehindABusyDelegateQueueAndStayOnIt) {
    auto paced = ScriptedResponse::text(200, std::string(3000, 'p'));
    paced.chunkCount = 3;
    server->route("GET", "/paced", paced);
    auto queue = OperationQueue::make("host delegate queue");
    auto hostDelegate = std::make_shared<RecordingDelegate>(queue);
    auto hosted = URLSession::make(plainConfiguration(), hostDelegate, queue);

    std::promise<void> release;
    std::atomic<bool> hostOperationDone{false};
    queue->addOperation([&, released = release.get_future().share()] {
        released.wait();
        hostOperationDone = true;
    });
    auto held = hosted->dataTask(URLRequest(urlOf(server->url("/paced"))));
    held->resume();
    EXPECT_FALSE(hostDelegate->waitForCompletion(*held, 300ms));  // the answer is in; the queue is not free
    release.set_value();
    ASSERT_TRUE(hostDelegate->waitForCompletion(*held));
    EXPECT_TRUE(hostOperationDone);

    auto idle = hosted->dataTask(URLRequest(urlOf(server->url("/paced"))));
    idle->resume();
    ASSERT_TRUE(hostDelegate->waitForCompletion(*idle));
    for (const auto& task : {held, idle}) {
        EXPECT_EQ(hostDelegate->body(*task).size(), 3000u);
        EXPECT_EQ(hostDelegate->events(*task).back(), "complete");
        EXPECT_TRUE(hostDelegate->completion(*task).onDelegateQueue);
    }
    EXPECT_EQ(hostDelegate->offQueueEvents(), 0);
    hosted->invalidateAndCancel();
}

// Says on which thread it was destroyed.
struct DestructionThread {
    std::shared_ptr<std::promise<std::thread::id>> where = std::make_shared<std::promise<std::thread::id>>();
    ~DestructionThread() { where->set_value(std::this_thread::get_id()); }
};

// Handlers run on the delegate queue's worker, never on the I/O thread: while one blocks, the
// session's other loads still go out. What a handler holds ends there too (or with the host),
// also for a task that ends in the turn of the I/O loop that started it: a file: URL, a load on
// a session already invalidated, a request without a URL.
TEST_F(URLSessionTests, CompletionHandlersNeitherHoldUpOtherLoadsNorEndOnTheIOThread) {
    server->route("GET", "/first", ScriptedResponse::text(200, "first"));
    server->route("GET", "/second", ScriptedResponse::text(200, "second"));
    auto plain = URLSession::make(plainConfiguration());
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    plain
        ->dataTask(URLRequest(urlOf(server->url("/first"))),
                   [&, released](std::optional<Data>, std::shared_ptr<URLResponse>, std::optional<URLError>) {
                       entered.set_value();
                       released.wait();
                   })
        ->resume();
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    HandlerResult second;
    plain->dataTask(URLRequest(urlOf(server->url("/second"))), second.handler())->resume();
    EXPECT_TRUE(server->waitForRequests(2));  // while the first handler still blocks
    release.set_value();
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(stringFromData(*second.data), "second");

    const auto capturesEndOffTheIOThread = [&](const std::shared_ptr<URLSession>& on, const URLRequest& request) {
        auto held = std::make_shared<DestructionThread>();
        auto destroyedOn = held->where->get_future();
        auto ran = std::make_shared<std::promise<std::thread::id>>();
        auto ranOn = ran->get_future();
        on->dataTask(request, [held = std::move(held), ran](std::optional<Data>, std::shared_ptr<URLResponse>,
                                                            std::optional<URLError>) {
              ran->set_value(std::this_thread::get_id());
          })->resume();
        ASSERT_EQ(ranOn.wait_for(5s), std::future_status::ready);
        const auto handlerThread = ranOn.get();
        if (destroyedOn.wait_for(100ms) != std::future_status::ready) {
            HandlerResult later;  // wakes the I/O thread, were it still holding the task
            on->dataTask(URLRequest(urlOf(server->url("/second"))), later.handler())->resume();
            EXPECT_TRUE(later.wait());
        }
        ASSERT_EQ(destroyedOn.wait_for(5s), std::future_status::ready);
        const auto destroyer = destroyedOn.get();
        EXPECT_TRUE(destroyer == handlerThread || destroyer == std::this_thread::get_id())
            << (request.url() ? request.url()->absoluteString() : "no URL");
    };
    testing::TempDirectory folder;
    capturesEndOffTheIOThread(plain, URLRequest(URL::fileURL(folder.write("page.html", "<p>").string())));
    capturesEndOffTheIOThread(plain, URLRequest());
    capturesEndOffTheIOThread(plain, URLRequest(urlOf(server->url("/second"))));
    auto finished = URLSession::make(plainConfiguration());
    finished->finishTasksAndInvalidate();
    capturesEndOffTheIOThread(finished, URLRequest(urlOf(server->url("/second"))));
}

// Only the web is fetched: a URL naming a local file (a pipe nothing writes to above all, which
// would block the I/O thread), or another scheme, fails at once and alike whatever it names,
// while the session's other loads go on.
TEST_F(URLSessionTests, URLsOfOtherSchemesFailAtOnceAndAlikeWhateverTheyName) {
    testing::TempDirectory folder;
    testing::WriterlessFIFO pipe;
    server->route("GET", "/after", ScriptedResponse::text(200, "after"));
    const std::vector<std::string> urls = {
        pipe.url(),
        URL::fileURL(folder.write("page.html", "<html></html>").string()).absoluteString(),
        URL::fileURL(folder.file("missing").string()).absoluteString(),
        "ftp://127.0.0.1:" + std::to_string(server->port()) + "/page.html",
    };
    std::optional<std::string> firstText;
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        // Shared with the handler: a load that blocks completes after this scope has failed.
        auto result = std::make_shared<HandlerResult>();
        session
            ->dataTask(URLRequest(urlOf(url)),
                       [result, handler = result->handler()](auto data, auto response, auto error) {
                           handler(std::move(data), std::move(response), std::move(error));
                       })
            ->resume();
        ASSERT_TRUE(result->wait(2s));
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->code(), URLError::Code::unsupportedURL);
        EXPECT_EQ(result->response, nullptr);
        EXPECT_FALSE(result->data);
        if (!firstText) firstText = result->error->localizedDescription();
        EXPECT_EQ(result->error->localizedDescription(), *firstText);
    }
    HandlerResult after;
    session->dataTask(URLRequest(urlOf(server->url("/after"))), after.handler())->resume();
    ASSERT_TRUE(after.wait(2s));
    EXPECT_EQ(stringFromData(*after.data), "after");
    EXPECT_EQ(server->requestCount(), 1u);  // the ftp URL sent nothing to the port it named
}

// Where a redirect may lead: never further into the device's surroundings than the address the
// request began at (public, then a local network, then this host), and never off TLS once used.
TEST(RedirectGuardTests, RanksAddressesAndRefusesHopsThatReachFurtherOrLeaveTLS) {
    using net::AddressReach;
    const std::vector<std::pair<std::string, std::optional<AddressReach>>> addresses = {
        {"93.184.216.34", AddressReach::publicNetwork},
        {"172.32.0.1", AddressReach::publicNetwork},
        {"100.128.0.1", AddressReach::publicNetwork},
        {"2606:2800:220:1::1", AddressReach::publicNetwork},
        {"::ffff:8.8.8.8", AddressReach::publicNetwork},
        {"10.1.2.3", AddressReach::localNetwork},
        {"172.16.0.1", AddressReach::localNetwork},
        {"172.31.255.255", AddressReach::localNetwork},
        {"192.168.1.1", AddressReach::localNetwork},
        {"100.64.0.1", AddressReach::localNetwork},
        {"169.254.169.254", AddressReach::localNetwork},
        {"fd00::1", AddressReach::localNetwork},
        {"fe80::1", AddressReach::localNetwork},
        {"::ffff:192.168.0.10", AddressReach::localNetwork},
        {"::ffff:169.254.169.254", AddressReach::localNetwork},
        {"127.0.0.1", AddressReach::loopback},
        {"127.8.9.10", AddressReach::loopback},
        {"0.0.0.0", AddressReach::loopback},
        {"::1", AddressReach::loopback},
        {"::", AddressReach::loopback},
        {"::ffff:127.0.0.1", AddressReach::loopback},
        // What a translator or relay reaches: the embedded IPv4 address.
        {"64:ff9b::7f00:1", AddressReach::loopback},
        {"64:ff9b::a00:1", AddressReach::localNetwork},
        {"64:ff9b::5db8:d822", AddressReach::publicNetwork},
        {"64:ff9b:1::a9fe:a9fe", AddressReach::localNetwork},
        {"64:ff9b:1::5db8:d822", AddressReach::publicNetwork},
        {"64:ff9b:1:7f00:0:100::", AddressReach::loopback},  // 127.0.0.1 under a /48 prefix
        {"2002:7f00:1::1", AddressReach::loopback},
        {"2002:c0a8:101::1", AddressReach::localNetwork},
        {"2002:5db8:d822::1", AddressReach::publicNetwork},
        {"::127.0.0.1", AddressReach::loopback},
        {"::10.0.0.1", AddressReach::localNetwork},
        {"::ffff:0:127.0.0.1", AddressReach::loopback},
        {"::ffff:0:10.0.0.1", AddressReach::localNetwork},
        {"198.18.0.1", AddressReach::localNetwork},
        {"198.19.255.255", AddressReach::localNetwork},
        {"198.20.0.1", AddressReach::publicNetwork},
        {"192.0.0.8", AddressReach::localNetwork},
        {"192.0.1.1", AddressReach::publicNetwork},
        {"224.0.0.1", AddressReach::forbidden},
        {"239.255.255.250", AddressReach::forbidden},
        {"240.0.0.1", AddressReach::forbidden},
        {"255.255.255.255", AddressReach::forbidden},
        {"ff02::1", AddressReach::forbidden},
        {"::ffff:224.0.0.251", AddressReach::forbidden},
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, reach] : addresses) EXPECT_EQ(net::reachOf(text), reach) << text;
    // A hop through a proxy ranks by its URL's host (no name here is looked up in the DNS).
    for (const auto& [host, reach] : std::vector<std::pair<std::string, AddressReach>>{
             {"10.0.0.1", AddressReach::localNetwork},
             {"fe80::1%lo", AddressReach::localNetwork},
             {"localhost", AddressReach::loopback},
             {"Admin.LocalHost.", AddressReach::loopback},
             {"127.1", AddressReach::loopback},
             {"93.184.216.34", AddressReach::publicNetwork},
         }) {
        EXPECT_EQ(net::reachOfHost(host), reach) << host;
    }

    struct Case {
        std::string begun;
        bool begunSecure;
        std::string next;
        bool nextSecure;
        bool follows;
    };
    const std::vector<Case> cases = {
        {"93.184.216.34", true, "93.184.216.35", true, true},
        {"93.184.216.34", true, "93.184.216.34", false, false},  // off TLS
        {"93.184.216.34", false, "93.184.216.35", false, true},
        {"93.184.216.34", false, "10.0.0.1", false, false},
        {"93.184.216.34", true, "::ffff:10.0.0.1", true, false},
        {"93.184.216.34", true, "169.254.169.254", true, false},
        {"93.184.216.34", true, "127.0.0.1", true, false},
        {"93.184.216.34", true, "not an address", true, false},
        {"93.184.216.34", true, "224.0.0.1", true, false},
        {"192.168.1.1", true, "10.0.0.1", true, true},
        {"192.168.1.1", true, "93.184.216.34", true, true},
        {"192.168.1.1", true, "::1", true, false},
        {"127.0.0.1", true, "127.0.0.1", true, true},  // a request begun on this host may stay there
        {"127.0.0.1", true, "127.0.0.1", false, false},
        {"127.0.0.1", false, "::1", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begun + (c.begunSecure ? " https" : " http") + " -> " + c.next +
                     (c.nextSecure ? " https" : " http"));
        net::RedirectGuard guard;
        EXPECT_TRUE(guard.mayConnect(net::reachOf(c.begun)));  // the first connection goes anywhere allowed
        ASSERT_TRUE(guard.maySend(net::reachOf(c.begun), c.begunSecure));
        EXPECT_EQ(guard.mayConnect(net::reachOf(c.next)), c.follows || c.begunSecure != c.nextSecure);
        EXPECT_EQ(guard.maySend(net::reachOf(c.next), c.nextSecure), c.follows);
    }
    net::RedirectGuard upgraded;  // http, then https: plain HTTP no more
    ASSERT_TRUE(upgraded.maySend(net::reachOf("93.184.216.34"), false));
    ASSERT_TRUE(upgraded.maySend(net::reachOf("93.184.216.34"), true));
    EXPECT_FALSE(upgraded.maySend(net::reachOf("93.184.216.34"), false));

    EXPECT_FALSE(net::RedirectGuard().mayConnect(AddressReach::forbidden));  // no bound admits it
    EXPECT_FALSE(net::RedirectGuard().maySend(AddressReach::forbidden, true));
    // A first hop remote data named: no further than the bound, nor anywhere unknown past public.
    net::RedirectGuard named(AddressReach::publicNetwork);
    EXPECT_FALSE(named.mayConnect(AddressReach::loopback));
    EXPECT_FALSE(named.mayConnect(std::nullopt));
    EXPECT_FALSE(net::RedirectGuard(AddressReach::publicNetwork).maySend(AddressReach::localNetwork, true));
    EXPECT_FALSE(net::RedirectGuard(AddressReach::publicNetwork).maySend(std::nullopt, true));
    ASSERT_TRUE(named.maySend(AddressReach::publicNetwork, true));
    EXPECT_FALSE(named.maySend(AddressReach::localNetwork, true));
    net::RedirectGuard onLoopback(AddressReach::loopback);  // an ad network on this host (the tests')
    ASSERT_TRUE(onLoopback.maySend(AddressReach::localNetwork, false));
    EXPECT_FALSE(onLoopback.maySend(AddressReach::loopback, false));  // and later hops stay within the first
}

// The hosts a no_proxy list exempts from the proxy, and which proxy a scheme takes.
TEST(ProxyEnvironmentTests, ExemptsNamesUnderItsDomainsAndAddressesInItsNetworksAndPicksTheSchemesProxy) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"example.com", "example.com", true},
        {"www.Example.COM.", "example.com", true},
        {"www.example.com", ".example.com", true},
        {"nonexample.com", "example.com", false},
        {"example.com", "www.example.com", false},
        {"b.test", "a.test, b.test", true},
        {"b.test", "a.test b.test", true},
        {"any.host", "*", true},
        {"any.host", "*.host", false},
        {"any.host", "", false},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.3/33", false},
        {"10.1.2.3", "10.1", false},
        {"fd00::1", "fd00::/8", true},
        {"fe80::1", "fd00::/8", false},
        {"::1", "0:0::1", true},
        // Where libcurl 7.88.1 itself decides the other way: the documented rules hold.
        {"::1", "::1/128", true},
        {"::1", "::/0", true},
        {"::1", "::1.", false},
        {"10.1.2.3", "0.0.0.0/0", true},
        {"10.1.2.3", "10.0.0.0/8x", false},
        {"10.1.2.3", "10.0.0.0/+8", false},
        {"10.1.2.3", "10.1.2.3/", false},
        {"10.1.2.3", "10.1.2.3/-0", false},
        {"a.test", ".", false},
    };
    for (const auto& [host, noProxy, exempt] : cases) {
        EXPECT_EQ(net::isExemptFromProxy(host, noProxy), exempt) << host << " against " << noProxy;
    }
    const net::ProxyEnvironment environment{"http://web:1", "", "socks5h://any:2", "internal.test"};
    EXPECT_EQ(environment.proxyFor("http", "x.test"), "http://web:1");
    EXPECT_EQ(environment.proxyFor("https", "x.test"), "socks5h://any:2");
    EXPECT_EQ(environment.proxyFor("https", "a.internal.test"), std::nullopt);
}

// A proxy from the environment is honoured, and does not blind the guard: a hop through it ranks
// by its URL's host, not by the proxy's address. The first hop's host plays a public server; the
// proxy (on loopback, answering every request itself) redirects to the local network, to this
// host and to the link-local metadata service, and sees none of those hops.
TEST_F(URLSessionTests, AProxyFromTheEnvironmentLeavesEveryHopRankedByItsOwnHost) {
    const testing::ScopedPublicAddress internet("127.0.0.3");  // nothing listens there: the proxy answers
    const std::vector<std::string> targets = {"http://10.0.0.1/lan-admin", "http://127.0.0.1:22/",
                                              "http://169.254.169.254/latest/meta-data/"};
    auto& proxy = *server;  // records and answers; forwards nothing
    for (std::size_t i = 0; i < targets.size(); ++i) {
        proxy.route("GET", "http://127.0.0.3/start/" + std::to_string(i),
                    [&targets, i](const testing::RecordedRequest&) {
                        auto moved = ScriptedResponse::text(302, "moved");
                        moved.headers.emplace_back("Location", targets[i]);
                        return moved;
                    });
    }
    proxy.route("GET", "http://127.0.0.3/plain", ScriptedResponse::text(200, "through the proxy"));
    const testing::ScopedEnvironment httpProxy("http_proxy", proxy.baseURL());
    const testing::ScopedEnvironment allProxy("ALL_PROXY", std::nullopt);
    const testing::ScopedEnvironment noProxy("NO_PROXY", std::nullopt);
    const testing::ScopedEnvironment lowerNoProxy("no_proxy", std::nullopt);
    auto proxied = URLSession::make(plainConfiguration());
    HandlerResult plain;
    proxied->dataTask(URLRequest(urlOf("http://127.0.0.3/plain")), plain.handler())->resume();
    ASSERT_TRUE(plain.wait());
    ASSERT_FALSE(plain.error) << plain.error->localizedDescription();
    EXPECT_EQ(stringFromData(*plain.data), "through the proxy");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        HandlerResult result;
        proxied->dataTask(URLRequest(urlOf("http://127.0.0.3/start/" + std::to_string(i))), result.handler())->resume();
        ASSERT_TRUE(result.wait());
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code(), URLError::Code::badServerResponse);
    }
    std::vector<std::string> seen;
    for (const auto& request : proxy.requests()) seen.push_back(request.path);
    EXPECT_EQ(seen, (std::vector<std::string>{"http://127.0.0.3/plain", "http://127.0.0.3/start/0",
                                              "http://127.0.0.3/start/1", "http://127.0.0.3/start/2"}));
}

// Whether a hop goes through a proxy is the SDK's choice, made with libcurl's own reading of the
// environment and told to libcurl: a hop that goes direct is ranked by the address it connected
// to, one through the proxy by its own host. A remote-named rebinding name answers public to the
// SDK's own lookup and loopback to libcurl's (the routing rule, which applies to direct hops).
TEST_F(URLSessionTests, AHopGoesThroughAProxyExactlyWhenTheSDKSaysSoAndIsRankedAccordingly) {
    const testing::ScopedAdNetworkReach publicAdNetwork(net::AddressReach::publicNetwork);
    const testing::ScopedHostLookup names({{"rebind.test", {{"93.184.216.34"}}}});
    server->route("GET", "/", ScriptedResponse::text(200, "the device's own service"));
    server->route("GET", "http://rebind.test/", ScriptedResponse::text(200, "through the proxy"));
    URLSessionConfiguration configuration = plainConfiguration();
    configuration.connectTo = {"rebind.test:80:127.0.0.1:" + std::to_string(server->port())};
    auto routed = URLSession::make(configuration);
    auto unrouted = URLSession::make(plainConfiguration());
    URLRequest request(urlOf("http://rebind.test/"));
    request.setNamedBy(URLRequestNamer::remoteData);
    using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const Variables unset = {{"http_proxy", std::nullopt}, {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                             {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},
                             {"NO_PROXY", std::nullopt}};
    const std::string proxy = server->baseURL();  // answers absolute targets itself
    const std::string refused = "The URL leads to a place the request may not go.";
    const std::vector<std::pair<Variables, std::string>> cases = {
        {{{"https_proxy", proxy}}, refused},                       // not for http: direct
        {{{"http_proxy", proxy}, {"NO_PROXY", "*"}}, refused},     // every host exempt
        {{{"HTTP_PROXY", proxy}}, refused},                        // not read, as by libcurl
        {{{"all_proxy", proxy}, {"no_proxy", ".test"}}, refused},  // its domain exempt
        {{{"ALL_PROXY", proxy}, {"NO_PROXY", "other.test"}}, "through the proxy"},
        {{{"http_proxy", proxy}}, "through the proxy"},
    };
    for (const auto& [variables, outcome] : cases) {
        std::vector<std::unique_ptr<testing::ScopedEnvironment>> environment;
        for (const auto& [name, value] : unset)
            environment.push_back(std::make_unique<testing::ScopedEnvironment>(name, value));
        std::string trace;
        for (const auto& [name, value] : variables) {
            environment.push_back(std::make_unique<testing::ScopedEnvironment>(name, value));
            trace += name + "=" + value.value_or("") + " ";
        }
        SCOPED_TRACE(trace);
        // Direct, the routing rule leads to this host; through the proxy, it is not needed.
        HandlerResult result;
        (outcome == refused ? routed : unrouted)->dataTask(request, result.handler())->resume();
        ASSERT_TRUE(result.wait());
        EXPECT_EQ(result.error ? result.error->localizedDescription() : stringFromData(*result.data), outcome);
    }
    std::vector<std::string> seen;
    for (const auto& sent : server->requests()) seen.push_back(sent.path);
    EXPECT_EQ(seen, (std::vector<std::string>{"http://rebind.test/", "http://rebind.test/"}));
}

// Through a proxy, a hop's host is looked up off the I/O thread before the hop starts, so a name
// that takes seconds to resolve holds no other load; and a name the device cannot resolve is of
// unknown reach: a remote-named load may not go there unless the ad network is on this host.
TEST_F(URLSessionTests, ThroughAProxyNamesAreLookedUpOffTheIOThreadAndAnUnknownOneIsTheMostPrivate) {
    const testing::ScopedPublicAddress internet("127.0.0.3");
    const testing::ScopedHostLookup names(
        {{"slow.test", {{"93.184.216.34"}, 5s}}, {"fast.test", {{"93.184.216.34"}}}, {"intranet.test", {}}});
    for (const std::string host : {"slow.test", "fast.test", "intranet.test", "127.0.0.3"}) {
        server->route("GET", "http://" + host + "/page", ScriptedResponse::text(200, "page of " + host));
    }
    const testing::ScopedEnvironment httpProxy("http_proxy", server->baseURL());
    const testing::ScopedEnvironment noProxy("NO_PROXY", std::nullopt);
    const testing::ScopedEnvironment lowerNoProxy("no_proxy", std::nullopt);
    auto proxied = URLSession::make(plainConfiguration());
    const auto remoteNamed = [](const std::string& url) {
        URLRequest request(urlOf(url));
        request.setNamedBy(URLRequestNamer::remoteData);
        return request;
    };

    auto slowResult = std::make_shared<HandlerResult>();  // may end after this scope
    const auto slow =
        proxied->dataTask(remoteNamed("http://slow.test/page"), [slowResult](auto data, auto response, auto error) {
            slowResult->handler()(std::move(data), std::move(response), std::move(error));
        });
    slow->resume();
    auto redirect = ScriptedResponse::text(302, "moved");
    redirect.headers.emplace_back("Location", "http://fast.test/page");
    server->route("GET", "http://127.0.0.3/moved", redirect);
    const auto started = std::chrono::steady_clock::now();
    for (const std::string host : {"127.0.0.3", "fast.test"}) {
        HandlerResult other;
        proxied->dataTask(remoteNamed("http://" + host + "/page"), other.handler())->resume();
        ASSERT_TRUE(other.wait(2s)) << host;
        ASSERT_FALSE(other.error) << other.error->localizedDescription();
        EXPECT_EQ(stringFromData(*other.data), "page of " + host);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(slowResult->done);
    // A redirect through the proxy: its next host is looked up before the hop, and the
    // credentials stay with the first host.
    HandlerResult moved;
    URLRequest signedIn = remoteNamed("http://127.0.0.3/moved");
    signedIn.setValue("Bearer secret", "Authorization");
    proxied->dataTask(signedIn, moved.handler())->resume();
    ASSERT_TRUE(moved.wait());
    ASSERT_FALSE(moved.error) << moved.error->localizedDescription();
    EXPECT_EQ(stringFromData(*moved.data), "page of fast.test");
    EXPECT_EQ(moved.response->url()->absoluteString(), "http://fast.test/page");

    HandlerResult unknown;
    proxied->dataTask(remoteNamed("http://intranet.test/page"), unknown.handler())->resume();
    ASSERT_TRUE(unknown.wait());
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->code(), URLError::Code::badServerResponse);
    {
        const testing::ScopedAdNetworkReach onThisHost(net::AddressReach::loopback);
        HandlerResult allowed;
        proxied->dataTask(remoteNamed("http://intranet.test/page"), allowed.handler())->resume();
        ASSERT_TRUE(allowed.wait());
        ASSERT_FALSE(allowed.error) << allowed.error->localizedDescription();
        EXPECT_EQ(stringFromData(*allowed.data), "page of intranet.test");
    }
    slow->cancel();
    ASSERT_TRUE(slowResult->wait());
    EXPECT_EQ(slowResult->error->code(), URLError::Code::cancelled);
    std::vector<std::string> seen;
    for (const auto& sent : server->requests()) seen.push_back(sent.path);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"http://127.0.0.3/page", "http://fast.test/page", "http://127.0.0.3/moved",
                                        "http://fast.test/page", "http://intranet.test/page"}));
    const auto sent = server->requests();
    EXPECT_EQ(sent.at(2).header("Authorization"), "Bearer secret");
    EXPECT_EQ(sent.at(3).header("Authorization"), std::nullopt);
    // The engine's own following stops where libcurl's does.
    auto loop = ScriptedResponse::text(302, "again");
    loop.headers.emplace_back("Location", "/loop");
    server->route("GET", "http://127.0.0.3/loop", loop);
    HandlerResult looped;
    proxied->dataTask(remoteNamed("http://127.0.0.3/loop"), looped.handler())->resume();
    ASSERT_TRUE(looped.wait());
    ASSERT_TRUE(looped.error);
    EXPECT_EQ(looped.error->code(), URLError::Code::httpTooManyRedirects);
    EXPECT_EQ(server->requestCount(), sent.size() + 17);
}

// Through a proxy, the deployment's hosts are resolved in a lane of their own: remote data naming
// many names that take long to resolve holds a deployment load for no time, and those loads
// themselves no longer than their patience, then fail as hops the request may not take.
TEST_F(URLSessionTests, ThroughAProxyTheDeploymentsNamesNeverWaitBehindRemoteNamedOnes) {
    const testing::ScopedPublicAddress internet("127.0.0.3");
    std::map<std::string, testing::ScopedHostLookup::Answer> answers = {{"deployment.test", {{"127.0.0.3"}}}};
    constexpr int kSlowNames = 60;
    for (int i = 0; i < kSlowNames; ++i) answers["slow" + std::to_string(i) + ".test"] = {{"93.184.216.34"}, 25s};
    const testing::ScopedHostLookup names(answers);
    server->route("GET", "http://deployment.test/config", ScriptedResponse::text(200, "the deployment's"));
    const testing::ScopedEnvironment httpProxy("http_proxy", server->baseURL());
    const testing::ScopedEnvironment noProxy("NO_PROXY", std::nullopt);
    const testing::ScopedEnvironment lowerNoProxy("no_proxy", std::nullopt);
    auto proxied = URLSession::make(plainConfiguration());
    std::vector<std::shared_ptr<HandlerResult>> slow;
    for (int i = 0; i < kSlowNames; ++i) {
        URLRequest request(urlOf("http://slow" + std::to_string(i) + ".test/page"));
        request.setNamedBy(URLRequestNamer::remoteData);
        auto result = slow.emplace_back(std::make_shared<HandlerResult>());
        proxied
            ->dataTask(request,
                       [result](auto data, auto response, auto error) {
                           result->handler()(std::move(data), std::move(response), std::move(error));
                       })
            ->resume();
    }
    HandlerResult deployment;
    proxied->dataTask(URLRequest(urlOf("http://deployment.test/config")), deployment.handler())->resume();
    ASSERT_TRUE(deployment.wait(2s));
    ASSERT_FALSE(deployment.error) << deployment.error->localizedDescription();
    EXPECT_EQ(stringFromData(*deployment.data), "the deployment's");
    // 56 take the remote-named connections and fail within their patience (or give way to the 4
    // that wait), then those 4 likewise.
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(2 * 6s + 2s);
    for (const auto& result : slow) {
        ASSERT_TRUE(result->wait(patience));
        ASSERT_TRUE(result->error);
        EXPECT_TRUE(result->error->code() == URLError::Code::badServerResponse ||
                    result->error->code() == URLError::Code::timedOut)
            << result->error->localizedDescription();
    }
    EXPECT_EQ(server->requestCount(), 1u);
}

// Through a proxy, a bid's host is not looked up behind the names ads named either: fourteen of
// those that take 25 s to resolve, as many as ads' lookups may hold at once, leave a bid answered
// within its 2 s deadline; and the next auction's bid to the same endpoint goes out on the answer
// kept from the first, without a lookup of its own.
TEST_F(URLSessionTests, ThroughAProxyABidNeverWaitsForALookupBehindAnAdsNames) {
    const testing::ScopedPublicAddress internet("127.0.0.3");
    std::map<std::string, testing::ScopedHostLookup::Answer> answers = {{"bidder.test", {{"127.0.0.3"}}}};
    std::vector<std::string> slowNames;
    for (int i = 0; i < 14; ++i) {
        slowNames.push_back("slow-ad" + std::to_string(i) + ".test");
        answers[slowNames.back()] = {{"93.184.216.34"}, 25s};
    }
    const testing::ScopedHostLookup names(answers);
    server->route("POST", "http://bidder.test/bid", ScriptedResponse::text(200, "bid"));
    const testing::ScopedEnvironment httpProxy("http_proxy", server->baseURL());
    const testing::ScopedEnvironment noProxy("NO_PROXY", std::nullopt);
    const testing::ScopedEnvironment lowerNoProxy("no_proxy", std::nullopt);
    for (const auto& name : slowNames) {
        URLRequest request(urlOf("http://" + name + "/page"));
        request.setNamedBy(URLRequestNamer::remoteData);
        session->dataTask(request)->resume();
    }
    const auto allSlowAsked = [&] {
        return std::all_of(slowNames.begin(), slowNames.end(),
                           [](const auto& name) { return testing::ScopedHostLookup::lookupsOf(name) == 1; });
    };
    for (int i = 0; i < 100 && !allSlowAsked(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(allSlowAsked());
    for (int auction = 0; auction < 2; ++auction) {
        SCOPED_TRACE("auction " + std::to_string(auction));
        URLRequest post(urlOf("http://bidder.test/bid"));
        post.setNamedBy(URLRequestNamer::remoteData);
        post.setHTTPMethod("POST");
        post.setHTTPBody(dataFromString("{}"));
        post.setTimeoutIntervalForResource(2);
        auto bid = session->dataTask(post, net::TransferKind::bid);
        bid->resume();
        ASSERT_TRUE(delegate->waitForCompletion(*bid, 2500ms));
        const auto completion = delegate->completion(*bid);
        ASSERT_FALSE(completion.error) << completion.error->localizedDescription();
        EXPECT_EQ(stringFromData(delegate->body(*bid)), "bid");
    }
    EXPECT_EQ(testing::ScopedHostLookup::lookupsOf("bidder.test"), 1u);
    session->invalidateAndCancel();  // the slow names' lookups end with `names`
}

// A web URL without a host, or whose host holds '%' once decoded, fails at once as a bad URL,
// before any lookup: through a proxy or not, whoever named it, the first time and again. A
// redirect to one fails as promptly.
TEST_F(URLSessionTests, AWebURLWithoutAHostFailsAtOnceThroughAProxyOrNot) {
    const testing::ScopedAdNetworkReach onThisHost(net::AddressReach::loopback);
    const std::string port = std::to_string(server->port());
    auto hostless = ScriptedResponse::text(302, "moved");
    hostless.headers.emplace_back("Location", "http:127.0.0.1:" + port + "/page");
    server->route("GET", "/moved", hostless);
    server->route("GET", "http://127.0.0.1:" + port + "/moved", hostless);  // asked through the proxy
    const std::string redirect = server->url("/moved");
    const std::vector<std::string> urls = {"http:///page",
                                           "http://:" + port + "/x",
                                           "http:/host/",
                                           "https:///page",
                                           "http://x%25.localhost:" + port + "/page",
                                           redirect};
    const testing::ScopedEnvironment noProxy("NO_PROXY", std::nullopt);
    const testing::ScopedEnvironment lowerNoProxy("no_proxy", std::nullopt);
    const testing::ScopedEnvironment httpsProxy("https_proxy", std::nullopt);
    for (const bool throughAProxy : {false, true}) {
        const testing::ScopedEnvironment httpProxy(
            "http_proxy", throughAProxy ? std::optional<std::string>(server->baseURL()) : std::nullopt);
        const testing::ScopedEnvironment allProxy(
            "all_proxy", throughAProxy ? std::optional<std::string>(server->baseURL()) : std::nullopt);
        for (const auto namer : {URLRequestNamer::local, URLRequestNamer::remoteData}) {
            for (int round = 0; round < 2; ++round) {
                for (const auto& url : urls) {
                    SCOPED_TRACE(url + (throughAProxy ? " through a proxy" : " direct") +
                                 (namer == URLRequestNamer::local ? ", the deployment's" : ", remote-named"));
                    URLRequest request(urlOf(url));
                    request.setNamedBy(namer);
                    auto result = std::make_shared<HandlerResult>();  // may end after this scope
                    session
                        ->dataTask(request,
                                   [result](auto data, auto response, auto error) {
                                       result->handler()(std::move(data), std::move(response), std::move(error));
                                   })
                        ->resume();
                    if (!result->wait(1s)) {
                        ADD_FAILURE() << "still waiting after 1 s";
                        continue;
                    }
                    ASSERT_TRUE(result->error);
                    if (url != redirect) {
                        EXPECT_EQ(result->error->code(), URLError::Code::badURL);
                    }
                }
            }
        }
    }
    for (const auto& request : server->requests()) EXPECT_TRUE(request.path.ends_with("/moved")) << request.path;
    EXPECT_EQ(server->requestCount(), 8u);  // the redirect's first hop, each time
    session->invalidateAndCancel();
}

// A proxy that takes an address (SOCKS4, SOCKS5) gets the one the SDK ranked, not libcurl's own
// second answer. This device's own name rebinds here: the SDK's resolution answers it public,
// the system's resolver (libcurl's) with an address of this host (127.0.0.1 where /etc/hosts
// says so). The hop reaches the public listener or is refused, never the device's own service.
TEST_F(URLSessionTests, AProxyThatTakesAnAddressGetsTheOneTheSDKRanked) {
    std::array<char, 256> deviceName{};
    ASSERT_EQ(gethostname(deviceName.data(), deviceName.size() - 1), 0);
    const std::string rebinding = deviceName.data();
    const testing::ScopedPublicAddress internet("127.0.0.3");
    const testing::ScopedHostLookup names({{rebinding, {{"127.0.0.3"}, 0ms}}});
    auto own = LoopbackServer::makeHTTP();
    LoopbackServer::Options openSide;
    openSide.address = "127.0.0.3";
    openSide.port = own->port();
    auto open = LoopbackServer::makeHTTP(openSide);
    own->route("GET", "/", ScriptedResponse::text(200, "the device's own service"));
    open->route("GET", "/", ScriptedResponse::text(200, "public"));
    const testing::SocksProxy socks;
    URLRequest request(urlOf("http://" + rebinding + ":" + std::to_string(own->port()) + "/"));
    request.setNamedBy(URLRequestNamer::remoteData);
    for (const std::string scheme : {"socks5", "socks4"}) {
        SCOPED_TRACE(scheme);
        const testing::ScopedEnvironment allProxy("all_proxy", socks.url(scheme));
        const testing::ScopedEnvironment httpProxy("http_proxy", std::nullopt);
        const testing::ScopedEnvironment noProxy("NO_PROXY", std::nullopt);
        const testing::ScopedEnvironment lowerNoProxy("no_proxy", std::nullopt);
        HandlerResult result;
        URLSession::make(plainConfiguration())->dataTask(request, result.handler())->resume();
        ASSERT_TRUE(result.wait());
        EXPECT_EQ(result.error ? result.error->localizedDescription() : stringFromData(*result.data), "public");
    }
    EXPECT_EQ(own->requestCount(), 0u);
}

// Signals when the session lets go of it.
class WatchedDelegate : public RecordingDelegate {
public:
    ~WatchedDelegate() override { destroyed_.set_value(); }
    std::future<void> destroyed() { return destroyed_.get_future(); }

private:
    std::promise<void> destroyed_;
};

TEST_F(URLSessionTests, InvalidationCancelsOrDrainsThenReleasesTheDelegate) {
    auto gate = std::make_shared<ResponseGate>();
    auto held = ScriptedResponse::text(200, "late");
    held.gate = gate;
    server->route("GET", "/held", held);
    server->route("GET", "/fine", ScriptedResponse::text(200, "fine"));

    auto cancelling = std::make_shared<WatchedDelegate>();
    auto cancellingReleased = cancelling->destroyed();
    auto first = URLSession::make(plainConfiguration(), cancelling);
    auto running = first->dataTask(URLRequest(urlOf(server->url("/held"))));
    auto suspended = first->dataTask(URLRequest(urlOf(server->url("/held"))));
    running->resume();
    ASSERT_TRUE(server->waitForRequests(1));
    first->invalidateAndCancel();
    ASSERT_TRUE(cancelling->waitForCompletion(*running));
    ASSERT_TRUE(cancelling->waitForCompletion(*suspended));
    EXPECT_EQ(cancelling->completion(*running).error->code(), URLError::Code::cancelled);
    EXPECT_EQ(cancelling->completion(*suspended).error->code(), URLError::Code::cancelled);
    cancelling.reset();
    EXPECT_EQ(cancellingReleased.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(first);  // released while the session itself lives on
    gate->open();

    auto draining = std::make_shared<WatchedDelegate>();
    auto drainingReleased = draining->destroyed();
    auto second = URLSession::make(plainConfiguration(), draining);
    auto task = second->dataTask(URLRequest(urlOf(server->url("/fine"))));
    task->resume();
    second->finishTasksAndInvalidate();
    ASSERT_TRUE(draining->waitForCompletion(*task));
    EXPECT_FALSE(draining->completion(*task).error);
    EXPECT_EQ(stringFromData(draining->body(*task)), "fine");
    draining.reset();
    EXPECT_EQ(drainingReleased.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second->delegate(), nullptr);
}

class URLSessionTLSTests : public ::testing::Test {
protected:
    testing::TestCertificate certificate{{"localhost", "ads.example.test", "*.example.test"}};
    std::unique_ptr<LoopbackServer> server = LoopbackServer::makeHTTPS(certificate);

    std::string route() const { return "ads.example.test:443:127.0.0.1:" + std::to_string(server->port()); }

    std::optional<URLError> fetch(const URLSessionConfiguration& configuration, const std::string& url) {
        auto session = URLSession::make(configuration);
        HandlerResult result;
        session->dataTask(URLRequest(urlOf(url)), result.handler())->resume();
        EXPECT_TRUE(result.wait());
        if (!result.error) {
            EXPECT_EQ(stringFromData(*result.data), "tracked");
        }
        return result.error;
    }

    void SetUp() override { server->route("GET", "/x", ScriptedResponse::text(200, "tracked")); }
};

TEST_F(URLSessionTLSTests, ReachesARenamedHostThroughRoutingAndATrustedTestCA) {
    URLSessionConfiguration configuration;
    configuration.caFile = certificate.caFilePath();
    configuration.connectTo = {route()};
    EXPECT_EQ(fetch(configuration, "https://ads.example.test/x"), std::nullopt);
    // Once read, the CA file is not opened again by a handshake on the I/O thread, where a child
    // the host started at that moment would inherit it.
    const int opened = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(opened, certificate.caFilePath().c_str(), IN_OPEN), 0);
    EXPECT_EQ(fetch(configuration, server->url("/x")), std::nullopt);  // 127.0.0.1 is named too
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    EXPECT_LT(read(opened, event, sizeof event), 0) << "the CA file was opened again";
    close(opened);
    ASSERT_EQ(server->requestCount(), 2u);
    EXPECT_EQ(server->requests()[0].header("Host"), "ads.example.test");

    const auto fromEnvironment = [&] {
        testing::ScopedEnvironment caFile("QOR_CA_FILE", certificate.caFilePath());
        testing::ScopedEnvironment connectTo("QOR_CONNECT_TO", "unused.example.test:443:127.0.0.1:1, " + route());
        return URLSessionConfiguration::defaultConfiguration();
    }();
    EXPECT_EQ(fromEnvironment.caFile, certificate.caFilePath());
    EXPECT_EQ(fromEnvironment.connectTo.size(), 2u);
    EXPECT_EQ(fetch(fromEnvironment, "https://ads.example.test/x"), std::nullopt);
}

TEST_F(URLSessionTLSTests, RefusesACertificateItDoesNotTrust) {
    testing::TestCertificate stranger{{"ads.example.test"}};
    URLSessionConfiguration otherCA;
    otherCA.caFile = stranger.caFilePath();
    otherCA.connectTo = {route()};
    auto error = fetch(otherCA, "https://ads.example.test/x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::serverCertificateUntrusted);

    URLSessionConfiguration systemRoots;
    systemRoots.connectTo = {route()};
    EXPECT_TRUE(fetch(systemRoots, "https://ads.example.test/x"));

    URLSessionConfiguration wrongName;  // trusted CA, but the certificate does not name this host
    wrongName.caFile = certificate.caFilePath();
    wrongName.connectTo = {"ads.other.test:443:127.0.0.1:" + std::to_string(server->port())};
    EXPECT_TRUE(fetch(wrongName, "https://ads.other.test/x"));
    EXPECT_EQ(server->requestCount(), 0u);
}

// A CA file the SDK will not read is never handed to TLS to open: a pipe nothing writes to, a link
// to an endless device and a bundle past the bound each fail every TLS load of every session that
// names them at once, before anything is sent, while plain http loads go on; the console says why
// once.
TEST_F(URLSessionTLSTests, ACAFileThatCannotBeReadFailsEveryTLSLoadAndPlainOnesGoOn) {
    auto plain = LoopbackServer::makeHTTP();
    plain->route("GET", "/plain", ScriptedResponse::text(200, "plain"));
    testing::WriterlessFIFO pipe;
    testing::TempDirectory folder;
    const auto endless = folder.file("endless.pem");
    std::filesystem::create_symlink("/dev/zero", endless);
    // Trusted roots but for its size: the certificates, then blank lines past the bound.
    std::string large = certificate.caPEM();
    large.resize(net::kMostTrustedRootsBytes + 1, '\n');
    const auto oversized = folder.write("large.pem", large);

    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    const auto console = std::make_shared<Lines>();
    struct Restored {
        ConsoleWriter previous;
        ~Restored() { setConsoleWriter(std::move(previous)); }
    } writer{setConsoleWriter([console](std::string_view line) {
        std::lock_guard lock(console->mutex);
        console->lines.emplace_back(line);
    })};
    const auto linesSaid = [&] {
        std::lock_guard lock(console->mutex);
        auto said = console->lines;
        std::erase_if(said, [](const std::string& line) { return line.find("trusted roots") == std::string::npos; });
        return said;
    };
    const std::vector<std::pair<std::filesystem::path, std::string>> refused = {
        {pipe.path(), "not a regular file"},
        {endless, "not a regular file"},
        {oversized, "larger than " + std::to_string(net::kMostTrustedRootsBytes) + " bytes"}};
    for (const auto& [path, reason] : refused) {
        SCOPED_TRACE(path.filename().string());
        URLSessionConfiguration configuration;
        configuration.caFile = path.string();
        configuration.connectTo = {route()};
        const auto before = linesSaid().size();
        for (int session = 0; session < 2; ++session) {
            HandlerResult tls[2];
            HandlerResult http;
            auto loads = URLSession::make(configuration);
            for (auto& result : tls) {
                loads->dataTask(URLRequest(urlOf("https://ads.example.test/x")), result.handler())->resume();
            }
            loads->dataTask(URLRequest(urlOf(plain->url("/plain"))), http.handler())->resume();
            for (auto& result : tls) {
                ASSERT_TRUE(result.wait());
                ASSERT_TRUE(result.error);
                EXPECT_EQ(result.error->code(), URLError::Code::secureConnectionFailed);
                EXPECT_EQ(result.error->localizedDescription(), "The trusted roots could not be read.");
            }
            ASSERT_TRUE(http.wait());
            EXPECT_FALSE(http.error);
            EXPECT_EQ(stringFromData(http.data.value_or(Data())), "plain");
        }
        std::vector<std::string> said;
        for (auto waited = 0ms; (said = linesSaid()).size() == before && waited < 5s; waited += 10ms) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(said.size(), before + 1);
        EXPECT_EQ(said.back(), "QORUniversalSDK: the trusted roots in " + path.filename().string() +
                                   " cannot be read (" + reason + "): every TLS load fails\n");
    }
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_EQ(plain->requestCount(), 6u);
}

// A request begun on plain HTTP may be led to TLS, but from there never back: the redirect
// decides by the hop it leaves, not by where the request began.
TEST_F(URLSessionTLSTests, ARedirectChainThatReachedTLSNeverLeavesIt) {
    auto plain = LoopbackServer::makeHTTP();
    const auto movedTo = [](std::string location) {
        return [location](const testing::RecordedRequest&) {
            auto moved = ScriptedResponse::text(302, "moved");
            moved.headers.emplace_back("Location", location);
            return moved;
        };
    };
    plain->route("GET", "/start", movedTo("https://ads.example.test/hop"));
    server->route("GET", "/hop", movedTo(plain->url("/end")));
    plain->route("GET", "/end", ScriptedResponse::text(200, "end"));
    URLSessionConfiguration configuration;
    configuration.caFile = certificate.caFilePath();
    configuration.connectTo = {route()};
    auto session = URLSession::make(configuration);
    HandlerResult result;
    session->dataTask(URLRequest(urlOf(plain->url("/start"))), result.handler())->resume();
    ASSERT_TRUE(result.wait());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLError::Code::badServerResponse);
    EXPECT_EQ(server->requestCount(), 1u);
    ASSERT_EQ(plain->requestCount(), 1u);
    EXPECT_EQ(plain->requests()[0].path, "/start");
}

}  // namespace
}  // namespace qor::platform
