// BatchFiles' reading of what is already on disk, kept apart from its writing: the recovery, once
// per process before the first event or listing, of what an earlier run left in the batch folder,
// and the check of a finished file before it is first sent. Both read a file by its grammar
// (BatchGrammar.h) and keep every whole event; BatchFiles.h says what each does to a file.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Analytics/Storage/BatchFiles.h"
#include "Analytics/Storage/BatchGrammar.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Support/Console.h"
#include "Platform/Support/FaultPoint.h"

namespace qor {

using batchgrammar::kOpeningText;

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

void BatchFiles::recoverIfNeeded() {
    if (recovered_) return;
    recovered_ = true;
    const auto folder = eventsFolderURL();
    if (!folder) return;
    // What an earlier run left is untrusted: nothing found there may stop the start.
    try {
        recoverFiles(*folder);
    } catch (...) {
        // The run's events go to the current file, never to one recovery had open.
        outputStream_.reset();
        hooks_.report(std::current_exception());
    }
}

void BatchFiles::recoverFiles(const platform::URL& folder) {
    std::vector<std::filesystem::path> entries;
    try {
        entries = platform::FileManager::defaultManager().contentsOfDirectory(folder.path(), true);
    } catch (const std::exception&) {
        // No folder yet: nothing was left, but the counter may still be one no name may carry.
    }
    // The numbers taken by a finished file or by an entry set aside.
    std::set<std::int64_t> taken;
    std::map<std::int64_t, batchgrammar::Reading> open;
    bool changed = false;
    for (const auto& entry : entries) {
        const auto name = batchgrammar::parseName(entry.filename().string());
        if (!name) continue;
        if (name->kind == batchgrammar::Name::Kind::open) {
            if (auto contents = batchgrammar::readFile(entry)) {
                open.emplace(name->number, *contents);
                continue;
            }
        } else if (batchgrammar::isRegularFile(entry)) {
            if (name->kind == batchgrammar::Name::Kind::finished) {
                taken.insert(name->number);
            } else {
                changed |= removeLeftTemporary(entry, name->kind);
            }
            continue;
        }
        // Only regular files are read or written: a pipe or a device could block the thread for
        // good, a link could lead anywhere.
        setAside(entry, "not a regular file that can be read");
        taken.insert(name->number);
    }

    // The counter never trails a finished file, nor lands on an entry set aside, nor is a number no
    // name may carry. Once numbering has started again below the highest number, it only keeps off
    // the numbers taken.
    std::int64_t counter = readCounter();
    const std::int64_t highestTaken = taken.empty() ? -1 : *taken.rbegin();
    const bool startedAgain = highestTaken == batchgrammar::kHighestNumber && !taken.contains(counter);
    if (counter < 0 || (counter <= highestTaken && !startedAgain)) counter = numberAfter(highestTaken);
    if (!open.empty()) counter = std::max(counter, open.rbegin()->first);
    if (counter != readCounter()) saveCounter(counter);

    // Every open file but the current one, and the current one when it is a finished batch
    // already, is finished now; the current one keeps taking events.
    for (const auto& [number, contents] : open) {
        const auto file = batchFile(number, false);
        changed |= recoverOpenFile(file, number, contents, number == counter);
    }
    if (changed) platform::synchronizeDirectory(folder.path());
}

bool BatchFiles::removeLeftTemporary(const std::filesystem::path& entry, batchgrammar::Name::Kind kind) {
    // An earlier version's temporary held the opening text at most; anything more under such a name
    // is somebody's copy, and stays.
    if (kind == batchgrammar::Name::Kind::earlierTemporary) {
        const auto read = platform::readRegularFile(entry, kOpeningText.size(), platform::Links::refuse);
        if (!read.contents || !kOpeningText.starts_with(*read.contents)) return false;
    }
    std::error_code ignored;
    return std::filesystem::remove(entry, ignored);
}

bool BatchFiles::recoverOpenFile(const platform::URL& file, std::int64_t number, const batchgrammar::Reading& contents,
                                 bool current) {
    if (contents.finished) {
        if (current) saveCounter(numberAfter(number));
        renameFinished(file, number);
        return true;
    }
    if (contents.size > contents.wholeLength) cutBack(file, contents.wholeLength);
    if (current || !openStream(file, false)) return false;
    // finish() writes the closing text (the opening text first when even that is missing),
    // moves the counter on and renames. When it cannot, the file is left open for the next start:
    // this run's events go to the current file.
    const bool opened = contents.wholeLength != 0 || !appendWhole(*outputStream_, kOpeningText, 0);
    if (opened && finish(file)) return true;
    closeStream();
    return false;
}

void BatchFiles::setAside(const std::filesystem::path& entry, std::string_view why) {
    // The entry stays as it is, and its number is not used. The line goes to the console, where
    // the app looks, not to the analytics log.
    // Named as every console line names a file: by its name, not the folder (the user's home).
    hooks_.defer([name = entry.filename().string(), why = std::string(why)] {
        platform::writeConsoleLine("Storage: Set aside ", name, ": ", why);
    });
}

bool BatchFiles::cutBack(const platform::URL& file, std::uint64_t length) {
    // Through a stream, so that any other stream of this process open on the file counts the cut.
    try {
        OutputFileStream stream(file);
        stream.open();
        stream.truncate(length);
        stream.close();
        return true;
    } catch (...) {
        hooks_.report(std::current_exception());
        return false;
    }
}

void BatchFiles::rememberWhole(const std::filesystem::path& file) {
    if (const auto identity = FileIdentity::of(file)) known_.remember(file, *identity, KnownBatchFiles::Verdict::whole);
}

BatchFiles::Checked BatchFiles::check(const Found& found) const {
    // A test can hold the read here: no event may wait for it.
    platform::faultPoint("BatchFiles.check.reading");
    Checked checked{found, {}, {}, {}};
    checked.contents = batchgrammar::readFile(found.file, batchgrammar::Search::pastDamage, &checked.readFailure);
    // A damaged file's copy with only its whole events is written here, off the storage queue, and
    // put in the file's place by settle. The room for a full batch and the event after it stays
    // free for the events to come.
    if (checked.contents && !checked.contents->finished && !checked.contents->kept.empty())
        checked.mended = MendedCopy::write(found.file, *checked.contents, closingText(), 2 * maxFileSize);
    return checked;
}

std::optional<platform::URL> BatchFiles::settle(Checked& checked) {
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

bool BatchFiles::putMended(const std::filesystem::path& file, const batchgrammar::Reading& contents,
                           const std::string& dropped, MendedCopy& mended) {
    if (!mended.replace(file)) return false;
    rememberWhole(file);
    std::string unread;
    if (contents.unsearchedFrom) {
        unread = ", and bytes " + std::to_string(*contents.unsearchedFrom) + " to " + std::to_string(contents.size) +
                 " unread: the search past damage spent its " + std::to_string(contents.searchBudget) +
                 " bytes of work there";
    }
    hooks_.defer([name = file.filename().string(), dropped, unread = std::move(unread),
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

void BatchFiles::leaveUnmended(const Found& found, const std::string& what, const MendedCopy::Failure& failure) {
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
    hooks_.defer([name = found.file.filename().string(), what, call = failure.call, reason = failure.reason, when] {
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

void BatchFiles::setAsideFinished(const Found& found) {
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
    hooks_.defer([name = found.file.filename().string(), reason] {
        platform::writeConsoleLine("Storage: Left ", name, " as it is: no whole event in it, and it could not be set ",
                                   "aside (rename: ", reason, "); it is read again at the next start");
    });
}

std::string BatchFiles::describe(const std::vector<batchgrammar::Stretch>& stretches) {
    std::string text;
    for (const auto& stretch : stretches) {
        if (!text.empty()) text += ", ";
        text += std::to_string(stretch.begin) + " to " + std::to_string(stretch.end);
    }
    return text;
}

}  // namespace qor
