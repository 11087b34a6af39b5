#pragma once

// The scans that read a batch file's events as they come (BatchGrammar.h says what a read finds):
// the intact read from the opening text, and a read that resumes past damage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Analytics/Storage/BatchGrammar.h"
#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"

namespace qor::batchgrammar {

// What finish() writes after the events' array begins with.
inline constexpr std::string_view kClosingStart = ",\"sentAt\":\"";
// Far above what finish() writes: a longer tail is no closing text.
inline constexpr std::size_t kLongestClosing = 4096;

// True for what finish() writes after the events' array: `,"sentAt":"<date>","writeKey":"<key>"}`
// (the array's ']' before it), each value a JSON string in UTF-8 that needs no escape.
bool isClosingText(std::string_view text);

// The events and the closing text after them, read as they come from where the events start: after
// the opening text, or, past damage, at an event of the SDK's (`resumed`: its first event must begin
// with its kind and carry the stamp; the events after it read as in an intact file).
class EventsScan {
public:
    EventsScan(std::uint64_t start, bool resumed)
        : start_(start),
          resumed_(resumed),
          events_(platform::coding::ElementsPrefixScanner::Elements::objects,
                  resumed ? kEventOpening : std::string_view(), kEventStamp) {}

    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes);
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
    // Reads what follows a break right after an element; false once it tells.
    bool lookAhead(std::string_view bytes);

    std::uint64_t start_;
    bool resumed_;
    platform::coding::ElementsPrefixScanner events_;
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
    bool read(std::string_view bytes);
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

}  // namespace qor::batchgrammar
