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
#include "Platform/Support/FaultPoint.h"

namespace qor {

namespace {

using batchgrammar::kOpeningText;

// Whether a call failed for want of room, which only more room can change.
bool lacksRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The copy's bytes going down, call by call. The first call that fails is kept; a source that ends
// before the reading said it would has changed since, which is no failure.
class CopyWriting {
public:
    CopyWriting(platform::RegularFile& source, int fd) : source_(source), fd_(fd) {}

    // The source's bytes from `begin` to `end`.
    bool copy(std::uint64_t begin, std::uint64_t end) {
        if (!source_.seek(begin)) return failed("seek", errno);
        while (begin < end) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, piece_.size()));
            std::optional<std::size_t> count;
            // A test can fail the read here.
            if (platform::faultPoint("MendedCopy.read")) {
                errno = EIO;
            } else {
                count = source_.read(std::span(piece_).first(wanted));
            }
            if (!count) return failed("read", errno);
            if (*count == 0) {
                changed_ = true;
                return false;
            }
            if (!text(std::string_view(piece_.data(), *count))) return false;
            begin += *count;
        }
        return true;
    }

    bool text(std::string_view bytes) {
        // A test can fail the write here, as a full disk does.
        if (platform::faultPoint("MendedCopy.write")) return failed("write", ENOSPC);
        if (!platform::writeAll(fd_, std::as_bytes(std::span(bytes)))) return failed("write", errno);
        return true;
    }

    bool changed() const { return changed_; }
    const std::optional<std::pair<std::string, int>>& failure() const { return failure_; }

private:
    bool failed(std::string call, int error) {
        failure_.emplace(std::move(call), error);
        return false;
    }

    platform::RegularFile& source_;
    int fd_;
    std::vector<char> piece_ = std::vector<char>(64 * 1024);
    bool changed_ = false;
    std::optional<std::pair<std::string, int>> failure_;
};

// The copy's bytes, in the order they go down: the opening text, the kept runs with a comma where
// two meet, then the array's end and the closing text.
bool writeCopy(CopyWriting& writing, const batchgrammar::Reading& reading, std::string_view closing) {
    if (!writing.text(kOpeningText)) return false;
    bool first = true;
    for (const auto& stretch : reading.kept) {
        if (!std::exchange(first, false) && !writing.text(",")) return false;
        if (!writing.copy(stretch.begin, stretch.end)) return false;
    }
    if (reading.closingAt) return writing.copy(*reading.closingAt, reading.size);
    return writing.text(closing);
}

std::uint64_t copySize(const batchgrammar::Reading& reading, std::string_view closing) {
    std::uint64_t size = kOpeningText.size() + reading.kept.size() - 1;
    for (const auto& stretch : reading.kept) size += stretch.end - stretch.begin;
    return size + (reading.closingAt ? reading.size - *reading.closingAt : closing.size());
}

}  // namespace

MendedCopy MendedCopy::write(const std::filesystem::path& file, const batchgrammar::Reading& reading,
                             std::string_view closing, std::uint64_t roomToLeave) {
    MendedCopy copy;
    if (reading.finished || reading.kept.empty()) return copy;
    const std::uint64_t needed = copySize(reading, closing) + roomToLeave;
    const auto folder = file.parent_path();
    const auto fail = [&copy, &folder, needed](std::string call, int error) {
        copy.failure_ = Failure{std::move(call), std::generic_category().message(error),
                                platform::availableBytes(folder).value_or(0), lacksRoom(error) ? needed : 0};
        copy.discard();
        return std::move(copy);
    };

    platform::RegularFile source(file, platform::Links::refuse);
    // A test can fail the open here, as a process out of descriptors does.
    if (platform::faultPoint("MendedCopy.open")) return fail("open", EMFILE);
    if (!source.isOpen()) return source.openError() == ENOENT ? std::move(copy) : fail("open", source.openError());
    const auto size = source.size();
    if (!size) return fail("fstat", errno);
    if (*size != reading.size) return copy;  // changed since it was read

    // The room the next events need is theirs: a copy that would take it is not begun.
    if (const auto free = platform::availableBytes(folder); free && *free < needed) {
        copy.failure_ = Failure{"a look at the room",
                                std::to_string(*free) + " bytes free of the " + std::to_string(needed) +
                                    " the copy and the next events need",
                                *free, needed};
        return copy;
    }

    std::string temporary = file.string() + std::string(batchgrammar::kMendingExtension) + ".XXXXXX";
    // A test can fail the creation here.
    if (platform::faultPoint("MendedCopy.create")) return fail("create", ENOSPC);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return fail("create", errno);
    copy.temporary_ = temporary;

    CopyWriting writing(source, fd);
    bool written = writeCopy(writing, reading, closing);
    std::optional<std::pair<std::string, int>> failure = writing.failure();
    if (written) {
        bool synced = false;
        // A test can fail the sync here.
        if (platform::faultPoint("MendedCopy.sync")) {
            errno = EIO;
        } else {
            synced = ::fsync(fd) == 0;
        }
        if (!synced) failure.emplace("fsync", errno);
        written = synced;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        failure.emplace("close", errno);
    }
    if (!written) {
        if (failure) return fail(failure->first, failure->second);
        copy.discard();  // the source changed since it was read
        return copy;
    }

    // Sent only when it reads as the SDK's own finished batch, with an event in it.
    batchgrammar::ReadFailure readBack;
    const auto check = batchgrammar::readFile(copy.temporary_, batchgrammar::Search::none, &readBack);
    if (!check) return fail("read back (" + readBack.call + ")", readBack.error);
    if (!check->finished || check->wholeLength <= kOpeningText.size()) {
        copy.failure_ = Failure{"read back", "the copy is not one finished batch", 0, 0};
        copy.discard();
        return copy;
    }
    // A test can stop the process here: the copy is whole on the disk, the file not yet replaced.
    platform::faultPoint("MendedCopy.written");
    return copy;
}

MendedCopy::MendedCopy(MendedCopy&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), failure_(std::move(other.failure_)) {}

MendedCopy& MendedCopy::operator=(MendedCopy&& other) noexcept {
    if (this != &other) {
        discard();
        temporary_ = std::exchange(other.temporary_, {});
        failure_ = std::move(other.failure_);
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
    // A test can fail the rename here.
    if (platform::faultPoint("MendedCopy.rename")) {
        error = std::make_error_code(std::errc::io_error);
    } else {
        std::filesystem::rename(temporary_, file, error);
    }
    if (error) {
        failure_ = Failure{"rename", error.message(), platform::availableBytes(file.parent_path()).value_or(0), 0};
        discard();
        return false;
    }
    temporary_.clear();
    // A test can stop the process here: the copy has taken the file's place, the folder is not synced.
    platform::faultPoint("MendedCopy.replaced");
    platform::synchronizeDirectory(file.parent_path());
    return true;
}

}  // namespace qor
