#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace qor::platform {

// What the SDK keeps on disk is about the user (identifiers, addresses, what they did): every
// file it creates is readable and writable by this user alone, and every folder it creates is
// theirs alone too, whatever the process's umask. Files and folders it did not create keep
// their modes, except what an earlier version made (see narrowToPrivate).
inline constexpr mode_t privateFileMode = 0600;
inline constexpr mode_t privateFolderMode = 0700;

// Makes `path` and each missing folder above it with privateFolderMode, so that none of them is
// ever wider, not even for a moment. An existing folder is fine and keeps its mode. On failure
// (a file in the way, no permission) it returns false with `error` telling why; folders made
// before the failure stay.
bool createPrivateFolders(const std::filesystem::path& path, std::error_code& error);

// Writes every byte to `fd`, retrying short writes and interruptions. On failure it returns
// false with errno telling why.
bool writeAll(int fd, std::span<const std::byte> bytes);

// Writes `contents` to a temporary file beside `path` ("<path>.XXXXXX", opened close-on-exec,
// so a process the host starts meanwhile never inherits it) and renames it over `path`, so a
// reader sees the old file or the new one, never half of one. The replace is durable: the
// temporary's contents reach the storage before the rename, and the folder's entry after it,
// so a power loss leaves the old file or the new one, never an empty one. The file gets
// privateFileMode. Nothing is left behind on failure (a process killed during the call may leave the temporary:
// see isReplaceTemporary).
bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::byte> contents);

// True for the name of a temporary that replaceFileAtomically makes for `finalName`:
// the final name, ".", and six letters or digits.
bool isReplaceTemporary(std::string_view name, std::string_view finalName);

// Removes what replaceFileAtomically left beside `path` in a process killed during a replace: the
// temporaries isReplaceTemporary names for its file name. Nothing else is touched; failures are
// ignored.
void removeReplaceTemporaries(const std::filesystem::path& path);

// Narrows what an earlier version of the SDK left open to others (it made its files and folders
// under the umask). `own` is a relative path below `base` whose every entry is the SDK's own: each
// folder on it is narrowed to privateFolderMode and a file at its end to privateFileMode when its
// mode is wider, and with `filesInside` so is every regular file directly in the folder at its end.
// `base` and what is above it are not the SDK's to change and keep their modes. Below `base` no
// symbolic link is followed: the walk stops at one, so nothing outside the SDK's own folders is
// ever narrowed, and each entry's mode is changed on a descriptor of the entry itself. Only
// folders and regular files of this user are touched; failures are ignored.
void narrowToPrivate(const std::filesystem::path& base, const std::filesystem::path& own, bool filesInside);

// Renames `from` to `to` when nothing is at `to`; false (errno set) when something is, or when the
// rename fails.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The bytes an unprivileged write may still take on the file system that holds `path`; nothing
// when that cannot be asked.
std::optional<std::uint64_t> availableBytes(const std::filesystem::path& path);

// Flushes a folder's entries (creations, renames, removals in it) to the storage.
bool synchronizeDirectory(const std::filesystem::path& folder);

}  // namespace qor::platform
