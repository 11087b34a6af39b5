#pragma once

// The scans that read a batch file's events as they come (BatchReading.h says what a read finds):
// the intact read from the opening text, and a read that resumes past damage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Analytics/Storage/Mending/BatchGrammar.h"
#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"
#include "Platform/Foundation/JSONSerialization.h"

namespace qor::batchgrammar {

// What finish() writes after the events' array begins with.
inline constexpr std::string_view kClosingStart = ",\"sentAt\":\"";
// Far above what finish() writes: a longer tail is no closing text.
inline constexpr std::size_t kLongestClosing = 4096;
// The containers an element that rides on another scan may nest, its own included: the JSON this
// system reads nests no deeper than JSONSerialization::maxDepth, and an event stands inside the
// file's object and its array. It bounds the riders a scan carries; a scan that reads alone takes
// any depth, so an event the writer nested deeper is kept wherever it is read alone.
inline constexpr std::size_t kDeepestEvent = platform::JSONSerialization::maxDepth - 2;

// True for what finish() writes after the events' array: `,"sentAt":"<date>","writeKey":"<key>"}`
// (the array's ']' before it), each value a JSON string in UTF-8 that needs no escape.
bool isClosingText(std::string_view text);

// False for what cannot begin an event of the SDK's, as far as `text` tells: kEventOpening and one
// of the kinds it writes, as written (EventShape takes no other first member).
bool mayBeginAnEvent(std::string_view text);

// Tells an event of the SDK's by its top alone, member by member as the scan reads it. Every event
// is a record of one of five kinds, and each kind's encoder writes its members in one order, its
// kind first: `{"type":"<kind>"` and then only members of that kind's record, in that order, with
// those it always writes (a track's "event"). The event calls stamp "_metadata" together with
// "messageId" and "timestamp"; an event handed to Analytics::process carries no stamp, so one with
// either of those and no stamp is the head of a stamped event that damage closed early. An object
// nested in an event (properties, traits, context) is told apart by its members; one that is written
// exactly as an event is, kind and members in order, cannot be, and reads as one. An event without
// its kind, or with a kind of the host's own, cannot be told from such an object either: right
// after damage or right before a break it is taken for part of the damage, and that event alone is
// lost.
class EventShape {
public:
    // An element begins.
    void begin() { *this = EventShape(); }
    // A text at the element's top ended; false once the element can be no event.
    bool text(std::string_view text, bool name, bool whole);
    // Whether the element read so far is an event, were it to end here.
    bool isEvent() const;
    // Whether a member of that name may come next, as far as the element's kind tells: any name no
    // event writes may.
    bool mayFollow(std::string_view name) const;

private:
    // Small: a scan that rides on another holds little else while its first element is read
    // (ResumptionSearch), and objects nested in each other may each begin one.
    // -1 while no kind is read.
    std::int8_t kind_ = -1;
    // The next of the kind's members that may come.
    std::uint8_t next_ = 0;
    bool named_ = false;
    bool kindDue_ = false;
    bool broken_ = false;
    bool always_ = false;
    bool stampedWith_ = false;
    bool stamped_ = false;
};

// The events and the closing text after them, read as they come from where the events start: after
// the opening text, or, past damage, at an event of the SDK's (`resumed`: the first element must be
// an event by EventShape, and the element closed right before the break or the file's end is kept
// only when it is one; the events between read as in an intact file).
class EventsScan final : private platform::coding::ElementsPrefixScanner::TopWatcher {
public:
    // `afterComma`: a ',' stands right before the start.
    EventsScan(std::uint64_t start, bool resumed, bool afterComma = false)
        : start_(start),
          resumed_(resumed),
          afterComma_(afterComma),
          events_(platform::coding::ElementsPrefixScanner::Elements::objects, kDeepestEvent) {}
    // A scan that resumes, whose first element, an event as `first` tells, another scan read for
    // it while it rode on that one (ElementsPrefixScanner::Head): it reads on with rider().
    EventsScan(std::uint64_t start, bool afterComma, const EventShape& first) : EventsScan(start, true, afterComma) {
        shape_ = first;
        lastIsEvent_ = true;
    }

    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes);
    // The file ends here: like a break, it follows the element before it.
    void end();

    std::uint64_t start() const { return start_; }
    bool afterComma() const { return afterComma_; }
    // The whole events taken: the last one left out when it belongs to the damage after it.
    std::uint64_t elements() const { return events_.wholeElements() - (lastIsDamage() ? 1 : 0); }
    // Up to the end of the last whole event taken; the start when none is.
    std::uint64_t wholeEnd() const {
        return start_ + (lastIsDamage() ? events_.wholeLengthBeforeLast() : events_.wholeLength());
    }
    // Up to the end of the element before the last whole one, when the last one was closed right
    // before a break or the file's end and is to be judged as any element past damage is.
    std::optional<std::uint64_t> judgedFrom() const {
        if (!closedBeforeBreak_) return std::nullopt;
        return start_ + events_.wholeLengthBeforeLast();
    }
    // Read past damage, where it may begin again: at an event of the SDK's, whole and taken.
    bool resumes() const { return resumed_ && elements() != 0; }
    bool finished() const { return events_.closedAt() && !closingBroken_ && isClosingText(closing_); }
    std::optional<std::uint64_t> closingAt() const {
        if (!events_.closedAt()) return std::nullopt;
        return start_ + *events_.closedAt();
    }
    // Whether a scan started at the next byte would read on as this one does, while this one
    // resumes: then it stands for both.
    bool standsFor(char next) const {
        return resumed_ && !closedBeforeBreak_ && events_.wholeElements() != 0 && events_.readsAsFresh(next);
    }

    // A scan begun inside this one's element rides on it while it reads the same bytes in the same
    // state (ElementsPrefixScanner tells how): whether one begun at the next byte, a '{', may.
    bool mayCarry() const { return !lookahead_ && events_.mayCarry(); }
    // The scan begun at the next byte, `start`, rides on this one, `head` watching its first element.
    void carry(platform::coding::ElementsPrefixScanner::Head& head, std::uint64_t start) { events_.carry(head, start); }
    // What it reads on with as a rider, once its first element is read for it.
    std::pair<platform::coding::ElementsPrefixScanner*, platform::coding::ElementsPrefixScanner::TopWatcher*> rider() {
        return {&events_, this};
    }
    bool carries() const { return events_.carries(); }
    // The start of the rider that reads the next byte as it would alone, between its elements.
    std::optional<std::uint64_t> riderBetweenElements() const { return events_.riderBetweenElements(); }
    // Adds the starts of the riders that left since the last call to `starts`; the work their
    // riding took, as ElementsPrefixScanner::takeLeft counts it.
    std::uint64_t takeLeft(std::vector<std::uint64_t>& starts) { return events_.takeLeft(starts); }
    // The bytes its reads took, all told: a scan that ends takes no more than it reads.
    std::uint64_t taken() const { return taken_; }
    // Where a rider that left reads on from, alone.
    std::uint64_t readsOnFrom() const { return start_ + events_.offset(); }
    // Takes the bytes from readsOnFrom() on, once it left; false once more bytes can change nothing.
    bool readOnAlone(std::string_view bytes) { return events_.ended() ? readPastTheEvents(bytes) : read(bytes); }

private:
    void elementBegins() override { shape_.begin(); }
    bool topText(std::string_view text, bool name, bool whole) override;
    bool elementEnds() override;

    // Whether the last whole element is what damage left of an event: its '}' came right before the
    // break, and it is no event, or the bytes after it read on as a member.
    bool lastIsDamage() const {
        return resumed_ && closedBeforeBreak_ && (!lastIsEvent_ || readsOnAsMember_.value_or(false));
    }
    // Reads on from the byte that ended the events: the closing text after the array's ']', or
    // what follows a break.
    bool readPastTheEvents(std::string_view bytes);
    bool readClosing(std::string_view bytes);
    // Reads what follows a break right after an element; false once it tells.
    bool lookAhead(std::string_view bytes);

    std::uint64_t start_;
    std::uint64_t taken_ = 0;
    bool resumed_;
    bool afterComma_;
    platform::coding::ElementsPrefixScanner events_;
    EventShape shape_;
    bool lastIsEvent_ = false;
    std::string closing_;
    bool closingBroken_ = false;
    // The last whole element was closed right before a break or the file's end, or right after
    // its comma.
    bool closedBeforeBreak_ = false;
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
    bool read(std::string_view bytes);
    void end() { events_.end(); }

    bool openingWhole() const { return opening_ == kOpeningText; }
    std::uint64_t wholeLength() const { return openingWhole() ? events_.wholeEnd() : 0; }
    // Where a search past damage begins: the end of the last whole element, or of the one before
    // it when that was closed right before the break; 0 when the opening text is not as written.
    std::uint64_t searchFrom() const {
        if (!openingWhole()) return 0;
        return events_.judgedFrom().value_or(events_.wholeEnd());
    }
    bool finished() const { return openingWhole() && events_.finished(); }

private:
    std::string opening_;
    EventsScan events_{kOpeningText.size(), false};
};

}  // namespace qor::batchgrammar
