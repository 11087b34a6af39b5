/*
 * Reads a whole file through a raw close-on-exec descriptor. Both open and read are retried when a
 * signal interrupts them, and the descriptor is closed on every path out.
 */
#include "Platform/Support/FileReading.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace qor::platform {
namespace {

int openForReading(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool readAll(int fd, std::string& contents) {
    std::array<char, 16 * 1024> buffer{};
    while (true) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

}  // namespace

std::optional<std::string> readFileContents(const std::filesystem::path& path) {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            // Saved and restored so that close cannot overwrite the errno of the failed open or
            // read that the caller is told to inspect.
            const int error = errno;
            if (fd >= 0) ::close(fd);
            errno = error;
        }
    } file{openForReading(path)};
    if (file.fd < 0) return std::nullopt;
    std::string contents;
    // A read error discards whatever was already read.
    if (!readAll(file.fd, contents)) return std::nullopt;
    return contents;
}

}  // namespace qor::platform
