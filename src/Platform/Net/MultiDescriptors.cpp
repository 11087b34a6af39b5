#include "Platform/Net/MultiDescriptors.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/unix_diag.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Support/Console.h"

namespace qor::platform::net {
namespace {

// A local socket without close-on-exec: what the wake-up pair's ends look like.
struct InheritedSocket {
    int fd;
    ino_t inode;
    int queued[3];  // the bytes waiting to be read: before the wake-up, after it, after it was read

    bool operator<(const InheritedSocket& other) const {
        return fd < other.fd || (fd == other.fd && inode < other.inode);
    }
};

std::optional<InheritedSocket> inheritedLocalSocket(int fd) {
    struct stat status {};
    int domain = 0;
    socklen_t length = sizeof domain;
    const int flags = ::fcntl(fd, F_GETFD);
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) || flags < 0 || (flags & FD_CLOEXEC) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) {
        return std::nullopt;
    }
    return InheritedSocket{fd, status.st_ino, {-1, -1, -1}};
}

// The local sockets without close-on-exec open in this process, by descriptor and inode (a
// descriptor the host closed may be libcurl's next); nothing when /proc is not there to tell.
std::optional<std::vector<InheritedSocket>> inheritedLocalSockets() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return std::nullopt;
    std::vector<InheritedSocket> sockets;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd == own) continue;
        if (auto socket = inheritedLocalSocket(fd)) sockets.push_back(*socket);
    }
    ::closedir(folder);
    std::sort(sockets.begin(), sockets.end());
    return sockets;
}

int bytesToRead(int fd) {
    int waiting = -1;
    return ::ioctl(fd, SIOCINQ, &waiting) == 0 ? waiting : -1;
}

// The inode of a local socket's peer, as the kernel's socket diagnostics tell it; nothing when
// they cannot (no netlink, or no such socket).
std::optional<ino_t> peerOf(ino_t inode) {
    const int diagnostics = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diagnostics < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header = {sizeof query, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST, 1, 0};
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0U;
    query.request.udiag_ino = static_cast<__u32>(inode);
    query.request.udiag_show = UDIAG_SHOW_PEER;
    query.request.udiag_cookie[0] = query.request.udiag_cookie[1] = ~0U;  // no cookie: by inode
    alignas(nlmsghdr) char reply[1024];
    ssize_t got = -1;
    if (::send(diagnostics, &query, sizeof query, 0) == sizeof query) got = ::recv(diagnostics, reply, sizeof reply, 0);
    ::close(diagnostics);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(unix_diag_msg))) || !NLMSG_OK(header, got) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return std::nullopt;
    }
    const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    if (message->udiag_ino != inode) return std::nullopt;
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(__u32)) {
            return *static_cast<const __u32*>(RTA_DATA(attribute));
        }
    }
    return std::nullopt;
}

// Says once in the process that a wake-up pair stays inheritable. The line is written off the
// caller's thread, since a multi handle may be made with an engine's lock held.
void sayWakeUpPairIsInherited(const char* reason) {
    static std::atomic<bool> said = false;
    if (said.exchange(true)) return;
    DispatchQueue::global()->async([reason] {
        writeConsoleLine("QORUniversalSDK: a program this app starts may inherit libcurl's wake-up socket pair: ",
                         reason);
    });
}

// The end the wake-up byte arrives at and leaves again when the multi reads it: only libcurl
// does both. Nothing unless exactly one end behaves so.
const InheritedSocket* wokenEnd(const std::vector<InheritedSocket>& sockets) {
    const InheritedSocket* woken = nullptr;
    for (const auto& end : sockets) {
        if (end.queued[0] < 0 || end.queued[1] != end.queued[0] + 1 || end.queued[2] != end.queued[0]) continue;
        if (woken) return nullptr;
        woken = &end;
    }
    return woken;
}

const InheritedSocket* endNamed(const std::vector<InheritedSocket>& sockets, std::optional<ino_t> inode) {
    for (const auto& end : sockets) {
        if (inode && end.inode == *inode) return &end;
    }
    return nullptr;
}

void closeWakeUpPairOnExec(CURLM* multi, const std::optional<std::vector<InheritedSocket>>& openBefore) {
    const auto openAfter = inheritedLocalSockets();
    if (!openBefore || !openAfter) return sayWakeUpPairIsInherited("/proc/self/fd cannot be read");
    std::vector<InheritedSocket> made;
    std::set_difference(openAfter->begin(), openAfter->end(), openBefore->begin(), openBefore->end(),
                        std::back_inserter(made));
    if (made.empty()) return;  // libcurl made no such pair
    for (auto& end : made) end.queued[0] = bytesToRead(end.fd);
    curl_multi_wakeup(multi);
    for (auto& end : made) end.queued[1] = bytesToRead(end.fd);
    curl_multi_poll(multi, nullptr, 0, 0, nullptr);  // reads the byte
    for (auto& end : made) end.queued[2] = bytesToRead(end.fd);

    const InheritedSocket* reading = wokenEnd(made);
    const InheritedSocket* writing = reading ? endNamed(made, peerOf(reading->inode)) : nullptr;
    if (!writing || peerOf(writing->inode) != reading->inode) {
        return sayWakeUpPairIsInherited("its two ends cannot be proven libcurl's");
    }
    for (const int fd : {reading->fd, writing->fd}) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

CURLM* makeMultiClosedOnExec() {
    // One at a time in the process, so that no other multi's wake-up is taken for this one's.
    static std::mutex making;
    std::lock_guard lock(making);
    const auto openBefore = inheritedLocalSockets();
    CURLM* multi = curl_multi_init();
    if (multi) closeWakeUpPairOnExec(multi, openBefore);
    return multi;
}

}  // namespace qor::platform::net
