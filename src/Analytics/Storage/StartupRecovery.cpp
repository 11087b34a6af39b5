// BatchFiles' recovery, once per process before the first event or listing, of what an earlier run
// left in the batch folder: each open file read by its grammar (Mending/BatchReading.h), finished or
// cut back to its last whole event; BatchFiles.h says what becomes of each entry.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Analytics/Storage/BatchFiles.h"
#include "Analytics/Storage/Mending/BatchGrammar.h"
#include "Analytics/Storage/Mending/BatchReading.h"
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
        // Its number is not used.
        check_.setAside(entry, "not a regular file that can be read");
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

}  // namespace qor
