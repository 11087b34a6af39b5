#include "Platform/Foundation/FileWriting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Support/FaultPoint.h"

namespace qor::platform {

bool writeAll(int fd, std::span<const std::byte> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<std::uint64_t> availableBytes(const std::filesystem::path& path) {
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

bool synchronizeDirectory(const std::filesystem::path& folder) {
    int fd = -1;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

namespace {

// The private mode of a folder or a regular file; nothing for anything else (a link, a device, a
// pipe), which is never touched.
std::optional<mode_t> privateModeOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return privateFolderMode;
    if (S_ISREG(info.st_mode)) return privateFileMode;
    return std::nullopt;
}

bool isWiderThanPrivate(const struct stat& info) {
    const auto mode = privateModeOf(info);
    return mode && (info.st_mode & 07777 & ~*mode) != 0;
}

// Opens the entry `name` of the folder open on `folder` without following a link, after a look
// that it is a folder or a regular file (opening anything else could have effects of its own).
// -1 when it is none of these or cannot be opened.
int openOwnEntry(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !privateModeOf(info)) return -1;
    int fd = -1;
    do {
        fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Narrows what is open on `fd`, as it is now (the entry may have been replaced since it was looked
// at): only a folder or a regular file of this user, only when wider.
void narrowOpen(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || !isWiderThanPrivate(info)) return;
    ::fchmod(fd, info.st_mode & *privateModeOf(info));
}

// Narrows every regular file directly in the folder open on `folder`. A look comes first, so a
// file that is private already costs no open.
void narrowFilesIn(int folder) {
    int listing = -1;
    do {
        listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (listing < 0 && errno == EINTR);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            !isWiderThanPrivate(info)) {
            continue;
        }
        const int fd = openOwnEntry(folder, entry->d_name);
        if (fd < 0) continue;
        narrowOpen(fd);
        ::close(fd);
    }
    ::closedir(entries);
}

}  // namespace

void narrowToPrivate(const std::filesystem::path& base, const std::filesystem::path& own, bool filesInside) {
    if (own.empty() || own.has_root_path()) return;
    for (const auto& part : own) {
        // "." and ".." would lead to what is not the SDK's own (the base itself, or above it).
        if (part.empty() || part == "." || part == "..") return;
    }
    int current = -1;
    // The base is where the host keeps its data, wherever its links lead: it is opened as named.
    do {
        current = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (current < 0 && errno == EINTR);
    if (current < 0) return;
    for (const auto& part : own) {
        const int next = openOwnEntry(current, part.c_str());
        ::close(current);
        if (next < 0) return;
        narrowOpen(next);
        current = next;
    }
    struct stat info {};
    if (filesInside && ::fstat(current, &info) == 0 && S_ISDIR(info.st_mode)) narrowFilesIn(current);
    ::close(current);
}

void removeReplaceTemporaries(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    if (error) return;
    const std::string finalName = path.filename().string();
    for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return;
        if (isReplaceTemporary(entries->path().filename().string(), finalName)) {
            std::error_code ignored;
            std::filesystem::remove(entries->path(), ignored);
        }
    }
}

bool isReplaceTemporary(std::string_view name, std::string_view finalName) {
    constexpr std::size_t suffixLength = 6;
    if (name.size() != finalName.size() + 1 + suffixLength) return false;
    if (name.substr(0, finalName.size()) != finalName || name[finalName.size()] != '.') return false;
    for (const char c : name.substr(finalName.size() + 1)) {
        const bool letterOrDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letterOrDigit) return false;
    }
    return true;
}

bool createPrivateFolders(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    // The folders to make, deepest first: up to the first that exists.
    std::vector<std::filesystem::path> missing;
    for (auto folder = path; !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) break;
            error = std::make_error_code(std::errc::not_a_directory);
            return false;
        }
        if (errno != ENOENT || folder == folder.parent_path()) {
            error.assign(errno, std::generic_category());
            return false;
        }
        missing.push_back(folder);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), privateFolderMode) == 0) continue;
        const int failure = errno;
        struct stat info {};
        // Made meanwhile by another thread or process: fine if it is a folder.
        if (failure == EEXIST && ::stat(folder->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        error.assign(failure, std::generic_category());
        return false;
    }
    return true;
}

bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::byte> contents) {
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // A test can stop the process here, with the temporary open and still empty.
    faultPoint("replaceFileAtomically.temporaryOpen");
    const bool written = writeAll(fd, contents) && ::fchmod(fd, privateFileMode) == 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename is in the folder's entries: they reach the storage too. A folder that cannot
    // be synchronised (a file system without that notion) does not undo the replace.
    synchronizeDirectory(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
    return true;
}

}  // namespace qor::platform
