#include "Analytics/Storage/BatchFiles.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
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
    if (error != std::errc() || end == name.data() || number < 0) return std::nullopt;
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

// True when the file ends with a batch's closing text: "],\"sentAt\":\"<24 characters>\",
// \"writeKey\":\"<key>\"}". An event never ends so (its last member is not a write key), so
// this tells a finished file from one that still takes events.
bool endsWithClosing(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    if (!stream) return false;
    const std::streamoff size = stream.tellg();
    const std::streamoff length = std::min<std::streamoff>(size, 1024);
    std::string tail(static_cast<std::size_t>(length), '\0');
    stream.seekg(size - length);
    if (!stream.read(tail.data(), length)) return false;
    const std::string_view sentAt = "],\"sentAt\":\"";
    const std::string_view writeKey = "\",\"writeKey\":\"";
    const auto at = tail.rfind(sentAt);
    if (at == std::string::npos) return false;
    const std::size_t keyAt = at + sentAt.size() + 24;
    if (tail.compare(keyAt, writeKey.size(), writeKey) != 0) return false;
    const std::string_view key = std::string_view(tail).substr(keyAt + writeKey.size());
    return key.size() >= 2 && key.substr(key.size() - 2) == "\"}" &&
           key.substr(0, key.size() - 2).find('"') == std::string_view::npos;
}

// The length of an open batch file up to the end of its last whole event: the opening text's when
// no event is whole, 0 when even that is not (a write torn by a kill may leave part of either).
// The file is read in pieces, so a file of any size costs one piece of memory. Nothing when it
// cannot be read.
std::optional<std::uint64_t> wholeEventsLength(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string opening(kOpeningText.size(), '\0');
    stream.read(opening.data(), static_cast<std::streamsize>(opening.size()));
    if (opening != kOpeningText) return stream.bad() ? std::nullopt : std::optional<std::uint64_t>(0);
    platform::coding::ElementsPrefixScanner events;
    std::vector<char> piece(64 * 1024);
    while (!events.ended() && stream) {
        stream.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        events.scan(std::string_view(piece.data(), static_cast<std::size_t>(stream.gcount())));
    }
    if (stream.bad()) return std::nullopt;
    return kOpeningText.size() + events.wholeLength();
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

void BatchFiles::recoverIfNeeded() {
    if (recovered_) return;
    recovered_ = true;
    if (const auto folder = eventsFolderURL()) recoverFiles(*folder);
}

void BatchFiles::recoverFiles(const platform::URL& folder) {
    std::vector<std::filesystem::path> entries;
    try {
        entries = platform::FileManager::defaultManager().contentsOfDirectory(folder.path(), true);
    } catch (const std::exception&) {
        return;  // no folder yet: nothing was left
    }
    std::int64_t highestFinished = -1;
    std::set<std::int64_t> open;
    bool changed = false;
    for (const auto& entry : entries) {
        const auto name = parseBatchName(entry.filename().string());
        if (!name) continue;
        switch (name->kind) {
            case BatchName::Kind::temporary: {
                std::error_code ignored;
                changed |= std::filesystem::remove(entry, ignored);
                break;
            }
            case BatchName::Kind::finished:
                highestFinished = std::max(highestFinished, name->number);
                break;
            case BatchName::Kind::open:
                open.insert(name->number);
                break;
        }
    }

    // The counter never trails a finished file.
    std::int64_t counter = std::max(readCounter(), highestFinished + 1);
    if (!open.empty()) counter = std::max(counter, *open.rbegin());
    if (counter != readCounter()) saveCounter(counter);

    // Every open file but the current one, and the current one when its closing text is
    // already written, is finished now; the current one keeps taking events.
    for (const std::int64_t number : open) {
        const auto file = batchFile(number, false);
        const bool closed = endsWithClosing(file.path());
        if (!closed) cutBackToWholeEvents(file);
        if (number == counter && !closed) continue;
        if (!closed) {
            try {
                outputStream_ = std::make_unique<OutputFileStream>(file);
                outputStream_->open();
            } catch (...) {
                outputStream_.reset();
                hooks_.report(std::current_exception());
                continue;
            }
            // finish() writes the closing text (the opening text first when even that is
            // missing), moves the counter on and renames.
            std::uint64_t size = 0;
            if (const auto attributes = attributesOf(file)) size = attributes->size;
            if (size == 0) appendWhole(*outputStream_, kOpeningText, 0);
            finish(file);
        } else {
            if (number == counter) saveCounter(counter + 1);
            renameFinished(file, number);
        }
        changed = true;
    }
    if (changed) platform::synchronizeDirectory(folder.path());
}

void BatchFiles::cutBackToWholeEvents(const platform::URL& file) {
    const auto whole = wholeEventsLength(file.path());
    const auto attributes = attributesOf(file);
    if (!whole || !attributes || attributes->size <= *whole) return;
    // Through a stream, so that any other stream of this process open on the file counts the cut.
    try {
        OutputFileStream stream(file);
        stream.open();
        stream.truncate(*whole);
        stream.close();
    } catch (...) {
        hooks_.report(std::current_exception());
    }
}

std::optional<platform::URL> BatchFiles::renameFinished(const platform::URL& file, std::int64_t number) {
    auto& files = platform::FileManager::defaultManager();
    auto finished = batchFile(number, true);
    if (files.fileExists(finished.path())) {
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

bool BatchFiles::startFile(const platform::URL& file) {
    try {
        // The folder is made when a file is about to be created in it, and when it is listed.
        platform::FileManager::defaultManager().createDirectory(file.deletingLastPathComponent().path(), true);
    } catch (const std::exception&) {
        // The creation below reports what goes wrong.
    }
    // A file that could not be started takes no events: they are dropped with the log
    // line of append instead of vanishing into a stream with no file.
    try {
        outputStream_ = std::make_unique<OutputFileStream>(file);
        outputStream_->create();
    } catch (...) {
        outputStream_.reset();
        hooks_.report(std::current_exception());
        return false;
    }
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
        if (!outputStream_) {
            // Left by an earlier run (recovery kept it as the current file): append to it.
            try {
                outputStream_ = std::make_unique<OutputFileStream>(*file);
                outputStream_->open();
            } catch (...) {
                outputStream_.reset();
                hooks_.report(std::current_exception());
            }
        }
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

    if (file && exists && size >= maxFileSize) {
        finish(*file);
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

void BatchFiles::finish(const platform::URL& file) {
    if (!outputStream_) return;
    const std::string closing = "],\"sentAt\":\"" + sharedISO8601Formatter().string(platform::Date::now()) +
                                "\",\"writeKey\":\"" + writeKey_ + platformSuffix() + "\"}";
    try {
        outputStream_->write(std::string_view(closing));
    } catch (...) {
        hooks_.report(std::current_exception());
    }
    try {
        outputStream_->close();  // with its data on the storage
    } catch (...) {
        hooks_.report(std::current_exception());
    }
    outputStream_.reset();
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
        if (url.pathExtension() == kFinishedExtension) result.push_back(std::move(url));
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
