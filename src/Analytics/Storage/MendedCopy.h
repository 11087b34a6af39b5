#pragma once

#include <filesystem>
#include <string>

#include "Analytics/Storage/BatchGrammar.h"

namespace qor {

// A finished batch file written again without the stretch damaged in place that its reading found
// (Reading::resumesAt): its bytes before the stretch (the opening text put back when the stretch
// begins in it), a comma where two events meet, then its bytes from where the stretch ends. The
// copy is made beside the file, piece by piece, so a file of any size costs one piece of memory,
// under a name of the SDK's own ("<name>.mend.XXXXXX", which the next start removes when a kill
// left it), synced, and read back by the grammar. Nothing is done to the file itself until
// replace() puts the copy in its place: a copy that goes without that is removed, so a copy that
// cannot be written (a full disk) leaves the file as it was.
class MendedCopy {
public:
    // Writes the copy of `file`, read as `reading` found it. No copy when there is no such stretch,
    // when the file changed since, when what is left holds no whole event, or when it cannot be
    // written (writeFailure then says why).
    static MendedCopy write(const std::filesystem::path& file, const batchgrammar::Reading& reading);

    MendedCopy() = default;
    MendedCopy(MendedCopy&& other) noexcept;
    MendedCopy& operator=(MendedCopy&& other) noexcept;
    MendedCopy(const MendedCopy&) = delete;
    MendedCopy& operator=(const MendedCopy&) = delete;
    ~MendedCopy();

    bool written() const { return !temporary_.empty(); }
    // The system's reason when the copy could not be written ("No space left on device"); empty
    // otherwise.
    const std::string& writeFailure() const { return writeFailure_; }
    // Renames the copy over `file` and syncs the folder; false (the copy removed) when it cannot.
    bool replace(const std::filesystem::path& file);

private:
    void discard();

    std::filesystem::path temporary_;
    std::string writeFailure_;
};

}  // namespace qor
