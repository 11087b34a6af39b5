#include "Analytics/Storage/BatchFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>

#include "Analytics/AnalyticsError.h"
#include "Core/ISO8601Formatter.h"
#include "Core/PlatformFacts.h"
#include "Core/SharedAnalyticsLog.h"
#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Support/FaultPoint.h"

namespace qor {

namespace {

constexpr std::string_view kOpeningText = "{ \"batch\": [";
constexpr const char* kFolderName = "lumatix";
constexpr const char* kFileSuffix = "-lumatix-events";
constexpr const char* kFinishedExtension = "temp";
constexpr std::int64_t kHighestNumber = std::int64_t{1} << 62;

// Appends `text` with one write. A write that fails part of the way (a full disk) may
// already have put some bytes down; they are cut off again, so the file only ever holds
// whole events and stays one valid batch for the events after it.
// Without a known size nothing is cut.
std::exception_ptr appendWhole(OutputFileStream& stream, std::string_view text,
                               std::optional<std::uint64_t> sizeBefore) {
    try {
        stream.write(text);
        return nullptr;
    } catch (...) {
        auto failure = std::current_exception();
        try {
            if (sizeBefore) stream.truncate(*sizeBefore);
        } catch (...) {
            // The write's own failure is the one to report.
        }
        return failure;
    }
}

// What a batch file's name says: its number and whether it is finished (".temp"), or a
// temporary that an interrupted create of an earlier version left ("<n>-lumatix-events.XXXXXX").
struct BatchName {
    enum class Kind { open, finished, temporary };
    std::int64_t number = 0;
    Kind kind = Kind::open;
};

std::optional<BatchName> parseBatchName(std::string_view name) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    // A number so high that the next one could not be counted is no batch file's.
    if (error != std::errc() || end == name.data() || number < 0 || number > kHighestNumber) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    const std::string_view suffix = kFileSuffix;
    if (rest.substr(0, suffix.size()) != suffix) return std::nullopt;
    rest.remove_prefix(suffix.size());
    if (rest.empty()) return BatchName{number, BatchName::Kind::open};
    if (rest.front() == '.' && rest.substr(1) == kFinishedExtension)
        return BatchName{number, BatchName::Kind::finished};
    const std::string base(name.substr(0, name.size() - rest.size()));
    if (platform::isReplaceTemporary(name, base)) return BatchName{number, BatchName::Kind::temporary};
    return std::nullopt;
}

// A regular file open for reading (see platform::openRegularFile: no link followed, nothing that
// could block, closed on exec), closed when it goes.
class RegularFileReader {
public:
    explicit RegularFileReader(const std::filesystem::path& file) : fd_(platform::openRegularFile(file, O_RDONLY)) {}
    ~RegularFileReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The next bytes into `buffer`: how many, 0 at the end; nothing when the read fails.
    std::optional<std::size_t> read(std::span<char> buffer) {
        for (;;) {
            const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno != EINTR) return std::nullopt;
        }
    }
    std::optional<std::uint64_t> size() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }

private:
    int fd_;
};

// True for what finish() writes after the events' array: `,"sentAt":"<date>","writeKey":"<key>"}`
// (the array's ']' before it), each value a JSON string that needs no escape.
bool isClosingText(std::string_view text) {
    const auto member = [&text](std::string_view name) {
        if (!text.starts_with(name)) return false;
        text.remove_prefix(name.size());
        const auto end = text.find('"');
        if (end == std::string_view::npos) return false;
        for (const char c : text.substr(0, end)) {
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
        }
        text.remove_prefix(end + 1);
        return true;
    };
    return member(",\"sentAt\":\"") && member(",\"writeKey\":\"") && text == "}";
}

// Reads a batch file's bytes as they come, as untrusted text, by the grammar finish() and
// append() write: the opening text, the events (JSON values, with the scan that finds where the
// last whole one ends), then the closing text.
class BatchGrammarScan {
public:
    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes) {
        if (opening_.size() < kOpeningText.size()) {
            const auto taken = bytes.substr(0, kOpeningText.size() - opening_.size());
            opening_ += taken;
            bytes.remove_prefix(taken.size());
            if (!kOpeningText.starts_with(opening_)) return false;
        }
        if (!events_.ended()) {
            const std::uint64_t before = eventsRead_;
            events_.scan(bytes);
            eventsRead_ += bytes.size();
            if (!events_.closedAt()) return !events_.ended();
            bytes.remove_prefix(static_cast<std::size_t>(*events_.closedAt() + 1 - before));
        }
        closing_ += bytes.substr(0, kLongestClosing + 1 - closing_.size());
        return closing_.size() <= kLongestClosing;
    }

    std::uint64_t wholeLength() const {
        return opening_ == kOpeningText ? kOpeningText.size() + events_.wholeLength() : 0;
    }
    bool finished() const { return opening_ == kOpeningText && events_.closedAt() && isClosingText(closing_); }

private:
    // Far above what finish() writes: a longer tail is no closing text.
    static constexpr std::size_t kLongestClosing = 4096;
    std::string opening_;
    platform::coding::ElementsPrefixScanner events_;
    std::uint64_t eventsRead_ = 0;
    std::string closing_;
};

// True for a regular file, not reached through a link.
bool isRegularFile(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::symlink_status(entry, error).type() == std::filesystem::file_type::regular;
}

std::optional<std::filesystem::path> findDocumentsFolder() {
    std::vector<std::filesystem::path> documents;
    try {
        documents = platform::FileManager::defaultManager().urls(platform::SearchPathDirectory::documentDirectory,
                                                                 platform::SearchPathDomainMask::userDomainMask);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (documents.empty() || documents.front().empty()) return std::nullopt;
    return documents.front();
}

}  // namespace

BatchFiles::BatchFiles(std::string writeKey, std::shared_ptr<platform::UserDefaults> userDefaults,
                       std::string counterKey, Hooks hooks)
    : writeKey_(std::move(writeKey)),
      userDefaults_(std::move(userDefaults)),
      counterKey_(std::move(counterKey)),
      hooks_(std::move(hooks)),
      eventsFolderURL_(findEventsFolderURL(writeKey_)) {}

std::int64_t BatchFiles::readCounter() const {
    if (!userDefaults_) return 0;
    return userDefaults_->integerForKey(counterKey_);
}

void BatchFiles::saveCounter(std::int64_t next) {
    if (!userDefaults_) return;
    userDefaults_->set(platform::PlistValue(next), counterKey_);
    userDefaults_->synchronize();
}

std::optional<platform::URL> BatchFiles::eventsFolder() const {
    auto folder = eventsFolderURL();
    if (!folder) return std::nullopt;
    try {
        platform::FileManager::defaultManager().createDirectory(folder->path(), true);
    } catch (const std::exception&) {
        // Ignored here: the file operations that follow report what goes wrong.
    }
    return folder;
}

std::optional<platform::URL> BatchFiles::findEventsFolderURL(const std::string& writeKey) {
    const auto documents = findDocumentsFolder();
    if (!documents) return std::nullopt;
    return platform::URL::fileURL(documents->string(), true)
        .appendingPathComponent(std::string(kFolderName) + "/" + writeKey);
}

void BatchFiles::narrowBatchFolder() const {
    // The documents folder is the app's: only the folders from "lumatix" down, and the batch
    // files, are the SDK's own.
    if (const auto documents = findDocumentsFolder())
        platform::narrowToPrivate(*documents, std::filesystem::path(kFolderName) / writeKey_, true);
}

platform::URL BatchFiles::batchFile(std::int64_t number, bool finished) const {
    // Every event asks for the open file of the current number: its name is made once.
    if (!finished && lastOpenFile_ && lastOpenFile_->first == number) return lastOpenFile_->second;
    auto file = eventsFolderURL()->appendingPathComponent(std::to_string(number) + kFileSuffix);
    if (finished) return file.appendingPathExtension(kFinishedExtension);
    lastOpenFile_.emplace(number, file);
    return file;
}

std::optional<platform::URL> BatchFiles::currentFile() {
    const std::int64_t index = readCounter();
    if (userDefaults_) userDefaults_->set(platform::PlistValue(index), counterKey_);
    if (!eventsFolderURL()) return std::nullopt;
    return batchFile(index, false);
}

std::optional<std::uint64_t> BatchFiles::openFileSize(const platform::URL& file) const {
    // The stream already open on the file knows its size without a look-up of its path.
    if (!outputStream_ || !(outputStream_->fileURL() == file)) return std::nullopt;
    return outputStream_->size();
}

std::optional<platform::FileAttributes> BatchFiles::attributesOf(const platform::URL& file) {
    try {
        return platform::FileManager::defaultManager().attributesOfItem(file.path());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<BatchFiles::LeftOpen> BatchFiles::readLeftOpen(const std::filesystem::path& file) {
    RegularFileReader reader(file);
    if (!reader.isOpen()) return std::nullopt;
    BatchGrammarScan scan;
    std::vector<char> piece(64 * 1024);
    for (;;) {
        const auto count = reader.read(piece);
        if (!count) return std::nullopt;
        if (*count == 0 || !scan.read(std::string_view(piece.data(), *count))) break;
    }
    const auto size = reader.size();
    if (!size) return std::nullopt;
    return LeftOpen{*size, std::min(scan.wholeLength(), *size), scan.finished()};
}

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
    std::map<std::int64_t, LeftOpen> open;
    bool changed = false;
    for (const auto& entry : entries) {
        const auto name = parseBatchName(entry.filename().string());
        if (!name) continue;
        if (name->kind == BatchName::Kind::open) {
            if (auto contents = readLeftOpen(entry)) {
                open.emplace(name->number, *contents);
                continue;
            }
        } else if (isRegularFile(entry)) {
            if (name->kind == BatchName::Kind::temporary) {
                std::error_code ignored;
                changed |= std::filesystem::remove(entry, ignored);
            } else {
                highestTaken = std::max(highestTaken, name->number);
            }
            continue;
        }
        setAside(entry);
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

bool BatchFiles::recoverOpenFile(const platform::URL& file, std::int64_t number, const LeftOpen& contents,
                                 bool current) {
    if (contents.finished) {
        if (current) saveCounter(number + 1);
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

void BatchFiles::setAside(const std::filesystem::path& entry) {
    // Only regular files are read or written: a pipe or a device could block the thread for
    // good, a link could lead anywhere. The entry stays as it is, and its number is not used.
    hooks_.defer([path = entry.string()] {
        logThroughSharedAnalytics("Storage: Set aside " + path + ": not a regular file that can be read",
                                  LogFilterKind::warning, "recoverFiles(in:)", __LINE__);
    });
}

void BatchFiles::cutBack(const platform::URL& file, std::uint64_t length) {
    // Through a stream, so that any other stream of this process open on the file counts the cut.
    try {
        OutputFileStream stream(file);
        stream.open();
        stream.truncate(length);
        stream.close();
    } catch (...) {
        hooks_.report(std::current_exception());
    }
}

std::optional<platform::URL> BatchFiles::renameFinished(const platform::URL& file, std::int64_t number) {
    auto& files = platform::FileManager::defaultManager();
    auto finished = batchFile(number, true);
    std::error_code unknown;
    if (std::filesystem::exists(std::filesystem::symlink_status(finished.path(), unknown))) {
        // The finished name is taken (left by a run that stopped before it saved the counter):
        // the file takes the first number past every file of the folder, so that neither is lost.
        std::int64_t highest = std::max(number, readCounter());
        try {
            for (const auto& entry : files.contentsOfDirectory(file.deletingLastPathComponent().path(), true)) {
                if (const auto name = parseBatchName(entry.filename().string()))
                    highest = std::max(highest, name->number);
            }
        } catch (const std::exception&) {
        }
        number = highest + 1;
        finished = batchFile(number, true);
        if (readCounter() <= number) saveCounter(number + 1);
    }
    try {
        files.moveItem(file.path(), finished.path());
    } catch (const std::exception&) {
        hooks_.report(std::make_exception_ptr(AnalyticsError::storageUnableToRename(file.path())));
        return std::nullopt;
    }
    return finished;
}

bool BatchFiles::openStream(const platform::URL& file, bool create) {
    try {
        outputStream_ = std::make_unique<OutputFileStream>(file);
        if (create) {
            outputStream_->create();
        } else {
            outputStream_->open();
        }
        return true;
    } catch (...) {
        outputStream_.reset();
        hooks_.report(std::current_exception());
        return false;
    }
}

bool BatchFiles::startFile(const platform::URL& file) {
    try {
        // The folder is made when a file is about to be created in it, and when it is listed.
        platform::FileManager::defaultManager().createDirectory(file.deletingLastPathComponent().path(), true);
    } catch (const std::exception&) {
        // The creation below reports what goes wrong.
    }
    // A file that could not be started takes no events: they are dropped with the log
    // line of append instead of vanishing into a stream with no file.
    if (!openStream(file, true)) return false;
    if (auto error = appendWhole(*outputStream_, kOpeningText, 0)) {
        outputStream_.reset();
        hooks_.report(error);
        return false;
    }
    return true;
}

void BatchFiles::append(const std::function<void(std::string& line)>& appendText) {
    recoverIfNeeded();
    auto file = currentFile();
    bool first = false;

    // One look at the file answers both questions: is it there, and how big is it. A file
    // started here holds the opening text only, far below the limit.
    bool exists = false;
    std::uint64_t size = 0;
    if (file) {
        if (const auto open = openFileSize(*file)) {
            exists = true;
            size = *open;
        } else if (auto attributes = attributesOf(*file)) {
            exists = true;
            size = attributes->size;
        }
    }
    if (!file) {
        // No documents folder: there is nowhere to write.
        hooks_.report(std::make_exception_ptr(
            OutputFileStream::OutputStreamError(OutputFileStream::OutputStreamError::Code::invalidPath, "")));
    } else if (!exists) {
        first = startFile(*file);
        if (first) size = kOpeningText.size();
    } else {
        // Left by an earlier run (recovery kept it as the current file): append to it.
        if (!outputStream_) openStream(*file, false);
        // A file that holds no event yet (its run stopped right after making it, or the
        // event write failed) must not get a comma before its first event, and one that
        // lacks even the opening text gets it now: either would spoil the whole batch.
        if (outputStream_ && size == 0) {
            if (auto error = appendWhole(*outputStream_, kOpeningText, 0)) {
                outputStream_.reset();
                hooks_.report(error);
            } else {
                size = kOpeningText.size();
            }
        }
        first = size <= kOpeningText.size();
    }

    // A file whose finish fails stays open and takes the event.
    if (file && exists && size >= maxFileSize && finish(*file)) {
        file = currentFile();
        first = file && startFile(*file);
        if (first) size = kOpeningText.size();
    }

    // The comma and the event go down in one write, so a failed write never leaves a
    // comma without its event behind; the event is encoded straight after its comma.
    std::string line;
    if (!first) line += ',';
    try {
        appendText(line);
    } catch (...) {
        hooks_.report(std::current_exception());
        return;
    }
    if (!outputStream_) {
        const std::string fileDescription = file ? file->absoluteString() : std::string("nil");
        hooks_.defer([fileDescription] {
            logThroughSharedAnalytics("Storage: Output stream is nil for " + fileDescription, LogFilterKind::error,
                                      "storeEvent(toFile:event:)", 259);
        });
        return;
    }
    if (auto error = appendWhole(*outputStream_, line, file ? std::optional(size) : std::nullopt)) hooks_.report(error);
}

void BatchFiles::closeStream() {
    try {
        outputStream_->close();  // with its data on the storage
    } catch (...) {
        hooks_.report(std::current_exception());
    }
    outputStream_.reset();
}

bool BatchFiles::finish(const platform::URL& file) {
    if (!outputStream_) return true;
    const std::string closing = "],\"sentAt\":\"" + sharedISO8601Formatter().string(platform::Date::now()) +
                                "\",\"writeKey\":\"" + writeKey_ + platformSuffix() + "\"}";
    auto sizeBefore = outputStream_->size();
    if (!sizeBefore) {
        if (const auto attributes = attributesOf(file)) sizeBefore = attributes->size;
    }
    // A closing text that does not go down whole (a full disk) is taken back: the file stays open,
    // keeps its name and its number, and takes the next event or the next finish, or the next
    // start's recovery finishes it. Half a closing text would make it neither.
    if (auto failure = appendWhole(*outputStream_, closing, sizeBefore)) {
        hooks_.report(failure);
        return false;
    }
    closeStream();
    // A test can stop the process here: closed, not yet renamed, counter not moved.
    platform::faultPoint("Storage.finish.closingWritten");

    // The next number is saved before the rename: a file on disk is never ahead of the
    // counter, and a start after a stop between the two finishes this file by its closing.
    const auto number = parseBatchName(file.lastPathComponent());
    const std::int64_t current = number ? number->number : readCounter();
    saveCounter(std::max(readCounter(), current + 1));
    platform::faultPoint("Storage.finish.counterSaved");

    const auto finished = renameFinished(file, current);
    if (finished) platform::synchronizeDirectory(file.deletingLastPathComponent().path());
    platform::faultPoint("Storage.finish.renamed");
    if (finished) hooks_.finished(*finished);
    return true;
}

void BatchFiles::finishCurrent() {
    recoverIfNeeded();
    const auto file = currentFile();
    if (file) finish(*file);
}

std::vector<platform::URL> BatchFiles::listFinished() const {
    std::vector<platform::URL> result;
    const auto folder = eventsFolder();
    if (!folder) return result;
    std::vector<std::filesystem::path> entries;
    try {
        entries = platform::FileManager::defaultManager().contentsOfDirectory(folder->path(), true);
    } catch (const std::exception&) {
        return result;
    }
    for (const auto& entry : entries) {
        auto url = platform::URL::fileURL(entry.string());
        // Only a regular file is uploaded: opening a pipe would block, a link could lead anywhere.
        // Recovery has said so once for what was there at the start.
        if (url.pathExtension() == kFinishedExtension && isRegularFile(entry)) result.push_back(std::move(url));
    }
    std::stable_sort(result.begin(), result.end(), [](const platform::URL& a, const platform::URL& b) {
        return a.lastPathComponent() < b.lastPathComponent();
    });
    return result;
}

void BatchFiles::remove(const platform::URL& file) {
    try {
        platform::FileManager::defaultManager().removeItem(file.path());
    } catch (const std::exception&) {
        // Already gone, or not ours to remove: nothing to do either way.
    }
}

}  // namespace qor
