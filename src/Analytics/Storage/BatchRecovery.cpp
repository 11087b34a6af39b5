// BatchFiles' reading of what is already on disk, kept apart from its writing: the recovery, once
// per process before the first event or listing, of what an earlier run left in the batch folder,
// and the check of a finished file before it is first sent. Both read a file by its grammar
// (BatchGrammar.h) and keep every whole event; BatchFiles.h says what each does to a file.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "Analytics/Storage/BatchFiles.h"
#include "Analytics/Storage/BatchGrammar.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Support/Console.h"
#include "Platform/Support/FaultPoint.h"

namespace qor {

using batchgrammar::kOpeningText;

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
    if (contents.size > contents.wholeLength) cutBack(file, contents.wholeLength, {});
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

bool BatchFiles::cutBack(const platform::URL& file, std::uint64_t length, std::string_view closing) {
    // Through a stream, so that any other stream of this process open on the file counts the cut.
    try {
        OutputFileStream stream(file);
        stream.open();
        stream.truncate(length);
        if (auto failure = appendWhole(stream, closing, length)) std::rethrow_exception(failure);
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

BatchFiles::Checked BatchFiles::check(const Found& found) {
    // A test can hold the read here: no event may wait for it.
    platform::faultPoint("BatchFiles.check.reading");
    Checked checked{found, batchgrammar::readFile(found.file), {}};
    // Damage inside one event (a byte changed where it lies) costs that event alone when the file
    // still shows where it ends: the copy without it is written here, off the storage queue, and
    // put in the file's place by settle.
    if (checked.contents && !checked.contents->finished && checked.contents->resumesAt)
        checked.mended = MendedCopy::write(found.file, *checked.contents);
    return checked;
}

std::optional<platform::URL> BatchFiles::settle(Checked& checked) {
    auto& [found, contents, mended] = checked;
    // Gone, not readable now, or changed since the read: looked at again by the next listing.
    if (!contents || FileIdentity::of(found.file) != found.identity) return std::nullopt;
    auto url = platform::URL::fileURL(found.file.string());
    if (contents->finished) {
        known_.remember(found.file, found.identity, KnownBatchFiles::Verdict::whole);
        return url;
    }
    // A finished file was synced before its rename, so one that does not read as one finished
    // batch was changed from outside (a copy, a restore, a disk fault). Sent as it is, it would
    // be refused as a whole and deleted with every event in it.
    if (contents->resumesAt) {
        if (mended.written()) return putMended(found.file, *contents, mended) ? std::optional(url) : std::nullopt;
        // Cutting it back instead could not be undone: it waits until its copy can be written.
        if (!mended.writeFailure().empty()) {
            leaveUnmended(found, *contents, mended.writeFailure());
            return std::nullopt;
        }
    }
    if (contents->wholeLength <= kOpeningText.size()) {
        setAsideFinished(found);
        return std::nullopt;
    }
    // Its whole events, closed again and on the storage before the upload reads them.
    if (!cutBack(url, contents->wholeLength, closingText())) return std::nullopt;
    hooks_.defer([name = found.file.filename().string(), from = std::to_string(contents->wholeLength),
                  to = std::to_string(contents->size)] {
        platform::writeConsoleLine("Storage: Dropped bytes ", from, " to ", to, " of ", name,
                                   ", where no whole event could be told; its whole events before them are kept");
    });
    rememberWhole(found.file);
    return url;
}

bool BatchFiles::putMended(const std::filesystem::path& file, const batchgrammar::Reading& contents,
                           MendedCopy& mended) {
    if (!mended.replace(file)) return false;
    rememberWhole(file);
    hooks_.defer([name = file.filename().string(), from = std::to_string(contents.wholeLength),
                  to = std::to_string(*contents.resumesAt)] {
        platform::writeConsoleLine("Storage: Dropped damaged bytes ", from, " to ", to, " of ", name,
                                   "; its whole events are kept");
    });
    return true;
}

void BatchFiles::leaveUnmended(const Found& found, const batchgrammar::Reading& contents, const std::string& why) {
    const bool said = known_.verdict(found.file, found.identity) == KnownBatchFiles::Verdict::unmended;
    known_.remember(found.file, found.identity, KnownBatchFiles::Verdict::unmended);
    if (said) return;
    hooks_.defer([name = found.file.filename().string(), from = std::to_string(contents.wholeLength),
                  to = std::to_string(*contents.resumesAt), why] {
        platform::writeConsoleLine("Storage: Left ", name, " as it is: its damaged bytes ", from, " to ", to,
                                   " could not be dropped (", why, "); a later flush tries again");
    });
}

void BatchFiles::setAsideFinished(const Found& found) {
    auto aside = found.file;
    aside += ".set-aside";
    if (platform::renameWithoutReplacing(found.file, aside)) {
        known_.forget(found.file);
        platform::synchronizeDirectory(found.file.parent_path());
        setAside(found.file, "no whole event in it; kept as " + aside.filename().string());
        return;
    }
    known_.remember(found.file, found.identity, KnownBatchFiles::Verdict::setAside);
    setAside(found.file, "no whole event in it");
}

}  // namespace qor
