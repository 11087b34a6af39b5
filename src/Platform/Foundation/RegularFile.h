#pragma once

// The one way the SDK opens a file it reads: regular files only, never waiting on what it opens,
// closed on exec, and read up to a bound the caller states with its reason.
//
//   // A suite is a few settings: far larger is no file the SDK wrote.
//   constexpr std::size_t kMostSuiteBytes = 8 << 20;
//   const auto read = readRegularFile(path, kMostSuiteBytes, Links::refuse);
//   ...  // read.contents, or nothing as for a missing file
//   reportUnreadFile(path, read);  // with no lock held: one console line when it was refused
//
// RegularFile keeps the descriptor for a reader that streams (batch recovery, an upload).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qor::platform {

// Whether a symbolic link at the path's last part is followed. The SDK's own files are written by
// a rename over their path and are never links, so a link there is refused; a file the host names
// (Info.plist, an image, a resource, an upload's source) may be a link to a regular file.
// Either way what is opened must be a regular file.
enum class Links { refuse, follow };

// Opens `path` with `flags` (O_RDONLY, or O_WRONLY with O_APPEND and the like; never O_CREAT) when
// it is a regular file: a pipe or a device is opened without blocking, seen for what it is after
// the open (so nothing can swap it in between) and closed again, and the descriptor closes on exec.
// The descriptor, or -1 with errno telling why (ENOENT when absent, ELOOP for a refused link,
// EISDIR for a folder, EINVAL for any other entry that is not a regular file).
int openRegularFile(const std::filesystem::path& path, int flags, Links links = Links::refuse);

// A regular file open for reading, closed when it goes.
class RegularFile {
public:
    RegularFile(const std::filesystem::path& path, Links links);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why the open failed (an errno value, as openRegularFile sets it); 0 when open.
    int openError() const { return openError_; }
    // The call that failed it: "open", or "fstat" for the look at what was opened.
    const char* failedCall() const { return failedCall_; }
    // The next bytes into `buffer`: how many, 0 at the end; nothing when the read fails (errno).
    std::optional<std::size_t> read(std::span<char> buffer);
    std::optional<std::uint64_t> size() const;
    // Reads on from `offset`; false when the file cannot be positioned there (errno).
    bool seek(std::uint64_t offset);
    // The file as a stream read in binary, which the caller closes with fclose; this object lets go
    // of it. Null when not open or out of memory (errno).
    std::FILE* releaseAsStream();

private:
    const char* failedCall_ = nullptr;
    int fd_;
    int openError_ = 0;
};

// What readRegularFile found.
struct FileRead {
    // The whole file; nothing when it is absent or was refused.
    std::optional<std::string> contents;
    // Why a file that is there was not read ("not a regular file", "larger than 4096 bytes", the
    // system's error text); empty when it was read or is absent.
    std::string refusal;
};

// The whole regular file at `path` when it holds at most `mostBytes` bytes (the bound the caller
// states, with its reason, for what it keeps in memory).
FileRead readRegularFile(const std::filesystem::path& path, std::size_t mostBytes, Links links);

// Writes one console line naming the file (its name, not its folder) and the refusal, when the
// read was refused. It runs the host's console writer: call it with no lock held.
void reportUnreadFile(const std::filesystem::path& path, const FileRead& read);

}  // namespace qor::platform
