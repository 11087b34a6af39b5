// How a batch file is named and read back by its grammar (see BatchGrammar.h).
#include "Analytics/Storage/BatchGrammar.h"

#include <algorithm>
#include <cerrno>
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
#include "Platform/Support/FaultPoint.h"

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

// The names of an event's first member (kEventOpening), its kind, and of the closing text's.
constexpr std::string_view kKindMember = "type";
constexpr std::string_view kClosingMember = "sentAt";
// The longest member name a head that damage closed may be followed by: far beyond every name the
// SDK writes.
constexpr std::size_t kLongestMemberName = 64;

// Whether `text`, what follows a whole element where a ',' or ']' was due, reads on as one more
// member of an object (a name and its ':'): then the element's '}' stood where a comma between
// members did. An event's kind is its first member and "sentAt" the closing text's, so a member
// named either begins the next event or the closing text, whose '{' or ']' (and the comma) was lost.
// Nothing while the bytes at hand cannot tell.
std::optional<bool> readsOnAsMember(std::string_view text) {
    const auto blanks = [&text](std::size_t at) {
        return std::min(text.find_first_not_of(" \t\r\n", at), text.size());
    };
    std::size_t at = blanks(0);
    if (at == text.size()) return std::nullopt;
    if (text[at] != '"') return false;
    const auto close = text.find('"', at + 1);
    const auto name = text.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1);
    const bool plain =
        std::ranges::all_of(name, [](char c) { return c != '\\' && static_cast<unsigned char>(c) >= 0x20; });
    if (!plain || name.size() > kLongestMemberName) return false;
    if (close == std::string_view::npos) return std::nullopt;
    if (name == kKindMember || name == kClosingMember) return false;
    at = blanks(close + 1);
    if (at == text.size()) return std::nullopt;
    return text[at] == ':';
}

// The events and the closing text after them, read as they come from where the events start: after
// the opening text, or, past damage, at an event of the SDK's (`resumed`: its first event must begin
// with its kind and carry the stamp; the events after it read as in an intact file).
class EventsScan {
public:
    EventsScan(std::uint64_t start, bool resumed)
        : start_(start),
          resumed_(resumed),
          events_(ElementsPrefixScanner::Elements::objects, resumed ? kEventOpening : std::string_view(), kEventStamp) {
    }

    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes) {
        if (lookahead_) return lookAhead(bytes);
        if (!events_.ended()) {
            const std::uint64_t before = events_.offset();
            events_.scan(bytes);
            if (!events_.ended()) return true;
            bytes.remove_prefix(static_cast<std::size_t>(events_.offset() - before));
            if (!events_.closedAt()) {
                // What follows an element whose '}' came where a ',' was due tells whether that '}'
                // was the damage; past a ',' the next element's '{' is as likely to have been.
                if (!events_.brokeAfterElement()) return false;
                if (events_.brokeAfterComma()) {
                    readsOnAsMember_ = false;
                    lookahead_.emplace();
                    return false;
                }
                lookahead_.emplace();
                return lookAhead(bytes);
            }
            bytes.remove_prefix(1);
        }
        closing_ += bytes.substr(0, kLongestClosing + 1 - closing_.size());
        const std::size_t begun = std::min(closing_.size(), kClosingStart.size());
        closingBroken_ = closing_.size() > kLongestClosing || closing_.compare(0, begun, kClosingStart, 0, begun) != 0;
        return !closingBroken_;
    }
    // The file ends here.
    void end() {
        if (lookahead_ && !readsOnAsMember_) readsOnAsMember_ = false;
    }

    std::uint64_t start() const { return start_; }
    // The whole events taken: the last one left out when it belongs to the damage after it.
    std::uint64_t elements() const { return events_.wholeElements() - (lastIsDamage() ? 1 : 0); }
    // Up to the end of the last whole event taken; the start when none is.
    std::uint64_t wholeEnd() const {
        return start_ + (lastIsDamage() ? events_.wholeLengthBeforeLast() : events_.wholeLength());
    }
    // Read past damage, where it may begin again: at an event of the SDK's, whole and taken.
    bool resumes() const { return resumed_ && elements() != 0 && events_.firstElementStamped(); }
    bool finished() const { return events_.closedAt() && !closingBroken_ && isClosingText(closing_); }
    std::optional<std::uint64_t> closingAt() const {
        if (!events_.closedAt()) return std::nullopt;
        return start_ + *events_.closedAt();
    }
    // Where a byte broke the grammar: in the events, or a ']' that no closing text follows, which is
    // damage like any other byte. Nothing while the file's end may still be all that is wrong.
    std::optional<std::uint64_t> brokenAt() const {
        if (!events_.ended()) return std::nullopt;
        if (events_.closedAt()) return closingBroken_ ? closingAt() : std::nullopt;
        return start_ + events_.offset();
    }
    // Whether a scan started at the next byte would read on as this one does, and this one may
    // resume: then it stands for both. One whose first element is no event of the SDK's (an object
    // nested in one, which damage left between elements) stands for none.
    bool standsFor(char next) const {
        return !lookahead_ && events_.wholeElements() != 0 && events_.firstElementStamped() &&
               events_.readsAsFresh(next);
    }

private:
    // Whether the last whole element is what damage left of an event: its '}' came right before the
    // break, and it lacks the stamp every event carries, or the bytes after it read on as a member.
    bool lastIsDamage() const {
        return lookahead_ && (!events_.lastElementStamped() || readsOnAsMember_.value_or(false));
    }
    bool lookAhead(std::string_view bytes) {
        lookahead_->append(
            bytes.substr(0, kLongestMemberName + 16 - std::min(lookahead_->size(), kLongestMemberName + 16)));
        readsOnAsMember_ = readsOnAsMember(*lookahead_);
        if (!readsOnAsMember_ && lookahead_->size() >= kLongestMemberName + 16) readsOnAsMember_ = false;
        return !readsOnAsMember_;
    }

    std::uint64_t start_;
    bool resumed_;
    ElementsPrefixScanner events_;
    std::string closing_;
    bool closingBroken_ = false;
    // What follows a break right after an element, while it is read, and what it told.
    std::optional<std::string> lookahead_;
    std::optional<bool> readsOnAsMember_;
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
    void end() { events_.end(); }

    bool openingWhole() const { return opening_ == kOpeningText; }
    std::uint64_t elements() const { return openingWhole() ? events_.elements() : 0; }
    std::uint64_t wholeLength() const { return openingWhole() ? events_.wholeEnd() : 0; }
    bool finished() const { return openingWhole() && events_.finished(); }
    // Where a byte broke the grammar; nothing when it only ran out at the file's end.
    std::optional<std::uint64_t> brokenAt() const { return openingBrokenAt_ ? openingBrokenAt_ : events_.brokenAt(); }

private:
    std::string opening_;
    std::optional<std::uint64_t> openingBrokenAt_;
    EventsScan events_{kOpeningText.size(), false};
};

// What a search past a damaged place found: the run of whole events where the file reads on, or
// only the array's end and the closing text.
struct Resumption {
    std::uint64_t start = 0;
    std::uint64_t wholeEnd = 0;
    std::uint64_t elements = 0;
    bool finished = false;
    std::optional<std::uint64_t> closingAt;
    // Where it broke in turn: the next damaged place. Nothing when it ran to the file's end.
    std::optional<std::uint64_t> brokenAt;
};

// Where the damage that broke a read ends. The search reads from the end of the last whole event
// taken (the damage may have begun anywhere in the event after it, and been noticed only later),
// with a scan from each place where the rest could start: an event of the SDK's, wherever it stands
// (damage may have taken the comma before it, or the opening text), or the array's end with the
// closing text. The first place from which at least one whole event of the SDK's reads is where it
// ends; the scan from there reads on until the grammar breaks again (the next damaged place, where
// the next search starts) or the file ends. Only when no event reads whole past the damage does the
// array's end count.
class ResumptionSearch {
public:
    // Takes the file's next bytes; false once the answer is known.
    bool read(std::string_view bytes, std::uint64_t at) {
        std::size_t fed = 0;
        for (auto index = bytes.find_first_of("{]"); index != std::string_view::npos && !answer_;
             index = bytes.find_first_of("{]", index + 1)) {
            if (!mayBeginTheRest(bytes.substr(index))) continue;
            feed(bytes.substr(fed, index - fed));
            fed = index;
            startScan(at + index, bytes[index]);
        }
        feed(bytes.substr(fed));
        return !decided();
    }
    // The file ends here.
    void end() {
        for (auto& scan : scans_) {
            scan.end();
            settle(scan);
        }
        scans_.clear();
    }

    std::optional<Resumption> found() const { return answer_ ? answer_ : closingOnly_; }

private:
    // Scans from more places at once than this cost more than they can find: a real event holds
    // few places that read like the start of one.
    static constexpr std::size_t kMostScans = 16;

    // False for what cannot begin an event of the SDK's or the array's end, as far as these bytes
    // tell: most places that read like either are an object or an array nested in an event.
    static bool mayBeginTheRest(std::string_view rest) {
        static const std::string kArrayEnd = "]" + std::string(kClosingStart);
        const std::string_view expected = rest.front() == ']' ? std::string_view(kArrayEnd) : kEventOpening;
        const auto known = std::min(rest.size(), expected.size());
        return rest.substr(0, known) == expected.substr(0, known);
    }

    void startScan(std::uint64_t offset, char c) {
        for (const auto& scan : scans_) {
            if (scan.standsFor(c)) return;
        }
        if (scans_.size() < kMostScans) scans_.emplace_back(offset, true);
    }

    void feed(std::string_view bytes) {
        if (bytes.empty()) return;
        std::erase_if(scans_, [this, bytes](EventsScan& scan) {
            if (scan.read(bytes)) return false;
            settle(scan);
            return true;
        });
    }

    // A scan that has read all it can: the earliest that resumes is the answer.
    void settle(const EventsScan& scan) {
        if (scan.resumes()) {
            if (!answer_ || scan.start() < answer_->start) {
                answer_ = Resumption{scan.start(),    scan.wholeEnd(),  scan.elements(),
                                     scan.finished(), scan.closingAt(), scan.brokenAt()};
            }
        } else if (scan.finished() && scan.elements() == 0 && !closingOnly_) {
            closingOnly_ = Resumption{scan.start(), scan.start(), 0, true, scan.closingAt(), std::nullopt};
        }
    }

    // Known once a scan resumed and none that started before it may still.
    bool decided() const {
        return answer_ &&
               std::ranges::none_of(scans_, [this](const EventsScan& scan) { return scan.start() < answer_->start; });
    }

    std::vector<EventsScan> scans_;
    std::optional<Resumption> answer_;
    std::optional<Resumption> closingOnly_;
};

// The failure of `call`, told when asked.
void fail(ReadFailure* failure, std::string_view call, int error) {
    if (failure) *failure = ReadFailure{std::string(call), error};
}

// Reads on from where the file stands, one piece at a time, handing each to `take` until it wants
// no more or the file ends; false (the failure told) when a read fails.
bool readOn(platform::RegularFile& reader, std::span<char> piece, const std::function<bool(std::string_view)>& take,
            ReadFailure* failure) {
    for (;;) {
        // A test can fail the read here.
        if (platform::faultPoint("BatchGrammar.read")) {
            fail(failure, "read", EIO);
            return false;
        }
        const auto count = reader.read(piece);
        if (!count) {
            fail(failure, "read", errno);
            return false;
        }
        if (*count == 0 || !take(std::string_view(piece.data(), *count))) return true;
    }
}

// Reads on from `offset`; false (the failure told) when the file cannot be positioned there.
bool seek(platform::RegularFile& reader, std::uint64_t offset, ReadFailure* failure) {
    if (reader.seek(offset)) return true;
    fail(failure, "seek", errno);
    return false;
}

// Searches past each damaged place in turn, from `from` where a byte broke the grammar, and adds
// every run of whole events found beyond to `reading`; false when a read fails.
bool searchPastDamage(platform::RegularFile& reader, std::span<char> piece, std::uint64_t from, Reading& reading,
                      ReadFailure* failure) {
    for (int searches = 0;; ++searches) {
        if (searches == kMostSearches) {
            reading.unsearchedFrom = from;
            return true;
        }
        ResumptionSearch search;
        std::uint64_t at = from;
        const auto searched = [&search, &at](std::string_view bytes) {
            const bool more = search.read(bytes, at);
            at += bytes.size();
            return more;
        };
        if (!seek(reader, from, failure) || !readOn(reader, piece, searched, failure)) return false;
        search.end();
        const auto found = search.found();
        if (!found) return true;
        if (found->elements != 0) reading.kept.push_back({found->start, found->wholeEnd});
        if (found->finished) {
            reading.closingAt = found->closingAt;
            return true;
        }
        // A run that reached the file's end leaves nothing after it.
        if (!found->brokenAt) return true;
        from = found->wholeEnd;
    }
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

std::optional<Reading> readFile(const std::filesystem::path& file, Search search, ReadFailure* failure) {
    // The SDK's own file, never a link. Its bound is in memory, one piece whatever the file's size;
    // how far it is read the grammar decides: an intact read stops at the first byte that breaks
    // it, and a search past damage reads on from the last whole event, once per damaged place.
    platform::RegularFile reader(file, platform::Links::refuse);
    // A test can fail the open here.
    if (platform::faultPoint("BatchGrammar.open")) {
        fail(failure, "open", EMFILE);
        return std::nullopt;
    }
    if (!reader.isOpen()) {
        fail(failure, "open", reader.openError());
        return std::nullopt;
    }
    std::vector<char> piece(64 * 1024);
    IntactScan scan;
    if (!readOn(
            reader, piece, [&scan](std::string_view bytes) { return scan.read(bytes); }, failure))
        return std::nullopt;
    scan.end();
    const auto size = reader.size();
    if (!size) {
        fail(failure, "fstat", errno);
        return std::nullopt;
    }
    Reading reading{*size, std::min(scan.wholeLength(), *size), scan.finished(), {}, {}, {}};
    if (reading.finished || search == Search::none) return reading;
    if (scan.elements() != 0) reading.kept.push_back({kOpeningText.size(), reading.wholeLength});
    // A finished file that runs out before its closing text is torn, or damage made the events
    // after one part of it (a bracket lost): either way the search past its last whole event finds
    // what is whole there. Where the opening text is not as written, its first event is looked for
    // as any event past damage is.
    const std::uint64_t from = scan.openingWhole() ? reading.wholeLength : 0;
    if (!searchPastDamage(reader, piece, from, reading, failure)) return std::nullopt;
    return reading;
}

std::vector<Stretch> droppedStretches(const Reading& reading) {
    std::vector<Stretch> dropped;
    // The opening text is written again in the copy: only what stands in its place when it is not
    // as written is dropped.
    std::uint64_t from = reading.wholeLength == 0 ? 0 : kOpeningText.size();
    const auto drop = [&dropped](std::uint64_t begin, std::uint64_t end) {
        if (begin < end) dropped.push_back({begin, end});
    };
    for (const auto& stretch : reading.kept) {
        drop(from, stretch.begin);
        from = stretch.end;
    }
    drop(from, reading.closingAt.value_or(reading.size));
    return dropped;
}

bool isRegularFile(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::symlink_status(entry, error).type() == std::filesystem::file_type::regular;
}

}  // namespace qor::batchgrammar
