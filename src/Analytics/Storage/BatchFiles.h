#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Analytics/Storage/OutputFileStream.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"

namespace qor {

// The batch files of one write key ("<documents>/lumatix/<write key>/<n>-lumatix-events",
// finished ones with ".temp"), whose current number is kept in the write key's defaults suite.
// Storage owns it and makes every call on its storage queue; what is met there for the host
// (failures, a log line, a finished file) goes out through the hooks, which Storage runs after
// the queue block has returned.
//
// A process killed at any step leaves files that the next start recovers, before its first
// event or listing: a file whose closing text was written is finished (renamed, never
// appended to), every other open file is cut back to the end of its last whole event (a kill
// can end a write part of the way; the event it was writing had not been acknowledged), one
// that is no longer the current one is then closed and finished, the
// temporaries of an interrupted create are removed, and the batch counter is moved past
// every finished file. A finish saves the next number before it renames, and a finished
// name that is taken already makes the file take a free number, so no event is dropped for
// a name clash.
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
    // The finished files in text order of their names.
    std::vector<platform::URL> listFinished() const;
    // Deletes a batch file; a failure is ignored.
    void remove(const platform::URL& file);

private:
    std::int64_t readCounter() const;
    void saveCounter(std::int64_t next);
    std::optional<platform::URL> currentFile();
    bool startFile(const platform::URL& file);
    void finish(const platform::URL& file);
    static std::optional<platform::FileAttributes> attributesOf(const platform::URL& file);
    // The size of the file when the stream is open on it.
    std::optional<std::uint64_t> openFileSize(const platform::URL& file) const;
    // The batch folder is found once: every event needs its files' names.
    static std::optional<platform::URL> findEventsFolderURL(const std::string& writeKey);
    const std::optional<platform::URL>& eventsFolderURL() const { return eventsFolderURL_; }

    // Crash recovery, once per process before the first event or listing.
    void recoverIfNeeded();
    void recoverFiles(const platform::URL& folder);
    // Cuts an open file back to the end of its last whole event, or to its opening text when
    // none is whole, or to nothing when even that is torn (the next write then starts it).
    void cutBackToWholeEvents(const platform::URL& file);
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
    // The name batchFile made last for an open file, by its number.
    mutable std::optional<std::pair<std::int64_t, platform::URL>> lastOpenFile_;
};

}  // namespace qor
