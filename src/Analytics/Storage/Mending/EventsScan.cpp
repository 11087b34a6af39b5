#include "Analytics/Storage/Mending/EventsScan.h"

#include <algorithm>
#include <array>

#include "Platform/Foundation/CharacterSet.h"

namespace qor::batchgrammar {

namespace {

// The names of an event's first member, its kind, and of the closing text's.
constexpr std::string_view kKindMember = "type";
constexpr std::string_view kClosingMember = "sentAt";
// The longest member name a head that damage closed may be followed by: far beyond every name the
// SDK writes. What follows a break is read this far, with room for the blanks and the ':' after it.
constexpr std::size_t kLongestMemberName = 64;
constexpr std::size_t kLongestLookahead = kLongestMemberName + 16;

// Each kind of event and the members its record's encoder writes (Events.cpp), in that order.
struct EventKind {
    std::string_view kind;
    std::array<std::string_view, 12> members;
    // The member it always writes, beside its kind; empty when all others may be left out.
    std::string_view always;
};
constexpr std::string_view kStamp = "_metadata";
constexpr std::array<EventKind, 5> kEventKinds{{
    {"track",
     {"type", "anonymousId", "messageId", "userId", "timestamp", "context", "integrations", "metrics", "_metadata",
      "event", "properties"},
     "event"},
    {"identify",
     {"type", "anonymousId", "messageId", "userId", "timestamp", "context", "integrations", "metrics", "_metadata",
      "traits"},
     {}},
    {"screen",
     {"type", "anonymousId", "messageId", "userId", "timestamp", "context", "integrations", "metrics", "_metadata",
      "name", "category", "properties"},
     {}},
    {"group",
     {"type", "anonymousId", "messageId", "userId", "timestamp", "context", "integrations", "metrics", "_metadata",
      "groupId", "traits"},
     {}},
    // An alias writes its new id after the metadata.
    {"alias",
     {"type", "anonymousId", "messageId", "timestamp", "context", "integrations", "metrics", "_metadata", "userId",
      "previousId"},
     {}},
}};

// Whether `text`, what follows a whole element where a ',' or ']' was due, reads on as one more
// member of an object (a name and its ':'): then the element's '}' stood where a comma between
// members did. An event's kind is its first member and "sentAt" the closing text's, so a member
// named either begins the next event or the closing text, whose '{' or ']' (and the comma) was lost,
// and a member of an event's that cannot follow the element's last member in the order its kind
// writes them belongs to the event after it, whose head was lost. Nothing while the bytes at hand
// cannot tell. `told`: the bytes of `text` it read to tell, all of them while it cannot.
std::optional<bool> readsOnAsMember(std::string_view text, const EventShape& element, std::size_t& told) {
    const auto blanks = [&text](std::size_t at) {
        return std::min(text.find_first_not_of(" \t\r\n", at), text.size());
    };
    told = text.size();
    std::size_t at = blanks(0);
    if (at == text.size()) return std::nullopt;
    if (text[at] != '"') {
        told = at + 1;
        return false;
    }
    const auto close = text.find('"', at + 1);
    const auto name = text.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1);
    const bool plain =
        std::ranges::all_of(name, [](char c) { return c != '\\' && static_cast<unsigned char>(c) >= 0x20; });
    if (!plain || name.size() > kLongestMemberName) return false;
    if (close == std::string_view::npos) return std::nullopt;
    told = close + 1;
    if (name == kKindMember || name == kClosingMember || !element.mayFollow(name)) return false;
    at = blanks(close + 1);
    if (at == text.size()) {
        told = at;
        return std::nullopt;
    }
    told = at + 1;
    return text[at] == ':';
}

// Reads `text` as the start of what finish() writes after the events' array: nothing once it cannot
// be that, else whether it is all of it. A value's UTF-8 is judged once the value is whole. `told`:
// the bytes of `text` it read to tell, up to the first that cannot be there.
std::optional<bool> readClosingText(std::string_view text, std::size_t& told) {
    const std::size_t size = text.size();
    told = size;
    const auto brokenAt = [&](std::size_t at) {
        told = size - text.size() + at + 1;
        return std::nullopt;
    };
    for (const std::string_view name : {kClosingStart, std::string_view(",\"writeKey\":\"")}) {
        const auto known = std::min(text.size(), name.size());
        const auto differs = std::ranges::mismatch(text.substr(0, known), name.substr(0, known)).in1 - text.begin();
        if (static_cast<std::size_t>(differs) < known) return brokenAt(static_cast<std::size_t>(differs));
        text.remove_prefix(known);
        const auto end = std::min(text.find('"'), text.size());
        const auto plain = std::ranges::find_if(
            text.substr(0, end), [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; });
        if (plain != text.begin() + static_cast<std::ptrdiff_t>(end))
            return brokenAt(static_cast<std::size_t>(plain - text.begin()));
        if (end == text.size()) return false;
        if (!platform::isValidUTF8(text.substr(0, end))) return brokenAt(end);
        text.remove_prefix(end + 1);
    }
    if (text.empty()) return false;
    if (text == "}") return true;
    return brokenAt(text.front() == '}' ? 1 : 0);
}

}  // namespace

bool isClosingText(std::string_view text) {
    std::size_t told = 0;
    return readClosingText(text, told).value_or(false);
}

bool mayBeginAnEvent(std::string_view text) {
    const auto begun = [&text](std::string_view expected) {
        const auto known = std::min(text.size(), expected.size());
        return text.substr(0, known) == expected.substr(0, known);
    };
    if (!begun(kEventOpening)) return false;
    text.remove_prefix(std::min(text.size(), kEventOpening.size()));
    return std::ranges::any_of(kEventKinds, [&](const EventKind& kind) {
        return begun(kind.kind) && (text.size() <= kind.kind.size() || text[kind.kind.size()] == '"');
    });
}

bool EventShape::text(std::string_view text, bool name, bool whole) {
    if (broken_) return false;
    if (!name) {
        // Only the kind's value is asked for: the others may be any text.
        if (!kindDue_) return true;
        kindDue_ = false;
        const auto kind = std::ranges::find(kEventKinds, text, &EventKind::kind);
        broken_ = !whole || kind == kEventKinds.end();
        kind_ = broken_ ? -1 : static_cast<std::int8_t>(kind - kEventKinds.begin());
        return !broken_;
    }
    if (!named_) {
        named_ = true;
        kindDue_ = whole && text == kKindMember;
        broken_ = !kindDue_;
        return !broken_;
    }
    // A kind that is no text left none to follow.
    if (kind_ < 0 || !whole) {
        broken_ = true;
        return false;
    }
    const auto& members = kEventKinds[static_cast<std::size_t>(kind_)].members;
    const auto found = std::find(members.begin() + static_cast<std::ptrdiff_t>(next_), members.end(), text);
    if (found == members.end() || found->empty()) {
        broken_ = true;
        return false;
    }
    next_ = static_cast<std::uint8_t>(found - members.begin() + 1);
    always_ = always_ || text == kEventKinds[static_cast<std::size_t>(kind_)].always;
    stampedWith_ = stampedWith_ || text == "messageId" || text == "timestamp";
    stamped_ = stamped_ || text == kStamp;
    return true;
}

bool EventShape::mayFollow(std::string_view name) const {
    if (kind_ < 0) return true;
    const auto& members = kEventKinds[static_cast<std::size_t>(kind_)].members;
    if (std::find(members.begin() + static_cast<std::ptrdiff_t>(next_), members.end(), name) != members.end())
        return true;
    // A name no event writes may be any object's, this one's too.
    return std::ranges::none_of(kEventKinds,
                                [name](const EventKind& kind) { return std::ranges::count(kind.members, name) != 0; });
}

bool EventShape::isEvent() const {
    if (broken_ || kind_ < 0) return false;
    const auto& kind = kEventKinds[static_cast<std::size_t>(kind_)];
    return (kind.always.empty() || always_) && (!stampedWith_ || stamped_);
}

bool EventsScan::topText(std::string_view text, bool name, bool whole) {
    // Past damage, the first element must be an event from its first member on: what is not one is
    // left at once.
    return shape_.text(text, name, whole) || events_.wholeElements() != 0;
}

bool EventsScan::elementEnds() {
    lastIsEvent_ = shape_.isEvent();
    return lastIsEvent_ || events_.wholeElements() != 0;
}

bool EventsScan::read(std::string_view bytes) {
    if (lookahead_) return lookAhead(bytes);
    if (events_.ended()) return readClosing(bytes);
    const std::uint64_t before = events_.offset();
    if (resumed_) {
        events_.scan(bytes, *this);
    } else {
        events_.scan(bytes);
    }
    taken_ += events_.offset() - before;
    if (!events_.ended()) return true;
    ++taken_;
    bytes.remove_prefix(static_cast<std::size_t>(events_.offset() - before));
    return readPastTheEvents(bytes);
}

bool EventsScan::readPastTheEvents(std::string_view bytes) {
    if (!events_.closedAt()) {
        // What follows an element whose '}' came where a ',' was due tells whether that '}'
        // was the damage; past a ',' the next element's '{' is as likely to have been.
        if (!events_.brokeAfterElement()) return false;
        closedBeforeBreak_ = true;
        if (!resumed_) return false;
        lookahead_.emplace();
        if (events_.brokeAfterComma()) {
            readsOnAsMember_ = false;
            return false;
        }
        return lookAhead(bytes);
    }
    bytes.remove_prefix(1);
    return readClosing(bytes);
}

bool EventsScan::readClosing(std::string_view bytes) {
    const auto before = closing_.size();
    closing_ += bytes.substr(0, kLongestClosing + 1 - before);
    // Broken at the first byte that no closing text holds there: a scan begun at every ']' of a text
    // that only begins like one would otherwise each read its longest.
    std::size_t told = 0;
    closingBroken_ = !readClosingText(closing_, told) || closing_.size() > kLongestClosing;
    // What it read to tell, not the bytes it was handed.
    taken_ += told - before;
    return !closingBroken_;
}

void EventsScan::end() {
    if (events_.atElementEnd()) {
        // The file's end right after an element, or after its comma, follows it as a break would.
        closedBeforeBreak_ = true;
        if (resumed_) lookahead_.emplace();
    }
    if (lookahead_ && !readsOnAsMember_) readsOnAsMember_ = false;
}

bool EventsScan::lookAhead(std::string_view bytes) {
    const auto before = lookahead_->size();
    lookahead_->append(bytes.substr(0, kLongestLookahead - before));
    std::size_t told = 0;
    readsOnAsMember_ = readsOnAsMember(*lookahead_, shape_, told);
    taken_ += told - before;
    if (!readsOnAsMember_ && lookahead_->size() == kLongestLookahead) readsOnAsMember_ = false;
    return !readsOnAsMember_;
}

bool IntactScan::read(std::string_view bytes) {
    if (opening_.size() < kOpeningText.size()) {
        const auto taken = bytes.substr(0, kOpeningText.size() - opening_.size());
        opening_ += taken;
        if (!kOpeningText.starts_with(opening_)) return false;
        bytes.remove_prefix(taken.size());
    }
    return events_.read(bytes);
}

}  // namespace qor::batchgrammar
