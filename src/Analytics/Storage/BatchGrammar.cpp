// How a batch file is named and read back by its grammar (see BatchGrammar.h).
#include "Analytics/Storage/BatchGrammar.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Foundation/RegularFile.h"

namespace qor::batchgrammar {

namespace {

using platform::coding::ElementsPrefixScanner;

// What finish() writes after the events' array begins with.
constexpr std::string_view kClosingStart = ",\"sentAt\":\"";
// Far above what finish() writes: a longer tail is no closing text.
constexpr std::size_t kLongestClosing = 4096;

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
// after the opening text, or where a stretch of damage may end (where only the SDK's own events,
// `elementOpening`, are taken).
class EventsScan {
public:
    explicit EventsScan(std::uint64_t start, std::string_view elementOpening = {})
        : start_(start), events_(ElementsPrefixScanner::Elements::objects, elementOpening) {}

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
    std::uint64_t start_;
    ElementsPrefixScanner events_;
    std::string closing_;
};

// Reads a batch file's bytes as they come, as untrusted text, by the grammar finish() and
// append() write: the opening text, the events (JSON objects, with the scan that finds where the
// last whole one ends), then the closing text. It stops at the first byte that breaks it.
class IntactScan {
public:
    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes) {
        if (opening_.size() < kOpeningText.size()) {
            const auto taken = bytes.substr(0, kOpeningText.size() - opening_.size());
            const std::size_t before = opening_.size();
            opening_ += taken;
            const auto differs = std::mismatch(opening_.begin() + static_cast<std::ptrdiff_t>(before), opening_.end(),
                                               kOpeningText.begin() + before)
                                     .first;
            if (differs != opening_.end()) {
                openingBrokenAt_ = static_cast<std::uint64_t>(differs - opening_.begin());
                return false;
            }
            bytes.remove_prefix(taken.size());
        }
        return events_.read(bytes);
    }

    std::uint64_t wholeLength() const { return openingWhole() ? kOpeningText.size() + events_.wholeLength() : 0; }
    bool finished() const { return openingWhole() && events_.finished(); }
    // Where a byte broke the grammar before the array's end.
    std::optional<std::uint64_t> brokenAt() const { return openingBrokenAt_ ? openingBrokenAt_ : events_.brokenAt(); }

private:
    bool openingWhole() const { return opening_ == kOpeningText; }

    std::string opening_;
    std::optional<std::uint64_t> openingBrokenAt_;
    EventsScan events_{kOpeningText.size()};
};

// Where the damage ends, when a byte broke the grammar before the array's end: the damage may have
// been done in place (a byte changed by a disk fault, say) and the file's structure may still show
// where it ends. The search reads from the end of the last whole event (the damage may have begun
// anywhere in the event after it, and been noticed only in the next one) to the end of the file,
// with a scan from each place where the rest could start: an event of the SDK's that follows a
// comma (or the byte where the grammar broke, or the one after it, either of which may have been
// that comma), or the array's end. The first from which the rest reads whole is where the damage
// ends. A cut, or damage that leaves no such place, ends nowhere.
class ResumptionSearch {
public:
    ResumptionSearch(std::uint64_t from, std::uint64_t brokenAt) : at_(from), brokenAt_(brokenAt) {}

    // Takes the file's next bytes.
    void read(std::string_view bytes) {
        std::size_t fed = 0;
        for (auto index = bytes.find_first_of("{]"); index != std::string_view::npos;
             index = bytes.find_first_of("{]", index + 1)) {
            const char previous = index == 0 ? previous_ : bytes[index - 1];
            if (!mayResume(at_ + index, bytes[index], previous) || !mayBeginTheRest(bytes.substr(index))) continue;
            feed(bytes.substr(fed, index - fed));
            fed = index;
            startResumption(at_ + index, bytes[index]);
        }
        feed(bytes.substr(fed));
        at_ += bytes.size();
        if (!bytes.empty()) previous_ = bytes.back();
    }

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

    bool mayResume(std::uint64_t offset, char c, char previous) const {
        if (c == ']') return true;
        return offset == kOpeningText.size() || previous == ',' || offset == brokenAt_ || offset == brokenAt_ + 1;
    }

    // False for what cannot begin an event of the SDK's or the array's end, as far as these bytes
    // tell: most places that read like either are an object or an array nested in an event.
    static bool mayBeginTheRest(std::string_view rest) {
        static const std::string kArrayEnd = "]" + std::string(kClosingStart);
        const std::string_view expected = rest.front() == ']' ? std::string_view(kArrayEnd) : kEventOpening;
        const auto known = std::min(rest.size(), expected.size());
        return rest.substr(0, known) == expected.substr(0, known);
    }

    void startResumption(std::uint64_t offset, char c) {
        // A scan already between events there reads on as a new one would: it stands for both.
        for (const auto& resumption : resumptions_) {
            if (resumption.readsAsFresh(c)) return;
        }
        if (resumptions_.size() < kMostResumptions) resumptions_.emplace_back(offset, kEventOpening);
    }

    void feed(std::string_view bytes) {
        if (bytes.empty()) return;
        std::erase_if(resumptions_, [bytes](EventsScan& resumption) { return !resumption.read(bytes); });
    }

    std::uint64_t at_;
    std::uint64_t brokenAt_;
    char previous_ = 0;
    std::vector<EventsScan> resumptions_;
};

// Hands `take` the file's bytes from where it stands, piece by piece, until it is at its end or
// `take` wants no more; false when a read fails.
bool readOn(platform::RegularFile& reader, std::span<char> piece, const std::function<bool(std::string_view)>& take) {
    for (;;) {
        const auto count = reader.read(piece);
        if (!count) return false;
        if (*count == 0 || !take(std::string_view(piece.data(), *count))) return true;
    }
}

// Whether the file ends with the closing text, without which no stretch of damage can end: a cut
// or torn file is never searched.
bool endsWithClosingText(platform::RegularFile& reader, std::uint64_t size) {
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, kLongestClosing + 1);
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    if (!reader.seek(size - tailSize)) return false;
    std::size_t filled = 0;
    while (filled < tail.size()) {
        const auto count = reader.read(std::span(tail).subspan(filled));
        if (!count || *count == 0) return false;
        filled += *count;
    }
    // A closing text holds no '"' in its values, so the last of these begins it.
    const auto begins = tail.rfind("]" + std::string(kClosingStart));
    return begins != std::string::npos && isClosingText(std::string_view(tail).substr(begins + 1));
}

}  // namespace

std::optional<Name> parseName(std::string_view name) {
    // Only the number as the SDK writes it: plain decimal digits, no sign, no leading zero but in
    // "0" itself. "07-..." is another file than "7-...", and no reading may act on one for the other.
    const auto digits = std::min(name.find_first_not_of("0123456789"), name.size());
    if (digits == 0 || (digits > 1 && name.front() == '0')) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + digits, number);
    if (error != std::errc() || end != name.data() + digits) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    const std::string_view suffix = kFileSuffix;
    if (rest.substr(0, suffix.size()) != suffix) return std::nullopt;
    rest.remove_prefix(suffix.size());
    if (rest.empty()) return Name{number, Name::Kind::open};
    if (rest.front() == '.' && rest.substr(1) == kFinishedExtension) return Name{number, Name::Kind::finished};
    const std::string base(name.substr(0, name.size() - rest.size()));
    const std::string finished = base + "." + std::string(kFinishedExtension);
    if (platform::isReplaceTemporary(name, finished + std::string(kMendingExtension)))
        return Name{number, Name::Kind::mending};
    if (platform::isReplaceTemporary(name, base) || platform::isReplaceTemporary(name, finished))
        return Name{number, Name::Kind::earlierTemporary};
    return std::nullopt;
}

std::optional<Reading> readFile(const std::filesystem::path& file) {
    // The SDK's own file, never a link. Its bound is in memory, one piece whatever the file's size;
    // how far it is read the grammar decides: an intact read stops at the first byte that breaks
    // it, and where that byte comes before the array's end the search for where the damage ends
    // reads on from the last whole event.
    platform::RegularFile reader(file, platform::Links::refuse);
    if (!reader.isOpen()) return std::nullopt;
    std::vector<char> piece(64 * 1024);
    IntactScan scan;
    if (!readOn(reader, piece, [&scan](std::string_view bytes) { return scan.read(bytes); })) return std::nullopt;
    const auto size = reader.size();
    if (!size) return std::nullopt;
    Reading reading{*size, std::min(scan.wholeLength(), *size), scan.finished(), std::nullopt};
    const auto brokenAt = scan.brokenAt();
    if (!brokenAt || !endsWithClosingText(reader, *size)) return reading;
    const std::uint64_t from = std::max<std::uint64_t>(reading.wholeLength, kOpeningText.size());
    ResumptionSearch search(from, *brokenAt);
    const auto searched = [&search](std::string_view bytes) {
        search.read(bytes);
        return true;
    };
    if (!reader.seek(from) || !readOn(reader, piece, searched)) return std::nullopt;
    reading.resumesAt = search.resumesAt();
    return reading;
}

bool isRegularFile(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::symlink_status(entry, error).type() == std::filesystem::file_type::regular;
}

}  // namespace qor::batchgrammar
