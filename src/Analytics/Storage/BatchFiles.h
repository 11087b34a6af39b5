#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Analytics/Storage/BatchNames.h"
#include "Analytics/Storage/Mending/BatchReading.h"
#include "Analytics/Storage/Mending/FinishedFileCheck.h"
#include "Analytics/Storage/Mending/KnownBatchFiles.h"
#include "Analytics/Storage/OutputFileStream.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"

namespace qor {

// The batch files of one write key ("<documents>/lumatix/<write key>/<n>-lumatix-events",
// finished ones with ".temp"), whose current number is kept in the write key's defaults suite.
// Storage owns it and makes every call on its storage queue, but for the look at the finished files
// and the read of one (listingStart, findFinished, sortOut, check); what is met there for the host
// (failures, a log line, a finished file) goes out through the hooks, which Storage runs after the
// queue block has returned.
//
// A process killed at any step leaves files that the next start recovers, before its first
// event or listing. Their bytes are untrusted: nothing in them stops the start. A file that reads
// whole as one finished batch (by the grammar, not by how its tail looks) is finished (renamed,
// never appended to), every other open file is cut back to the end of its last whole event (a
// kill can end a write part of the way; the event it was writing had not been acknowledged), one
// that is no longer the current one is then closed and finished, the mended copies a kill left
// are removed (and an earlier version's temporaries, while they hold no event), and the batch
// counter is moved past every finished file. Only regular files are opened, by no link: anything
// else named like a batch file is set aside with one console line and its number is not used. A
// finish whose closing text does not go down whole takes it back, so the file stays open for the
// next finish or the next start. A finish saves the next number before it renames, and a finished
// name that is taken already makes the file take a free number, so no event is dropped for a name
// clash. The counter never passes the highest number a name may carry: numbering then starts
// again at the lowest number no entry takes, with one line, so the SDK never writes a name it
// would not read.
//
// A finished file is read through by the same grammar once, before it is first listed for sending
// (Mending/FinishedFileCheck.h), and then known by its identity (name, inode, size, modification time) until it
// changes: sent byte for byte when it is one finished batch. Otherwise it was changed from outside (a copy, a restore,
// a disk fault): it is written again with only the runs of whole events its grammar finds outside
// the damaged places (after every break the search for where the damage ends starts again, and a
// stray ']' is damage like any other byte), so damage costs the events it hit and no other, at any
// size, through a copy that takes its place only once it is whole on the storage, with one console
// line. What ends in a copy, or in a set-aside, is only what the bytes say: any call that fails on
// the way (an open, a read, a write, a sync, the rename; a disk without the room for the copy and
// the next events) leaves the file as it was, with one line naming it, and a later listing tries
// again once the file or the process changed, or, when room was what it lacked, once that room is
// there. A file with no whole event is set aside under a name that is no batch file's (the next
// free "<name>.set-aside-N"), with one line, and never read again. One this
// process finished is known whole without a read. Only the names the SDK writes are batch files
// ("7-...", never "07-..."): any other entry is left as it is.
class BatchFiles {
public:
    struct Hooks {
        std::function<void(std::exception_ptr)> report;      // a failure, for the error handler
        std::function<void(std::function<void()>)> defer;    // host-facing work (a log line)
        std::function<void(const platform::URL&)> finished;  // a file finished and renamed
    };

    // A batch file of this size or more is finished before the next event is appended.
    static constexpr std::uint64_t maxFileSize = 475000;

    // `counterKey` names the current number's entry in `userDefaults`.
    BatchFiles(std::string writeKey, std::shared_ptr<platform::UserDefaults> userDefaults, std::string counterKey,
               Hooks hooks);
    BatchFiles(const BatchFiles&) = delete;
    BatchFiles& operator=(const BatchFiles&) = delete;

    // The folder of the batch files, created when missing (nothing when the app has no
    // documents folder).
    std::optional<platform::URL> eventsFolder() const;
    // Narrows the batch folders and files to this user when an earlier version left them wider.
    void narrowBatchFolder() const;
    // Appends one event to the current batch file, starting or finishing files as needed.
    // `appendText` appends the event's text to the line (which holds its comma, when it needs one).
    void append(const std::function<void(std::string& line)>& appendText);
    // Recovers what an earlier run left, then finishes the open batch file.
    void finishCurrent();

    // A finished file as a listing found it, and what check() read in it.
    using Found = FoundFile;
    using Checked = FinishedFileCheck::Checked;
    struct Listing {
        std::vector<platform::URL> ready;  // known to be one finished batch each
        std::vector<Found> unchecked;      // to be read (check) and settled before they are sent, smallest first
    };
    // Where a listing starts, taken before findFinished.
    std::uint64_t listingStart() const { return known_.now(); }
    // The finished files of the batch folder with their identities, none of them read.
    std::vector<Found> findFinished() const;
    // What this process knows of each found file (the others, gone since `since`, it forgets). A
    // file left unmended for want of room is read again once that room is there; one left for any
    // other failed call, only once it changed or at a new start.
    Listing sortOut(const std::vector<Found>& found, std::uint64_t since);
    // listingStart, findFinished, sortOut and check touch nothing that the storage queue guards:
    // they run outside it, so that no event waits for a look at the backlog or a read of it.
    // Reads a found file by its grammar, on any thread, and writes the mended copy of one damaged;
    // the room for a full batch and the event after it stays free for the events to come.
    Checked check(const Found& found) const { return check_.check(found, closingText(), 2 * maxFileSize); }
    // The checked file when it is to be sent, remembered with its identity: one that is not one
    // finished batch any more is first mended (its copy put in its place); nothing when it holds no
    // whole event (set aside), when a call failed on the way (left as it is), or when it changed
    // since it was read (left for the next listing). Each but the last says so in one console line.
    std::optional<platform::URL> settle(Checked& checked) { return check_.settle(checked); }
    // In text order of their names.
    static void sortByName(std::vector<platform::URL>& files);
    // Deletes a batch file; a failure is ignored.
    void remove(const platform::URL& file);

private:
    std::int64_t readCounter() const;
    void saveCounter(std::int64_t next);
    // The number after `number`: the next one, or past the highest a name may carry, the lowest no
    // entry of the folder takes (with one line).
    std::int64_t numberAfter(std::int64_t number);
    std::int64_t lowestFreeNumber() const;
    std::optional<platform::URL> currentFile();
    // Opens the stream on `file`, making the file first when `create`; false (reported) when it
    // cannot, the stream then gone.
    bool openStream(const platform::URL& file, bool create);
    bool startFile(const platform::URL& file);
    // Writes the closing text, closes the file and renames it to its finished name. False when
    // the closing text could not be written whole: the file is then as it was, still open on the
    // stream, and keeps taking events.
    bool finish(const platform::URL& file);
    // Closes the stream, its data on the storage.
    void closeStream();
    static std::optional<platform::FileAttributes> attributesOf(const platform::URL& file);
    // The size of the file when the stream is open on it.
    std::optional<std::uint64_t> openFileSize(const platform::URL& file) const;
    // The batch folder is found once: every event needs its files' names.
    static std::optional<platform::URL> findEventsFolderURL(const std::string& writeKey);
    const std::optional<platform::URL>& eventsFolderURL() const { return eventsFolderURL_; }

    // Appends `text` with one write; what a write that failed part of the way put down is cut off
    // again (back to `sizeBefore`, when known), and the failure returned.
    static std::exception_ptr appendWhole(OutputFileStream& stream, std::string_view text,
                                          std::optional<std::uint64_t> sizeBefore);
    // What finish() writes after the events: the array's end, the time and the write key.
    std::string closingText() const;

    // Crash recovery, once per process before the first event or listing (StartupRecovery.cpp).
    void recoverIfNeeded();
    void recoverFiles(const platform::URL& folder);
    // Finishes a file left open, or keeps the current one open; true when its name changed.
    bool recoverOpenFile(const platform::URL& file, std::int64_t number, const batchgrammar::Reading& contents,
                         bool current);
    // Cuts an open file back to `length` bytes, and syncs it; false (reported) when it cannot.
    bool cutBack(const platform::URL& file, std::uint64_t length);
    // Removes a temporary of the SDK's that a kill left: a mended copy always, an earlier
    // version's temporary only while it holds no event; true when removed.
    static bool removeLeftTemporary(const std::filesystem::path& entry, batchgrammar::Name::Kind kind);
    // Renames a closed file to its finished name, or to a free number when that is taken; the
    // counter is moved past the number used. Nothing when the rename fails (reported).
    std::optional<platform::URL> renameFinished(const platform::URL& file, std::int64_t number);
    // The file of a number, open or finished.
    platform::URL batchFile(std::int64_t number, bool finished) const;

    const std::string writeKey_;
    const std::shared_ptr<platform::UserDefaults> userDefaults_;
    const std::string counterKey_;
    const Hooks hooks_;
    const std::optional<platform::URL> eventsFolderURL_;
    std::unique_ptr<OutputFileStream> outputStream_;
    bool recovered_ = false;
    // The finished files read through (or finished) by this process, and what was found (on any
    // thread: it has a lock of its own).
    KnownBatchFiles known_;
    // The read and mend of a finished file this process has not read through, which remembers what
    // it found in known_.
    FinishedFileCheck check_;
    // The name batchFile made last for an open file, by its number.
    mutable std::optional<std::pair<std::int64_t, platform::URL>> lastOpenFile_;
};

}  // namespace qor
