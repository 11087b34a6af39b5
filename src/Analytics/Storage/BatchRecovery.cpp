// BatchFiles' reading of what is already on disk, kept apart from its writing: the recovery, once
// per process before the first event or listing, of what an earlier run left in the batch folder,
// and the check of each finished file before it is sent. Both read a file by its grammar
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
    hooks_.defer([path = entry.string(), why = std::string(why)] {
        platform::writeConsoleLine("Storage: Set aside ", path, ": ", why);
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

bool BatchFiles::readyToSend(const std::filesystem::path& file) {
    if (setAsideFinished_.contains(file)) return false;
    // A finished file was synced before its rename, so one that does not read as one finished
    // batch was changed from outside (a copy, a restore, a disk fault). Sent as it is, it would be
    // refused as a whole and deleted with every event in it.
    const auto contents = batchgrammar::readFile(file);
    if (!contents) return false;  // gone, or not readable now: looked at again by the next listing
    if (contents->finished) return true;
    if (mendInPlaceDamage(file, *contents)) return true;
    if (contents->wholeLength <= kOpeningText.size()) {
        setAsideFinished_.insert(file);
        setAside(file, "no whole event in it");
        return false;
    }
    // Its whole events, closed again and on the storage before the upload reads them.
    return cutBack(platform::URL::fileURL(file.string()), contents->wholeLength, closingText());
}

bool BatchFiles::mendInPlaceDamage(const std::filesystem::path& file, const batchgrammar::Reading& contents) {
    // Damage inside one event (a byte changed where it lies) costs that event alone when the
    // file still shows where it ends: the file is written again without it, whole, under its own
    // name, and then reads as one finished batch. A stop in between leaves the file as it was.
    const auto mended = batchgrammar::mendedContents(file, contents);
    if (!mended || !platform::replaceFileAtomically(file, std::as_bytes(std::span(*mended)))) return false;
    hooks_.defer(
        [path = file.string(), from = std::to_string(contents.wholeLength), to = std::to_string(*contents.resumesAt)] {
            platform::writeConsoleLine("Storage: Dropped damaged bytes ", from, " to ", to, " of ", path,
                                       "; its whole events are kept");
        });
    return true;
}

}  // namespace qor
