#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace qor {

// What tells one state of a file from another without reading it: the SDK never changes a
// finished batch file after its rename, and anything that writes to one or swaps it changes one of
// these.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;

    // Of a regular file reached by no link; nothing for anything else, or when it is gone.
    static std::optional<FileIdentity> of(const std::filesystem::path& file);
};

// A finished batch file as a listing found it.
struct FoundFile {
    std::filesystem::path file;
    FileIdentity identity;
};

// The finished batch files this process has read through (or finished itself) and what it found,
// each by its name and identity, so that a file is read once and not at every listing. It holds
// only files that are still there: every listing drops the others it knew before it started, and
// so does a removal. It has a lock of its own, so that a listing outside the storage queue can look
// files up while the queue finishes others: each call holds it for the call alone.
class KnownBatchFiles {
public:
    // Whole; set aside (it holds no whole event); or left as it is because a call failed on the way
    // to its mend (or its read), which a later listing tries again once something changed.
    enum class Verdict { whole, setAside, unmended };
    // What a file left unmended waits for, besides a change of its own: for want of room, this many
    // free bytes on its disk, or removedBytes() to reach this; neither when room was not what it
    // lacked (a new start, then).
    struct Unmended {
        std::optional<std::uint64_t> retryAtFreeBytes;
        std::optional<std::uint64_t> retryAtRemovedBytes;
    };

    // What was found in `file` when it had this identity; nothing when it is not known so.
    std::optional<Verdict> verdict(const std::filesystem::path& file, const FileIdentity& identity) const;
    // What a file left unmended with this identity waits for; nothing when it is not known so.
    std::optional<Unmended> unmended(const std::filesystem::path& file, const FileIdentity& identity) const;
    void remember(const std::filesystem::path& file, const FileIdentity& identity, Verdict verdict);
    void rememberUnmended(const std::filesystem::path& file, const FileIdentity& identity, Unmended unmended);
    void forget(const std::filesystem::path& file);
    // Forgets a file the SDK removed, whose bytes, when its size is known, count in removedBytes().
    void forgetRemoved(const std::filesystem::path& file);
    // The bytes of the files this process removed.
    std::uint64_t removedBytes() const;
    // Marks the start of a listing.
    std::uint64_t now() const;
    // Drops every file not in `present` (what a listing found) that was remembered before the
    // listing started (`since`): one remembered meanwhile may have come after the look.
    void keepOnly(const std::set<std::filesystem::path>& present, std::uint64_t since);

private:
    void store(const std::filesystem::path& file, const FileIdentity& identity, Verdict verdict, Unmended unmended);

    struct Entry {
        FileIdentity identity;
        Verdict verdict;
        Unmended unmended;
        std::uint64_t remembered;
    };
    mutable std::mutex mutex_;  // guards the three below
    std::map<std::filesystem::path, Entry> files_;
    std::uint64_t clock_ = 0;
    std::uint64_t removed_ = 0;
};

}  // namespace qor
