// How a batch file is named and read back by its grammar (see BatchGrammar.h).
#include "Analytics/Storage/BatchGrammar.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Foundation/RegularFile.h"

namespace qor::batchgrammar {

namespace {

constexpr std::int64_t kHighestNumber = std::int64_t{1} << 62;

// What finish() writes after the events' array begins with.
constexpr std::string_view kClosingStart = ",\"sentAt\":\"";

// True for what finish() writes after the events' array: `,"sentAt":"<date>","writeKey":"<key>"}`
// (the array's ']' before it), each value a JSON string in UTF-8 that needs no escape.
bool isClosingText(std::string_view text) {
    const auto member = [&text](std::string_view name) {
        if (!text.starts_with(name)) return false;
        text.remove_prefix(name.size());
        const auto end = text.find('"');
        if (end == std::string_view::npos) return false;
        const auto value = text.substr(0, end);
        for (const char c : value) {
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
        }
        text.remove_prefix(end + 1);
        return platform::isValidUTF8(value);
    };
    return member(kClosingStart) && member(",\"writeKey\":\"") && text == "}";
}

// The events and the closing text after them, read as they come from where the events start:
// after the opening text, or where a stretch of damage may end.
class EventsScan {
public:
    explicit EventsScan(std::uint64_t start) : start_(start) {}

    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes) {
        if (!events_.ended()) {
            const std::uint64_t before = events_.offset();
            events_.scan(bytes);
            if (!events_.closedAt()) return !events_.ended();
            bytes.remove_prefix(static_cast<std::size_t>(*events_.closedAt() + 1 - before));
        }
        closing_ += bytes.substr(0, kLongestClosing + 1 - closing_.size());
        const std::size_t begun = std::min(closing_.size(), kClosingStart.size());
        return closing_.size() <= kLongestClosing && closing_.compare(0, begun, kClosingStart, 0, begun) == 0;
    }

    std::uint64_t start() const { return start_; }
    // Up to the end of the last whole event, from the start; 0 while no event is whole.
    std::uint64_t wholeLength() const { return events_.wholeLength(); }
    bool finished() const { return events_.closedAt() && isClosingText(closing_); }
    // Where a byte broke the events' grammar (not the array's own end).
    std::optional<std::uint64_t> brokenAt() const {
        if (!events_.ended() || events_.closedAt()) return std::nullopt;
        return start_ + events_.offset();
    }
    bool readsAsFresh(char next) const { return events_.readsAsFresh(next); }

private:
    // Far above what finish() writes: a longer tail is no closing text.
    static constexpr std::size_t kLongestClosing = 4096;
    std::uint64_t start_;
    platform::coding::ElementsPrefixScanner events_{platform::coding::ElementsPrefixScanner::Elements::objects};
    std::string closing_;
};

// Reads a batch file's bytes as they come, as untrusted text, by the grammar finish() and
// append() write: the opening text, the events (JSON objects, with the scan that finds where the
// last whole one ends), then the closing text.
//
// Where a byte breaks the grammar before the array's end, the damage may have been done in place
// (a byte changed by a disk fault, say) and the file's structure may still show where it ends:
// from the next event (one that follows a comma, or the broken byte itself) or the array's end on,
// the rest of the file may read as whole events and the closing text again. The read then goes on
// to the end, with a scan from each place where the rest could start, and the first from which the
// rest reads whole is where the damage ends. A cut, or damage that leaves no such place, ends
// nowhere.
class BatchGrammarScan {
public:
    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes) {
        const std::uint64_t at = read_;
        read_ += bytes.size();
        if (!brokenAt_) readIntact(bytes);
        if (brokenAt_) lookForResumption(bytes, at);
        if (!bytes.empty()) previous_ = bytes.back();
        // Once broken, the read goes on to the end: the damage may end anywhere.
        return brokenAt_.has_value() || alive_;
    }

    std::uint64_t wholeLength() const { return openingWhole() ? kOpeningText.size() + events_.wholeLength() : 0; }
    bool finished() const { return openingWhole() && events_.finished(); }
    // Where the damage ends: the first offset from which the rest of the file reads as whole
    // events and the closing text.
    std::optional<std::uint64_t> resumesAt() const {
        for (const auto& resumption : resumptions_) {
            if (resumption.finished()) return resumption.start();
        }
        return std::nullopt;
    }

private:
    // Scans from more places at once than this cost more than they can find: a real event holds
    // few places that read like the start of one.
    static constexpr std::size_t kMostResumptions = 16;

    bool openingWhole() const { return opening_ == kOpeningText; }

    void readIntact(std::string_view bytes) {
        if (opening_.size() < kOpeningText.size()) {
            const auto taken = bytes.substr(0, kOpeningText.size() - opening_.size());
            const std::size_t before = opening_.size();
            opening_ += taken;
            const auto differs = std::mismatch(opening_.begin() + static_cast<std::ptrdiff_t>(before), opening_.end(),
                                               kOpeningText.begin() + before)
                                     .first;
            if (differs != opening_.end()) {
                brokenAt_ = static_cast<std::uint64_t>(differs - opening_.begin());
                return;
            }
            bytes.remove_prefix(taken.size());
        }
        alive_ = events_.read(bytes);
        brokenAt_ = events_.brokenAt();
    }

    void lookForResumption(std::string_view bytes, std::uint64_t at) {
        std::size_t fed = *brokenAt_ + 1 > at ? static_cast<std::size_t>(*brokenAt_ + 1 - at) : 0;
        for (std::size_t index = fed; index < bytes.size(); ++index) {
            const char previous = index == 0 ? previous_ : bytes[index - 1];
            if (!mayResume(at + index, bytes[index], previous)) continue;
            feed(bytes.substr(fed, index - fed));
            fed = index;
            startResumption(at + index, bytes[index]);
        }
        if (fed < bytes.size()) feed(bytes.substr(fed));
    }

    // Where the rest may start once the grammar broke: after the opening text's place, at an
    // event that follows a comma (or the broken byte, which may have been one) or at an array's end.
    bool mayResume(std::uint64_t offset, char c, char previous) const {
        if (offset < kOpeningText.size() || offset <= *brokenAt_) return false;
        if (c == ']') return true;
        return c == '{' && (offset == kOpeningText.size() || offset == *brokenAt_ + 1 || previous == ',');
    }

    void startResumption(std::uint64_t offset, char c) {
        // A scan already between events there reads on as a new one would: it stands for both.
        for (const auto& resumption : resumptions_) {
            if (resumption.readsAsFresh(c)) return;
        }
        if (resumptions_.size() < kMostResumptions) resumptions_.emplace_back(offset);
    }

    void feed(std::string_view bytes) {
        if (bytes.empty()) return;
        std::erase_if(resumptions_, [bytes](EventsScan& resumption) { return !resumption.read(bytes); });
    }

    std::string opening_;
    EventsScan events_{kOpeningText.size()};
    bool alive_ = true;
    std::uint64_t read_ = 0;
    char previous_ = 0;
    std::optional<std::uint64_t> brokenAt_;
    std::vector<EventsScan> resumptions_;
};

}  // namespace

std::optional<Name> parseName(std::string_view name) {
    // Only the number as the SDK writes it: plain decimal digits, no sign, no leading zero but in
    // "0" itself. "07-..." is another file than "7-...", and no reading may act on one for the other.
    const auto digits = std::min(name.find_first_not_of("0123456789"), name.size());
    if (digits == 0 || (digits > 1 && name.front() == '0')) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + digits, number);
    // A number so high that the next one could not be counted is no batch file's.
    if (error != std::errc() || end != name.data() + digits || number > kHighestNumber) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    const std::string_view suffix = kFileSuffix;
    if (rest.substr(0, suffix.size()) != suffix) return std::nullopt;
    rest.remove_prefix(suffix.size());
    if (rest.empty()) return Name{number, Name::Kind::open};
    if (rest.front() == '.' && rest.substr(1) == kFinishedExtension) return Name{number, Name::Kind::finished};
    const std::string base(name.substr(0, name.size() - rest.size()));
    // A temporary of a create (an earlier version's), or of a rewrite of a finished file.
    if (platform::isReplaceTemporary(name, base) ||
        platform::isReplaceTemporary(name, base + "." + std::string(kFinishedExtension))) {
        return Name{number, Name::Kind::temporary};
    }
    return std::nullopt;
}

std::optional<Reading> readFile(const std::filesystem::path& file) {
    // The SDK's own file, never a link. Its bound is in memory, one piece whatever the file's size;
    // how far it is read the grammar decides: an intact read stops at the first byte that breaks
    // it, and where that byte comes before the array's end the read goes on to find where the
    // damage ends.
    platform::RegularFile reader(file, platform::Links::refuse);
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
    return Reading{*size, std::min(scan.wholeLength(), *size), scan.finished(), scan.resumesAt()};
}

std::optional<std::string> mendedContents(const std::filesystem::path& file, const Reading& reading) {
    if (reading.finished || !reading.resumesAt || reading.size > kMostMendedBytes) return std::nullopt;
    const auto read = platform::readRegularFile(file, kMostMendedBytes, platform::Links::refuse);
    // Changed since it was read: what was found no longer holds.
    if (!read.contents || read.contents->size() != reading.size) return std::nullopt;
    const std::string_view bytes = *read.contents;
    const auto resumesAt = static_cast<std::size_t>(*reading.resumesAt);
    // What comes before the damage, the opening text put back when that is what was damaged.
    std::string mended(reading.wholeLength == 0 ? kOpeningText : bytes.substr(0, reading.wholeLength));
    if (reading.wholeLength > kOpeningText.size() && bytes[resumesAt] == '{') mended += ',';
    mended += bytes.substr(resumesAt);
    // Written back only when it reads as the SDK's own finished batch, with an event in it.
    BatchGrammarScan check;
    check.read(mended);
    if (!check.finished() || check.wholeLength() <= kOpeningText.size()) return std::nullopt;
    return mended;
}

bool isRegularFile(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::symlink_status(entry, error).type() == std::filesystem::file_type::regular;
}

}  // namespace qor::batchgrammar
