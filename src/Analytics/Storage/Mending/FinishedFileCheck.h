#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Analytics/Storage/Mending/BatchReading.h"
#include "Analytics/Storage/Mending/KnownBatchFiles.h"
#include "Analytics/Storage/Mending/MendedCopy.h"
#include "Platform/Foundation/URL.h"

namespace qor {

// The read of a finished batch file this process has not read through in its present state (found
// at the start, or put there from outside), and what becomes of it. check() reads it by its grammar
// and writes the copy of a damaged one with only its whole events, on any thread; settle() acts on
// what was found, where the batch files are guarded, only while the file is still in the state that
// was read: one that reads as one finished batch is remembered whole and sent as it is; a damaged
// one has its copy put in its place, with one console line naming the bytes dropped; one with no
// whole event is set aside under a name that is no batch file's, with one line, never to be read
// again; and where a call failed on the way, the file is left as it was, with one line naming the
// call, and read again only once something changed that could let it succeed (retryDue): the room
// it lacked, its own state, or a new start. What it finds it remembers in the owner's
// KnownBatchFiles. Its lines go out through `defer`, after the work that met them.
class FinishedFileCheck {
public:
    using Defer = std::function<void(std::function<void()>)>;

    // A found file and what its grammar read in it (nothing when it could not be read: the call
    // that failed).
    struct Checked {
        FoundFile found;
        std::optional<batchgrammar::Reading> contents;
        batchgrammar::ReadFailure readFailure;
        // The file with only its whole events, when it is damaged and holds any.
        MendedCopy mended;
    };

    FinishedFileCheck(KnownBatchFiles& known, Defer defer);

    // Reads a found file by its grammar and writes the mended copy of one damaged: `closing` ends a
    // copy whose file lost its own closing text, and the copy is not begun when it would leave less
    // than `roomToLeave` bytes free on the disk (the next events').
    Checked check(const FoundFile& found, std::string_view closing, std::uint64_t roomToLeave) const;
    // The checked file when it is to be sent; nothing when it holds no whole event (set aside), when
    // a call failed on the way (left as it is), or when it changed since it was read (left for the
    // next listing). Each but the last says so in one console line.
    std::optional<platform::URL> settle(Checked& checked);
    // Whether a file left unmended is worth another read now.
    bool retryDue(const FoundFile& found) const;
    // Remembers a finished file as one whole batch in the state it is in now.
    void rememberWhole(const std::filesystem::path& file);
    // Says, in one console line, that an entry is left alone and why.
    void setAside(const std::filesystem::path& entry, std::string_view why) const;

private:
    // Puts the mended copy in the finished file's place, with one console line naming the `dropped`
    // stretches; false when it cannot (the copy's failure then says why).
    bool putMended(const std::filesystem::path& file, const batchgrammar::Reading& contents, const std::string& dropped,
                   MendedCopy& mended);
    // Leaves a file whose read or mend met a failed call as it is, with one line the first time.
    void leaveUnmended(const FoundFile& found, const std::string& what, const MendedCopy::Failure& failure);
    // Sets a file with no whole event aside under a name that is no batch file's, so that no later
    // start reads it again (remembered by this process when it cannot be moved).
    void setAsideFinished(const FoundFile& found);
    // "A to B, C to D".
    static std::string describe(const std::vector<batchgrammar::Stretch>& stretches);

    KnownBatchFiles& known_;
    const Defer defer_;
};

}  // namespace qor
