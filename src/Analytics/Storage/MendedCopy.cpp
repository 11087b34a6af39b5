#include "Analytics/Storage/MendedCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Foundation/FileWriting.h"
#include "Platform/Foundation/RegularFile.h"

namespace qor {

namespace {

using batchgrammar::kOpeningText;

// Copies `length` bytes of `source` from `offset` to `fd`. False when the source ends early (it
// changed: errno 0) or a write fails (errno set).
bool copyStretch(platform::RegularFile& source, std::uint64_t offset, std::uint64_t length, int fd) {
    if (!source.seek(offset)) return false;
    std::vector<char> piece(64 * 1024);
    while (length > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, piece.size()));
        const auto count = source.read(std::span(piece).first(wanted));
        if (!count || *count == 0) {
            errno = 0;
            return false;
        }
        if (!platform::writeAll(fd, std::as_bytes(std::span(piece).first(*count)))) return false;
        length -= *count;
    }
    return true;
}

bool writeText(int fd, std::string_view text) { return platform::writeAll(fd, std::as_bytes(std::span(text))); }

// The copy's bytes, in the order they go down: what comes before the damage, then the rest from
// where the damage ends.
bool writeCopy(platform::RegularFile& source, const batchgrammar::Reading& reading, int fd) {
    const bool eventBefore = reading.wholeLength > kOpeningText.size();
    if (reading.wholeLength == 0 ? !writeText(fd, kOpeningText) : !copyStretch(source, 0, reading.wholeLength, fd))
        return false;
    // The rest begins with an event or the array's end: an event after one needs its comma, which
    // goes down before it.
    if (!source.seek(*reading.resumesAt)) return false;
    char resumesWith = 0;
    if (eventBefore) {
        const auto count = source.read(std::span(&resumesWith, 1));
        if (!count || *count != 1) return false;
        if (resumesWith == '{' && !writeText(fd, ",")) return false;
    }
    return copyStretch(source, *reading.resumesAt, reading.size - *reading.resumesAt, fd);
}

}  // namespace

MendedCopy MendedCopy::write(const std::filesystem::path& file, const batchgrammar::Reading& reading) {
    MendedCopy copy;
    if (reading.finished || !reading.resumesAt) return copy;
    platform::RegularFile source(file, platform::Links::refuse);
    if (!source.isOpen() || source.size() != reading.size) return copy;  // changed since it was read
    std::string temporary = file.string() + std::string(batchgrammar::kMendingExtension) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        copy.writeFailure_ = std::generic_category().message(errno);
        return copy;
    }
    copy.temporary_ = temporary;
    errno = 0;
    bool written = writeCopy(source, reading, fd) && ::fsync(fd) == 0;
    int failure = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        // errno 0: the source ended early, so it changed since it was read; no failure to write.
        if (failure != 0) copy.writeFailure_ = std::generic_category().message(failure);
        copy.discard();
        return copy;
    }
    // Sent only when it reads as the SDK's own finished batch, with an event in it.
    const auto check = batchgrammar::readFile(copy.temporary_);
    if (!check || !check->finished || check->wholeLength <= kOpeningText.size()) copy.discard();
    return copy;
}

MendedCopy::MendedCopy(MendedCopy&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), writeFailure_(std::move(other.writeFailure_)) {}

MendedCopy& MendedCopy::operator=(MendedCopy&& other) noexcept {
    if (this != &other) {
        discard();
        temporary_ = std::exchange(other.temporary_, {});
        writeFailure_ = std::move(other.writeFailure_);
    }
    return *this;
}

MendedCopy::~MendedCopy() { discard(); }

void MendedCopy::discard() {
    if (temporary_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    temporary_.clear();
}

bool MendedCopy::replace(const std::filesystem::path& file) {
    if (temporary_.empty()) return false;
    std::error_code error;
    std::filesystem::rename(temporary_, file, error);
    if (error) {
        discard();
        return false;
    }
    temporary_.clear();
    platform::synchronizeDirectory(file.parent_path());
    return true;
}

}  // namespace qor
