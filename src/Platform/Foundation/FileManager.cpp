/*
 * Carries out the file manager's path operations on top of POSIX calls and std::filesystem,
 * turning every failure into a PlatformError that names the operation and the path. Moving tries,
 * in order, a kernel rename that refuses to replace, a check-then-rename where that rename is
 * unsupported, and a recursive copy followed by removal of the original when the two paths are on
 * different file systems. Folders are made with the private folder mode, and files are written
 * through replaceFileAtomically. The shared instance is a function-local static.
 */
#include "Platform/Foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

#include "Platform/Foundation/AppDirectories.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Foundation/PlatformError.h"
#include "Platform/Foundation/RegularFile.h"

namespace qor::platform {
namespace {

using Code = PlatformError::Code;

// Rejects an empty path with fileInvalidName before any system call is made; `operation` starts
// the message, as in "Creating folder failed: the path is empty".
void requirePath(std::string_view operation, const std::filesystem::path& path) {
    if (path.empty()) {
        throw PlatformError(Code::fileInvalidName, std::string(operation) + " failed: the path is empty");
    }
}

// Gives std::filesystem failures the same PlatformError that an errno gets: the error_code's
// numeric value is passed to fromErrno as the errno.
PlatformError fromErrorCode(std::string_view operation, const std::filesystem::path& path, const std::error_code& error,
                            Code fallback) {
    return PlatformError::fromErrno(operation, path.string(), error.value(), fallback);
}

// Uses lstat, so a dangling symbolic link still counts as existing and a move or remove acts on
// the link itself.
bool existsNoFollow(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Copies the bytes and permission bits of a regular file to a new one, through descriptors opened
// close-on-exec: std::filesystem::copy's are inherited by a process the host starts meanwhile.
bool copyFileBytes(int from, int to) {
    // The loop returns true at end of file (read gives 0) and retries on EINTR. It returns false
    // on a read error or a failed writeAll, with errno set by the call that failed.
    std::array<std::byte, 64 * 1024> buffer{};
    while (true) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count == 0) return true;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 || !writeAll(to, std::span(buffer.data(), static_cast<std::size_t>(count)))) return false;
    }
}

void copyRegularFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                     std::error_code& error) {
    // The mode comes from fstat on the open descriptor, so the permission bits copied belong to
    // the file actually read.
    const int from = openRegularFile(source, O_RDONLY);
    struct stat info {};
    if (from < 0 || ::fstat(from, &info) != 0) {
        error.assign(errno, std::generic_category());
        if (from >= 0) ::close(from);
        return;
    }
    // O_EXCL with O_NOFOLLOW fails if anything, even a link, is already at the destination, so
    // nothing is overwritten. The file starts with privateFileMode and gets the source's bits from
    // fchmod only after every byte is in.
    const int to = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, privateFileMode);
    const bool copied = to >= 0 && copyFileBytes(from, to) && ::fchmod(to, info.st_mode & 07777) == 0;
    if (!copied) error.assign(errno, std::generic_category());
    ::close(from);
    // A failed close is reported only when the copy had succeeded, so the first error is the one
    // kept.
    if (to >= 0 && ::close(to) != 0 && copied) error.assign(errno, std::generic_category());
    // O_EXCL means this file was made by this call, so removing a partial copy touches nothing
    // that existed before.
    if (!copied && to >= 0) ::unlink(destination.c_str());
}

// What `source` names, copied to `destination`: a folder with what is in it, a symbolic link as a
// link, a regular file through copyRegularFile. Anything else fails as not supported.
void copyItem(const std::filesystem::path& source, const std::filesystem::path& destination, std::error_code& error) {
    // symlink_status does not follow links, so a link is copied as a link and not as its target.
    const auto status = std::filesystem::symlink_status(source, error);
    if (error) return;
    if (std::filesystem::is_symlink(status)) return std::filesystem::copy_symlink(source, destination, error);
    if (std::filesystem::is_regular_file(status)) return copyRegularFile(source, destination, error);
    if (!std::filesystem::is_directory(status)) return error.assign(ENOTSUP, std::generic_category());
    // Copies the source folder's attributes. A false result without an error means something is
    // already there; it becomes file_exists, so a move never merges into an existing folder.
    if (!std::filesystem::create_directory(destination, source, error) && !error) {
        error = std::make_error_code(std::errc::file_exists);
    }
    if (error) return;
    std::filesystem::directory_iterator entries(source, error);
    // The walk is depth-first, and the first error stops it; what was copied so far stays in
    // place.
    for (const std::filesystem::directory_iterator end; !error && entries != end;) {
        copyItem(entries->path(), destination / entries->path().filename(), error);
        if (!error) entries.increment(error);
    }
}

}  // namespace

// Built once, on the first call; C++ makes that construction thread-safe.
FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

// The domain mask is ignored. A directory value the switch does not handle gives an empty list.
std::vector<std::filesystem::path> FileManager::urls(SearchPathDirectory directory, SearchPathDomainMask) const {
    switch (directory) {
        case SearchPathDirectory::documentDirectory:
            return {documentsDirectory()};
    }
    return {};
}

void FileManager::createDirectory(const std::filesystem::path& path, bool withIntermediateDirectories) const {
    requirePath("Creating folder", path);
    if (withIntermediateDirectories) {
        std::error_code error;
        createPrivateFolders(path, error);
        // An existing folder is fine here, but a file in its place is not.
        std::error_code typeError;
        // Checked before `error` is thrown, so a file at `path` is reported as fileExists with
        // EEXIST instead of createPrivateFolders' not_a_directory.
        if (existsNoFollow(path) && !std::filesystem::is_directory(path, typeError)) {
            throw PlatformError(Code::fileExists,
                                "Creating folder \"" + path.string() + "\" failed: a file is in the way", path.string(),
                                EEXIST);
        }
        if (error) throw fromErrorCode("Creating folder", path, error, Code::fileWriteFailed);
        return;
    }
    // Without intermediate folders a single mkdir is made: an existing folder fails with EEXIST
    // and a missing parent with ENOENT.
    if (::mkdir(path.c_str(), privateFolderMode) != 0) {
        throw PlatformError::fromErrno("Creating folder", path.string(), errno, Code::fileWriteFailed);
    }
}

bool FileManager::fileExists(const std::filesystem::path& path) const {
    bool isDirectory = false;
    return fileExists(path, isDirectory);
}

// stat follows links: a link to a folder gives true with isDirectory set, and a dangling link
// gives false. An empty path gives false without a system call.
bool FileManager::fileExists(const std::filesystem::path& path, bool& isDirectory) const {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        isDirectory = false;
        return false;
    }
    isDirectory = S_ISDIR(info.st_mode);
    return true;
}

// Follows links, so the size and kind reported are those of the link's target.
FileAttributes FileManager::attributesOfItem(const std::filesystem::path& path) const {
    requirePath("Reading attributes of", path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw PlatformError::fromErrno("Reading attributes of", path.string(), errno, Code::fileReadFailed);
    }
    FileAttributes attributes;
    attributes.size = static_cast<std::uint64_t>(info.st_size);
    attributes.isDirectory = S_ISDIR(info.st_mode);
    return attributes;
}

void FileManager::moveItem(const std::filesystem::path& source, const std::filesystem::path& destination) const {
    requirePath("Moving", source);
    requirePath("Moving", destination);
    const std::string what = "Moving \"" + source.string() + "\" to";
    // The kernel refuses to replace an existing target, so no check-then-act race is possible.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    // These errors mean the kernel or the file system has no no-replace rename, so the fallback
    // checks first and then renames.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // A file system without no-replace renames: check first, then rename.
        if (!existsNoFollow(source))
            throw PlatformError::fromErrno(what, destination.string(), ENOENT, Code::fileWriteFailed);
        if (existsNoFollow(destination))
            throw PlatformError::fromErrno(what, destination.string(), EEXIST, Code::fileWriteFailed);
        // A failing rename leaves its errno in `error`, so an EXDEV here also reaches the copy
        // branch below.
        if (::rename(source.c_str(), destination.c_str()) == 0) return;
        error = errno;
    }
    if (error == EXDEV) {
        // Another file system: copy, then remove the original.
        if (existsNoFollow(destination))
            throw PlatformError::fromErrno(what, destination.string(), EEXIST, Code::fileWriteFailed);
        std::error_code copyError;
        copyItem(source, destination, copyError);
        if (copyError) throw fromErrorCode(what, destination, copyError, Code::fileWriteFailed);
        // Removal runs only after a complete copy. If it fails, the destination is whole while the
        // source is partly left, and the error names the source.
        std::filesystem::remove_all(source, copyError);
        if (copyError) throw fromErrorCode("Removing moved item", source, copyError, Code::fileWriteFailed);
        return;
    }
    throw PlatformError::fromErrno(what, destination.string(), error, Code::fileWriteFailed);
}

void FileManager::removeItem(const std::filesystem::path& path) const {
    requirePath("Removing", path);
    // remove_all reports no error for a missing path, so this check makes a missing item fail with
    // ENOENT. lstat lets a dangling link be removed.
    if (!existsNoFollow(path)) throw PlatformError::fromErrno("Removing", path.string(), ENOENT, Code::fileWriteFailed);
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) throw fromErrorCode("Removing", path, error, Code::fileWriteFailed);
}

std::vector<std::filesystem::path> FileManager::contentsOfDirectory(const std::filesystem::path& path,
                                                                    bool skipsHiddenFiles) const {
    requirePath("Listing", path);
    std::error_code error;
    std::filesystem::directory_iterator iterator(path, error);
    if (error) throw fromErrorCode("Listing", path, error, Code::fileReadFailed);
    std::vector<std::filesystem::path> entries;
    // A failed increment sets `error`, and the check at the top of the loop then ends the walk.
    // directory_iterator never yields "." or "..".
    for (const auto end = std::filesystem::directory_iterator(); iterator != end; iterator.increment(error)) {
        if (error) break;
        const auto name = iterator->path().filename().string();
        if (skipsHiddenFiles && name.starts_with('.')) continue;
        entries.push_back(iterator->path());
    }
    if (error) throw fromErrorCode("Listing", path, error, Code::fileReadFailed);
    // directory_iterator's order is unspecified, so entries are sorted by the bytes of their
    // names: "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const auto& lhs, const auto& rhs) { return lhs.filename().string() < rhs.filename().string(); });
    return entries;
}

// has_filename is false for a path ending in '/', such as "dir/". This method reports failure with
// false instead of throwing.
bool FileManager::createFile(const std::filesystem::path& path, const Data& contents) const {
    if (path.empty() || !path.has_filename()) return false;
    return replaceFileAtomically(path, std::as_bytes(std::span(contents)));
}

}  // namespace qor::platform
