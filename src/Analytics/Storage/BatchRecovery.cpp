// BatchFiles' reading of what is already on disk, kept apart from its writing: the recovery, once
// per process before the first event or listing, of what an earlier run left in the batch folder,
// and the check of a finished file before it is first sent. Both read a file by its grammar
// (BatchGrammar.h) and keep every whole event; BatchFiles.h says what each does to a file.
#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <system_error>

#include "Analytics/Storage/BatchFiles.h"
#include "Analytics/Storage/BatchGrammar.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWriting.h"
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
        return;  // no folder yet: nothing was left
    }
    // The highest number taken by a finished file or by an entry set aside.
    std::int64_t highestTaken = -1;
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
            if (name->kind == batchgrammar::Name::Kind::temporary) {
                std::error_code ignored;
                changed |= std::filesystem::remove(entry, ignored);
            } else {
                highestTaken = std::max(highestTaken, name->number);
            }
            continue;
        }
        // Only regular files are read or written: a pipe or a device could block the thread for
        // good, a link could lead anywhere.
        setAside(entry, "not a regular file that can be read");
        highestTaken = std::max(highestTaken, name->number);
    }

    // The counter never trails a finished file, nor lands on an entry set aside.
    std::int64_t counter = std::max(readCounter(), highestTaken + 1);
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

bool BatchFiles::recoverOpenFile(const platform::URL& file, std::int64_t number, const batchgrammar::Reading& contents,
                                 bool current) {
    if (contents.finished) {
        if (current) saveCounter(number + 1);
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
    Checked checked{found, batchgrammar::readFile(found.file), std::nullopt};
    // Damage inside one event (a byte changed where it lies) costs that event alone when the file
    // still shows where it ends: what it would read without that stretch is made here, off the
    // storage queue, and written by settle.
    if (checked.contents && !checked.contents->finished)
        checked.mended = batchgrammar::mendedContents(found.file, *checked.contents);
    return checked;
}

void BatchFiles::settle(const std::vector<Checked>& checked, std::vector<platform::URL>& ready) {
    for (const auto& [found, contents, mended] : checked) {
        // Gone, not readable now, or changed since the read: looked at again by the next listing.
        if (!contents || FileIdentity::of(found.file) != found.identity) continue;
        auto url = platform::URL::fileURL(found.file.string());
        if (contents->finished) {
            known_.remember(found.file, found.identity, KnownBatchFiles::Verdict::whole);
            ready.push_back(std::move(url));
            continue;
        }
        if (mended && writeMended(found.file, *contents, *mended)) {
            rememberWhole(found.file);
            ready.push_back(std::move(url));
            continue;
        }
        // A finished file was synced before its rename, so one that does not read as one finished
        // batch was changed from outside (a copy, a restore, a disk fault). Sent as it is, it would
        // be refused as a whole and deleted with every event in it.
        if (contents->wholeLength <= kOpeningText.size()) {
            known_.remember(found.file, found.identity, KnownBatchFiles::Verdict::setAside);
            setAside(found.file, "no whole event in it");
            continue;
        }
        // Its whole events, closed again and on the storage before the upload reads them.
        if (!cutBack(url, contents->wholeLength, closingText())) continue;
        rememberWhole(found.file);
        ready.push_back(std::move(url));
    }
}

bool BatchFiles::writeMended(const std::filesystem::path& file, const batchgrammar::Reading& contents,
                             const std::string& mended) {
    // Written whole under its own name, so a stop in between leaves the file as it was.
    if (!platform::replaceFileAtomically(file, std::as_bytes(std::span(mended)))) return false;
    hooks_.defer([name = file.filename().string(), from = std::to_string(contents.wholeLength),
                  to = std::to_string(*contents.resumesAt)] {
        platform::writeConsoleLine("Storage: Dropped damaged bytes ", from, " to ", to, " of ", name,
                                   "; its whole events are kept");
    });
    return true;
}

}  // namespace qor
