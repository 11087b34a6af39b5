// The check of a finished batch file by its grammar, its mend and what is said of it: see
// FinishedFileCheck.h.
#include "Analytics/Storage/Mending/FinishedFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Support/Console.h"
#include "Platform/Support/FaultPoint.h"

namespace qor {

namespace {

// What a mend that drops no byte writes that the file lacked: its opening text, the comma between
// two runs of events (where it was due), its closing text.
std::string lackedText(const batchgrammar::Reading& reading) {
    std::vector<std::string> lacked;
    if (!reading.kept.empty() && reading.kept.front().begin == 0) lacked.emplace_back("its opening text");
    for (std::size_t index = 1; index < reading.kept.size(); ++index) {
        if (reading.kept[index - 1].end == reading.kept[index].begin)
            lacked.push_back("a comma at byte " + std::to_string(reading.kept[index].begin));
    }
    if (!reading.closingAt) lacked.emplace_back("its closing text");
    std::string text;
    for (std::size_t index = 0; index < lacked.size(); ++index) {
        if (index != 0) text += index + 1 == lacked.size() ? " and " : ", ";
        text += lacked[index];
    }
    return text;
}

}  // namespace

FinishedFileCheck::FinishedFileCheck(KnownBatchFiles& known, Defer defer) : known_(known), defer_(std::move(defer)) {}

bool FinishedFileCheck::retryDue(const FoundFile& found) const {
    // Read and copied again at every listing, a file whose mend failed would be read and copied over
    // and over for nothing, and take the next events' room: only the room it lacked, once there,
    // lets it be tried again (its own change, or a new start, makes it unknown).
    const auto left = known_.unmended(found.file, found.identity);
    if (!left) return false;
    if (left->retryAtRemovedBytes) return known_.removedBytes() >= *left->retryAtRemovedBytes;
    if (!left->retryAtFreeBytes) return false;
    const auto free = platform::availableBytes(found.file.parent_path());
    return free && *free >= *left->retryAtFreeBytes;
}

void FinishedFileCheck::setAside(const std::filesystem::path& entry, std::string_view why) const {
    // The entry stays as it is. The line goes to the console, where the app looks, not to the
    // analytics log; named as every console line names a file: by its name, not the folder (the
    // user's home).
    defer_([name = entry.filename().string(), why = std::string(why)] {
        platform::writeConsoleLine("Storage: Set aside ", name, ": ", why);
    });
}

void FinishedFileCheck::rememberWhole(const std::filesystem::path& file) {
    if (const auto identity = FileIdentity::of(file)) known_.remember(file, *identity, KnownBatchFiles::Verdict::whole);
}

FinishedFileCheck::Checked FinishedFileCheck::check(const FoundFile& found, std::string_view closing,
                                                    std::uint64_t roomToLeave) const {
    // A test can hold the read here: no event may wait for it.
    platform::faultPoint("FinishedFileCheck.reading");
    Checked checked{found, {}, {}, {}};
    checked.contents = batchgrammar::readFile(found.file, batchgrammar::Search::pastDamage, &checked.readFailure);
    // A damaged file's copy with only its whole events is written here, off the storage queue, and
    // put in the file's place by settle.
    if (checked.contents && !checked.contents->finished && !checked.contents->kept.empty())
        checked.mended = MendedCopy::write(found.file, *checked.contents, closing, roomToLeave);
    return checked;
}

std::optional<platform::URL> FinishedFileCheck::settle(Checked& checked) {
    auto& [found, contents, readFailure, mended] = checked;
    // Changed since the read (gone included): looked at again by the next listing.
    if (FileIdentity::of(found.file) != found.identity) return std::nullopt;
    if (!contents) {
        leaveUnmended(
            found, "it could not be read",
            {readFailure.call, std::generic_category().message(readFailure.error), std::nullopt, std::nullopt});
        return std::nullopt;
    }
    auto url = platform::URL::fileURL(found.file.string());
    if (contents->finished) {
        known_.remember(found.file, found.identity, KnownBatchFiles::Verdict::whole);
        return url;
    }
    // A finished file was synced before its rename, so one that does not read as one finished
    // batch was changed from outside (a copy, a restore, a disk fault). Sent as it is, it would
    // be refused as a whole and deleted with every event in it. Only its grammar sets it aside.
    if (contents->kept.empty()) {
        setAsideFinished(found);
        return std::nullopt;
    }
    const auto dropped = describe(batchgrammar::droppedStretches(*contents));
    if (mended.written() && putMended(found.file, *contents, dropped, mended)) return url;
    // Any failed call on the way leaves the file as it was: what it cost cannot be undone.
    if (mended.failure())
        leaveUnmended(found, "its damaged bytes " + dropped + " could not be dropped", *mended.failure());
    return std::nullopt;
}

bool FinishedFileCheck::putMended(const std::filesystem::path& file, const batchgrammar::Reading& contents,
                                  const std::string& dropped, MendedCopy& mended) {
    if (!mended.replace(file)) return false;
    rememberWhole(file);
    std::string unread;
    if (contents.unsearchedFrom) {
        unread = ", and bytes " + std::to_string(*contents.unsearchedFrom) + " to " + std::to_string(contents.size) +
                 " unread: the search past damage spent its " + std::to_string(contents.searchBudget) +
                 " bytes of work there";
    }
    defer_([name = file.filename().string(), dropped, unread = std::move(unread),
            before = contents.unsearchedFrom.has_value(), lacked = lackedText(contents)] {
        if (dropped.empty() && !before) {
            platform::writeConsoleLine("Storage: Mended ", name, ", which lacked ", lacked,
                                       "; every whole event in it is kept");
            return;
        }
        platform::writeConsoleLine(
            "Storage: Dropped damaged bytes ", dropped, " of ", name, unread,
            before ? "; every whole event before them is kept" : "; every whole event outside them is kept");
    });
    return true;
}

void FinishedFileCheck::leaveUnmended(const FoundFile& found, const std::string& what,
                                      const MendedCopy::Failure& failure) {
    const bool said = known_.verdict(found.file, found.identity) == KnownBatchFiles::Verdict::unmended;
    std::optional<std::uint64_t> removedBytes;
    if (failure.retryOnceRemoved) removedBytes = known_.removedBytes() + *failure.retryOnceRemoved;
    known_.rememberUnmended(found.file, found.identity, {failure.retryAtFreeBytes, removedBytes});
    if (said) return;
    std::string when;
    if (failure.retryAtFreeBytes)
        when = "once " + std::to_string(*failure.retryAtFreeBytes) + " bytes are free on its disk, ";
    if (failure.retryOnceRemoved)
        when = "once " + std::to_string(*failure.retryOnceRemoved) + " bytes of batches are sent and removed, ";
    defer_([name = found.file.filename().string(), what, call = failure.call, reason = failure.reason, when] {
        platform::writeConsoleLine("Storage: Left ", name, " as it is: ", what, " (", call, ": ", reason,
                                   "); it is tried again ", when, "when it changes, or at the next start");
    });
}

namespace {

// "<name>.set-aside" is the first name a file is set aside under, "<name>.set-aside-2" the second,
// and so on.
constexpr std::string_view kSetAside = ".set-aside";

std::filesystem::path setAsideName(const std::filesystem::path& file, std::uint64_t index) {
    auto aside = file;
    aside += index == 1 ? std::string(kSetAside) : std::string(kSetAside) + "-" + std::to_string(index);
    return aside;
}

// The highest index of a name `file` was set aside under before; 0 when none is taken.
std::uint64_t highestSetAside(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + std::string(kSetAside);
    std::vector<std::filesystem::path> entries;
    try {
        entries = platform::FileManager::defaultManager().contentsOfDirectory(file.parent_path(), true);
    } catch (const std::exception&) {
        // Not listed: the names are tried one after another from the first.
    }
    std::uint64_t highest = 0;
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(name).substr(prefix.size());
        std::uint64_t index = 1;
        if (!rest.empty()) {
            if (rest.front() != '-') continue;
            rest.remove_prefix(1);
            const auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
            if (failed != std::errc() || end != rest.data() + rest.size()) continue;
        }
        highest = std::max(highest, index);
    }
    return highest;
}

}  // namespace

void FinishedFileCheck::setAsideFinished(const FoundFile& found) {
    // An earlier file of the same name may have been set aside already, however often: the file
    // goes past the highest such name, or the next one free when that was taken since the look.
    auto index = highestSetAside(found.file);
    while (index < std::numeric_limits<std::uint64_t>::max()) {
        const auto aside = setAsideName(found.file, ++index);
        if (platform::renameWithoutReplacing(found.file, aside)) {
            known_.forget(found.file);
            platform::synchronizeDirectory(found.file.parent_path());
            setAside(found.file, "no whole event in it; kept as " + aside.filename().string());
            return;
        }
        if (errno != EEXIST) break;
    }
    const std::string reason = std::generic_category().message(errno);
    // Not read again by this process; the next start tries again.
    known_.remember(found.file, found.identity, KnownBatchFiles::Verdict::setAside);
    defer_([name = found.file.filename().string(), reason] {
        platform::writeConsoleLine("Storage: Left ", name, " as it is: no whole event in it, and it could not be set ",
                                   "aside (rename: ", reason, "); it is read again at the next start");
    });
}

std::string FinishedFileCheck::describe(const std::vector<batchgrammar::Stretch>& stretches) {
    std::string text;
    for (const auto& stretch : stretches) {
        if (!text.empty()) text += ", ";
        text += std::to_string(stretch.begin) + " to " + std::to_string(stretch.end);
    }
    return text;
}

}  // namespace qor
