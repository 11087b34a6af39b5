#include "Analytics/Storage/BatchFiles.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "Analytics/AnalyticsError.h"
#include "Analytics/Storage/Mending/BatchGrammar.h"
#include "Core/ISO8601Formatter.h"
#include "Core/PlatformFacts.h"
#include "Core/SharedAnalyticsLog.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Support/Console.h"
#include "Platform/Support/FaultPoint.h"

namespace qor {

using batchgrammar::kOpeningText;

namespace {

constexpr const char* kFolderName = "lumatix";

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

std::exception_ptr BatchFiles::appendWhole(OutputFileStream& stream, std::string_view text,
                                           std::optional<std::uint64_t> sizeBefore) {
    // A write that fails part of the way (a full disk) may already have put some bytes down; they
    // are cut off again, so the file only ever holds whole events and stays one valid batch for
    // the events after it. Without a known size nothing is cut.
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

BatchFiles::BatchFiles(std::string writeKey, std::shared_ptr<platform::UserDefaults> userDefaults,
                       std::string counterKey, Hooks hooks)
    : writeKey_(std::move(writeKey)),
      userDefaults_(std::move(userDefaults)),
      counterKey_(std::move(counterKey)),
      hooks_(std::move(hooks)),
      eventsFolderURL_(findEventsFolderURL(writeKey_)),
      check_(known_, hooks_.defer) {}

std::int64_t BatchFiles::readCounter() const {
    if (!userDefaults_) return 0;
    return userDefaults_->integerForKey(counterKey_);
}

void BatchFiles::saveCounter(std::int64_t next) {
    if (!userDefaults_) return;
    userDefaults_->set(platform::PlistValue(next), counterKey_);
    userDefaults_->synchronize();
}

std::int64_t BatchFiles::numberAfter(std::int64_t number) {
    if (number >= -1 && number < batchgrammar::kHighestNumber) return number + 1;
    const std::int64_t lowest = lowestFreeNumber();
    hooks_.defer([number, lowest] {
        platform::writeConsoleLine("Storage: Batch numbers start again at ", std::to_string(lowest), ": ",
                                   std::to_string(number), " is past the highest a batch file's name carries");
    });
    return lowest;
}

std::int64_t BatchFiles::lowestFreeNumber() const {
    std::set<std::int64_t> taken;
    try {
        for (const auto& entry :
             platform::FileManager::defaultManager().contentsOfDirectory(eventsFolderURL()->path(), true)) {
            if (const auto name = batchgrammar::parseName(entry.filename().string())) taken.insert(name->number);
        }
    } catch (const std::exception&) {
        // No folder: every number is free.
    }
    std::int64_t lowest = 0;
    for (const auto number : taken) {
        if (number > lowest) break;
        if (number == lowest) ++lowest;
    }
    return lowest;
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
    auto file =
        eventsFolderURL()->appendingPathComponent(std::to_string(number) + std::string(batchgrammar::kFileSuffix));
    if (finished) return file.appendingPathExtension(std::string(batchgrammar::kFinishedExtension));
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
                if (const auto name = batchgrammar::parseName(entry.filename().string()))
                    highest = std::max(highest, name->number);
            }
        } catch (const std::exception&) {
        }
        number = numberAfter(highest);
        finished = batchFile(number, true);
        if (readCounter() <= number) saveCounter(numberAfter(number));
    }
    try {
        files.moveItem(file.path(), finished.path());
    } catch (const std::exception&) {
        hooks_.report(std::make_exception_ptr(AnalyticsError::storageUnableToRename(file.path())));
        return std::nullopt;
    }
    // Every caller has the file whole: closed by finish(), or read whole by recovery.
    check_.rememberWhole(finished.path());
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

std::string BatchFiles::closingText() const {
    return "],\"sentAt\":\"" + sharedISO8601Formatter().string(platform::Date::now()) + "\",\"writeKey\":\"" +
           writeKey_ + platformSuffix() + "\"}";
}

bool BatchFiles::finish(const platform::URL& file) {
    if (!outputStream_) return true;
    const std::string closing = closingText();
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
    const auto number = batchgrammar::parseName(file.lastPathComponent());
    const std::int64_t current = number ? number->number : readCounter();
    const std::int64_t counter = readCounter();
    saveCounter(counter > current ? counter : numberAfter(current));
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

std::vector<BatchFiles::Found> BatchFiles::findFinished() const {
    std::vector<Found> found;
    const auto folder = eventsFolder();
    if (!folder) return found;
    std::vector<std::filesystem::path> entries;
    try {
        entries = platform::FileManager::defaultManager().contentsOfDirectory(folder->path(), true);
    } catch (const std::exception&) {
        return found;
    }
    for (auto& entry : entries) {
        const auto name = batchgrammar::parseName(entry.filename().string());
        if (!name || name->kind != batchgrammar::Name::Kind::finished) continue;
        // Only a regular file is uploaded: opening a pipe would block, a link could lead anywhere.
        // Recovery has said so once for what was there at the start.
        if (const auto identity = FileIdentity::of(entry)) found.push_back(Found{std::move(entry), *identity});
    }
    return found;
}

BatchFiles::Listing BatchFiles::sortOut(const std::vector<Found>& found, std::uint64_t since) {
    Listing listing;
    std::set<std::filesystem::path> present;
    for (const auto& file : found) {
        present.insert(file.file);
        const auto verdict = known_.verdict(file.file, file.identity);
        if (!verdict || (*verdict == KnownBatchFiles::Verdict::unmended && check_.retryDue(file))) {
            listing.unchecked.push_back(file);
        } else if (*verdict == KnownBatchFiles::Verdict::whole) {
            listing.ready.push_back(platform::URL::fileURL(file.file.string()));
        }
    }
    known_.keepOnly(present, since);
    // The cheapest reads first: a large file's read holds up no smaller file's upload.
    std::ranges::stable_sort(listing.unchecked, {}, [](const Found& file) { return file.identity.size; });
    return listing;
}

void BatchFiles::sortByName(std::vector<platform::URL>& files) {
    std::stable_sort(files.begin(), files.end(), [](const platform::URL& a, const platform::URL& b) {
        return a.lastPathComponent() < b.lastPathComponent();
    });
}

void BatchFiles::remove(const platform::URL& file) {
    known_.forgetRemoved(file.path());
    try {
        platform::FileManager::defaultManager().removeItem(file.path());
    } catch (const std::exception&) {
        // Already gone, or not ours to remove: nothing to do either way.
    }
}

}  // namespace qor
