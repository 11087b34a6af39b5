/*
 * Keeps a lock-guarded record of finished batch files by path, each entry tagged with the file's
 * identity (device, inode, size, modification time), so that a lookup answers only for the exact
 * state that was recorded. Every store stamps its entry with a counter that now() reads when a
 * listing starts, and keepOnly uses that mark to drop stale entries. forgetRemoved adds a removed
 * file's recorded size to a running total, which unmended files' retry thresholds are compared
 * against. Each call on the record takes the mutex for that call alone.
 */
#include "Analytics/Storage/Mending/KnownBatchFiles.h"

#include <sys/stat.h>

namespace qor {

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& file) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link fails S_ISREG and gives nothing, as does a
    // missing file.
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // For example, tv_sec 2 and tv_nsec 5 give 2'000'000'005.
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::uint64_t>(status.st_size),
                        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::optional<KnownBatchFiles::Verdict> KnownBatchFiles::verdict(const std::filesystem::path& file,
                                                                 const FileIdentity& identity) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = files_.find(file);
    // The same path with another identity means the file changed since it was remembered.
    if (found == files_.end() || !(found->second.identity == identity)) return std::nullopt;
    return found->second.verdict;
}

std::optional<KnownBatchFiles::Unmended> KnownBatchFiles::unmended(const std::filesystem::path& file,
                                                                   const FileIdentity& identity) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = files_.find(file);
    if (found == files_.end() || !(found->second.identity == identity) || found->second.verdict != Verdict::unmended)
        return std::nullopt;
    return found->second.unmended;
}

void KnownBatchFiles::remember(const std::filesystem::path& file, const FileIdentity& identity, Verdict verdict) {
    store(file, identity, verdict, {});
}

void KnownBatchFiles::rememberUnmended(const std::filesystem::path& file, const FileIdentity& identity,
                                       Unmended unmended) {
    store(file, identity, Verdict::unmended, unmended);
}

void KnownBatchFiles::store(const std::filesystem::path& file, const FileIdentity& identity, Verdict verdict,
                            Unmended unmended) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The entry takes the counter's value before the increment: if now() gave 7, an entry stored
    // during that listing is stamped 7. Since 7 is not below 7, keepOnly(…, 7) keeps it.
    files_.insert_or_assign(file, Entry{identity, verdict, unmended, clock_++});
}

void KnownBatchFiles::forget(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> guard(mutex_);
    files_.erase(file);
}

void KnownBatchFiles::forgetRemoved(const std::filesystem::path& file) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = files_.find(file);
    if (found == files_.end()) return;
    // This is the size recorded when the file was remembered, not its size on disk now.
    removed_ += found->second.identity.size;
    files_.erase(found);
}

std::uint64_t KnownBatchFiles::removedBytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return removed_;
}

std::uint64_t KnownBatchFiles::now() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return clock_;
}

void KnownBatchFiles::keepOnly(const std::set<std::filesystem::path>& present, std::uint64_t since) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(files_,
                  [&](const auto& entry) { return entry.second.remembered < since && !present.contains(entry.first); });
}

}  // namespace qor
