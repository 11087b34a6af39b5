#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Analytics/Storage/Mending/BatchReading.h"

namespace qor {

// A finished batch file written again with only the runs of whole events its reading kept
// (Reading::kept): the opening text, the runs with a comma where two meet, then the file's own
// array end and closing text, or, when the file lost those, a closing text of its own. The copy is
// made beside the file, piece by piece, so a file of any size costs one piece of memory, under a
// name of the SDK's own ("<name>.mend.XXXXXX", which the next start removes when a kill left it),
// synced, and read back by the grammar. Nothing is done to the file itself until replace() puts the
// copy in its place: a copy that goes without that is removed, so any call that fails on the way (an
// open, a read, a write, a sync, the rename) leaves the file as it was.
class MendedCopy {
public:
    // What follows a finished file's name in the name of its copy while it is written:
    // "<n>-lumatix-events.temp.mend.XXXXXX", a form no batch name and no copy a person makes takes
    // by chance.
    static constexpr std::string_view kNameExtension = ".mend";

    // A call that failed on the way, and why ("write", "No space left on device").
    struct Failure {
        std::string call;
        std::string reason;
        // For a failure for want of room, what makes a later try worth its cost, measured once the
        // failed copy was gone: the free bytes on the disk the copy and the next events need, when
        // fewer were free; else (a quota, a limit on a file's size, which the free bytes do not show)
        // as many bytes of the SDK's own files removed since. Neither for any other failure, which
        // only a new start or a change of the file may undo.
        std::optional<std::uint64_t> retryAtFreeBytes;
        std::optional<std::uint64_t> retryOnceRemoved;
    };

    // Writes the copy of `file`, read as `reading` found it; `closing` is what ends it when the file
    // lost its own closing text. It is not begun when it would leave less than `roomToLeave` bytes
    // free on the disk: that room is the next events'. No copy and no failure when the file changed
    // since it was read.
    static MendedCopy write(const std::filesystem::path& file, const batchgrammar::Reading& reading,
                            std::string_view closing, std::uint64_t roomToLeave);

    MendedCopy() = default;
    MendedCopy(MendedCopy&& other) noexcept;
    MendedCopy& operator=(MendedCopy&& other) noexcept;
    MendedCopy(const MendedCopy&) = delete;
    MendedCopy& operator=(const MendedCopy&) = delete;
    ~MendedCopy();

    bool written() const { return !temporary_.empty(); }
    const std::optional<Failure>& failure() const { return failure_; }
    // Renames the copy over `file` and syncs the folder; false (the copy removed, failure() told)
    // when it cannot.
    bool replace(const std::filesystem::path& file);

private:
    // The steps of write(), one function each.
    class Steps;

    void discard();
    // Removes the copy, then tells why it failed (`error` of `call`) and, for want of room, what a
    // later try waits for (the free bytes looked at in `folder`).
    void fail(const std::filesystem::path& folder, std::string call, int error);

    std::filesystem::path temporary_;
    // The bytes free on the disk that the copy and the next events need.
    std::uint64_t roomNeeded_ = 0;
    std::optional<Failure> failure_;
};

}  // namespace qor
