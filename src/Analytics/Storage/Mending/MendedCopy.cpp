#include "Analytics/Storage/Mending/MendedCopy.h"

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

// A copy of hundreds of megabytes left whole to its final fsync fills the page cache with dirty
// pages that the SDK's own small fsyncs (a finished batch, the defaults) then wait behind. The copy's
// writeback is started piece by piece as it goes, and each piece is waited for once the next is on
// its way, so little of it is ever dirty and its fsync has little left.
constexpr std::uint64_t kWritebackPiece = 4 << 20;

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
        written_ += bytes.size();
        if (written_ - writing_ >= kWritebackPiece) startWriteback();
        return true;
    }

    bool changed() const { return changed_; }
    const std::optional<std::pair<std::string, int>>& failure() const { return failure_; }

private:
    bool failed(std::string call, int error) {
        failure_.emplace(std::move(call), error);
        return false;
    }

    // What fails here fails the fsync too, which says so.
    void startWriteback() {
        const auto offset = [](std::uint64_t at) { return static_cast<off_t>(at); };
        ::sync_file_range(fd_, offset(writing_), offset(written_ - writing_), SYNC_FILE_RANGE_WRITE);
        // A length of 0 would mean the whole rest of the file.
        if (writing_ > writtenBack_)
            ::sync_file_range(fd_, offset(writtenBack_), offset(writing_ - writtenBack_),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        writtenBack_ = std::exchange(writing_, written_);
    }

    platform::RegularFile& source_;
    int fd_;
    std::vector<char> piece_ = std::vector<char>(64 * 1024);
    bool changed_ = false;
    std::optional<std::pair<std::string, int>> failure_;
    // Bytes written; the first of the piece whose writeback was started last; the end of those
    // waited for.
    std::uint64_t written_ = 0, writing_ = 0, writtenBack_ = 0;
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

// Each step runs once the one before it went well, and fails its own way: with the call that
// failed (the copy then removed), or with nothing to say when the file changed since it was read.
class MendedCopy::Steps {
public:
    Steps(MendedCopy& copy, const std::filesystem::path& file, const batchgrammar::Reading& reading,
          std::string_view closing)
        : copy_(copy), file_(file), reading_(reading), closing_(closing), source_(file, platform::Links::refuse) {}
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
    ~Steps() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The file, still as it was read.
    bool openSource() {
        // A test can fail the open here, as a process out of descriptors does.
        if (platform::faultPoint("MendedCopy.open")) return failed("open", EMFILE);
        if (!source_.isOpen())
            return source_.openError() == ENOENT ? false : failed(source_.failedCall(), source_.openError());
        const auto size = source_.size();
        if (!size) return failed("fstat", errno);
        return *size == reading_.size;
    }

    // The room the next events need is theirs: a copy that would take it is not begun.
    bool checkRoom() {
        const auto free = platform::availableBytes(file_.parent_path());
        if (!free || *free >= copy_.roomNeeded_) return true;
        copy_.failure_ = Failure{"a look at the room",
                                 std::to_string(*free) + " bytes free of the " + std::to_string(copy_.roomNeeded_) +
                                     " the copy and the next events need",
                                 copy_.roomNeeded_, std::nullopt};
        return false;
    }

    bool create() {
        std::string temporary = file_.string() + std::string(kNameExtension) + ".XXXXXX";
        // A test can fail the creation here.
        if (platform::faultPoint("MendedCopy.create")) return failed("create", ENOSPC);
        fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd_ < 0) return failed("create", errno);
        copy_.temporary_ = temporary;
        return true;
    }

    // The opening text, the runs of whole events and the end.
    bool writeRuns() {
        CopyWriting writing(source_, fd_);
        if (writeCopy(writing, reading_, closing_)) return true;
        if (const auto& failure = writing.failure()) return failed(failure->first, failure->second);
        copy_.discard();  // the source changed since it was read
        return false;
    }

    bool sync() {
        // A test can fail the sync here.
        if (platform::faultPoint("MendedCopy.sync")) return failed("fsync", EIO);
        return ::fsync(fd_) == 0 || failed("fsync", errno);
    }

    bool close() {
        const bool closed = ::close(std::exchange(fd_, -1)) == 0;
        return closed || failed("close", errno);
    }

    // Sent only when it reads as the SDK's own finished batch, with an event in it.
    bool readBack() {
        batchgrammar::ReadFailure failure;
        const auto check = batchgrammar::readFile(copy_.temporary_, batchgrammar::Search::none, &failure);
        if (!check) return failed("read back (" + failure.call + ")", failure.error);
        if (check->finished && check->wholeLength > kOpeningText.size()) return true;
        copy_.discard();
        copy_.failure_ = Failure{"read back", "the copy is not one finished batch", std::nullopt, std::nullopt};
        return false;
    }

private:
    bool failed(std::string call, int error) {
        copy_.fail(file_.parent_path(), std::move(call), error);
        return false;
    }

    MendedCopy& copy_;
    const std::filesystem::path& file_;
    const batchgrammar::Reading& reading_;
    const std::string_view closing_;
    platform::RegularFile source_;
    int fd_ = -1;
};

MendedCopy MendedCopy::write(const std::filesystem::path& file, const batchgrammar::Reading& reading,
                             std::string_view closing, std::uint64_t roomToLeave) {
    MendedCopy copy;
    if (reading.finished || reading.kept.empty()) return copy;
    copy.roomNeeded_ = copySize(reading, closing) + roomToLeave;
    Steps steps(copy, file, reading, closing);
    if (steps.openSource() && steps.checkRoom() && steps.create() && steps.writeRuns() && steps.sync() &&
        steps.close() && steps.readBack()) {
        // A test can stop the process here: the copy is whole on the disk, the file not yet replaced.
        platform::faultPoint("MendedCopy.written");
    }
    return copy;
}

MendedCopy::MendedCopy(MendedCopy&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})),
      roomNeeded_(other.roomNeeded_),
      failure_(std::move(other.failure_)) {}

MendedCopy& MendedCopy::operator=(MendedCopy&& other) noexcept {
    if (this != &other) {
        discard();
        temporary_ = std::exchange(other.temporary_, {});
        roomNeeded_ = other.roomNeeded_;
        failure_ = std::move(other.failure_);
    }
    return *this;
}

MendedCopy::~MendedCopy() { discard(); }

void MendedCopy::fail(const std::filesystem::path& folder, std::string call, int error) {
    discard();
    failure_ = Failure{std::move(call), std::generic_category().message(error), std::nullopt, std::nullopt};
    if (!lacksRoom(error)) return;
    // Measured with the failed copy gone, or its own bytes would count as a change. Below what the
    // copy and the next events need, the disk lacks that room; at or above it, a limit the free
    // bytes do not show failed the copy (a quota, a limit on a file's size), which the bytes of
    // other users and programs do not move: only the SDK's own files removed, as many as the copy
    // and the next events need, may have made that room.
    const auto free = platform::availableBytes(folder).value_or(0);
    (free < roomNeeded_ ? failure_->retryAtFreeBytes : failure_->retryOnceRemoved) = roomNeeded_;
}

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
        fail(file.parent_path(), "rename", error.value());
        return false;
    }
    temporary_.clear();
    // A test can stop the process here: the copy has taken the file's place, the folder is not synced.
    platform::faultPoint("MendedCopy.replaced");
    platform::synchronizeDirectory(file.parent_path());
    return true;
}

}  // namespace qor
