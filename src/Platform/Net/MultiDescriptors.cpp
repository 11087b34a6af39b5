#include "Platform/Net/MultiDescriptors.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace qor::platform::net {
namespace {

// The descriptors open in this process, ascending; empty when /proc is not there to tell.
std::vector<int> openDescriptors() {
    std::vector<int> descriptors;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return descriptors;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && fd != own) {
            descriptors.push_back(fd);
        }
    }
    ::closedir(folder);
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

bool isInheritedSocket(int fd) {
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFD);
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// An end of the woken pair: the byte waits to be read there, or is queued from there.
bool holdsWakeUp(int fd) {
    int waiting = 0;
    int queued = 0;
    return (::ioctl(fd, SIOCINQ, &waiting) == 0 && waiting > 0) || (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0);
}

void closeWakeUpPairOnExec(CURLM* multi, const std::vector<int>& openBefore) {
    std::vector<int> made;
    for (const int fd : openDescriptors()) {
        if (!std::binary_search(openBefore.begin(), openBefore.end(), fd) && isInheritedSocket(fd)) made.push_back(fd);
    }
    if (made.empty()) return;
    curl_multi_wakeup(multi);
    for (const int fd : made) {
        if (holdsWakeUp(fd)) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

}  // namespace

CURLM* makeMultiClosedOnExec() {
    const auto openBefore = openDescriptors();
    CURLM* multi = curl_multi_init();
    if (multi) closeWakeUpPairOnExec(multi, openBefore);
    return multi;
}

}  // namespace qor::platform::net
