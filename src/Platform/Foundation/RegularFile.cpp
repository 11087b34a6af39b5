#include "Platform/Foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/Support/Console.h"
#include "Platform/Support/FaultPoint.h"

namespace qor::platform {
namespace {

// Why an entry that is there is not a regular file, as an errno value; 0 for a regular file.
int irregularity(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return 0;
    return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
}

std::string refusalText(int error, Links links) {
    if (error == ELOOP && links == Links::refuse) return "a symbolic link, not a regular file";
    if (error == EINVAL || error == EISDIR) return "not a regular file";
    return std::strerror(error);
}

}  // namespace

namespace {

// What openRegularFile does, with the call that failed ("open", or "fstat" for the look at what
// was opened) when the descriptor is -1.
int openChecked(const std::filesystem::path& path, int flags, Links links, const char*& failedCall) {
    const int how = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    int fd = -1;
    failedCall = "open";
    do {
        fd = ::open(path.c_str(), how);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    int failure = 0;
    // A test can fail the look at what was opened here.
    if (faultPoint("RegularFile.fstat")) {
        failure = EIO;
    } else if (::fstat(fd, &info) != 0) {
        failure = errno;
    }
    if (failure != 0) failedCall = "fstat";
    if (failure == 0) failure = irregularity(info);
    if (failure != 0) {
        ::close(fd);
        errno = failure;
        return -1;
    }
    // Regular files never block; the flag goes, so the descriptor behaves as any other.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int openRegularFile(const std::filesystem::path& path, int flags, Links links) {
    const char* failedCall = nullptr;
    return openChecked(path, flags, links, failedCall);
}

RegularFile::RegularFile(const std::filesystem::path& path, Links links)
    : fd_(openChecked(path, O_RDONLY, links, failedCall_)) {
    if (fd_ < 0) openError_ = errno;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> RegularFile::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::uint64_t> RegularFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

bool RegularFile::seek(std::uint64_t offset) {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::FILE* RegularFile::releaseAsStream() {
    if (fd_ < 0) {
        errno = openError_;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd_, "rb");
    if (stream) fd_ = -1;
    return stream;
}

FileRead readRegularFile(const std::filesystem::path& path, std::size_t mostBytes, Links links) {
    RegularFile file(path, links);
    if (!file.isOpen()) {
        if (file.openError() == ENOENT) return {};
        return {std::nullopt, refusalText(file.openError(), links)};
    }
    const std::string tooLarge = "larger than " + std::to_string(mostBytes) + " bytes";
    const auto size = file.size();
    if (size && *size > mostBytes) return {std::nullopt, tooLarge};
    // One byte past the bound tells a file that grew since the look at its size.
    std::string contents(static_cast<std::size_t>(size.value_or(0)) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == contents.size()) {
            if (filled > mostBytes) return {std::nullopt, tooLarge};
            contents.resize(std::min(filled * 2 + 4096, mostBytes + 1));
        }
        const auto count = file.read(std::span(contents).subspan(filled));
        if (!count) return {std::nullopt, std::strerror(errno)};
        if (*count == 0) break;
        filled += *count;
    }
    contents.resize(filled);
    return {std::move(contents), {}};
}

void reportUnreadFile(const std::filesystem::path& path, const FileRead& read) {
    if (read.refusal.empty()) return;
    writeConsoleLine("QORUniversalSDK: ignoring ", path.filename().string(), ": ", read.refusal);
}

}  // namespace qor::platform
