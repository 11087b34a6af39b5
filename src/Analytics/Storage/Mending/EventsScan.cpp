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
// cannot tell.
std::optional<bool> readsOnAsMember(std::string_view text, const EventShape& element) {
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
    if (name == kKindMember || name == kClosingMember || !element.mayFollow(name)) return false;
    at = blanks(close + 1);
    if (at == text.size()) return std::nullopt;
    return text[at] == ':';
}

}  // namespace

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

bool EventShape::text(std::string_view text, bool name, bool whole) {
    if (broken_) return false;
    if (!name) {
        // Only the kind's value is asked for: the others may be any text.
        if (!kindDue_) return true;
        kindDue_ = false;
        const auto kind = std::ranges::find(kEventKinds, text, &EventKind::kind);
        broken_ = !whole || kind == kEventKinds.end();
        kind_ = broken_ ? -1 : static_cast<int>(kind - kEventKinds.begin());
        return !broken_;
    }
    if (members_++ == 0) {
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
    next_ = static_cast<std::size_t>(found - members.begin()) + 1;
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
    if (!events_.ended()) {
        const std::uint64_t before = events_.offset();
        if (resumed_) {
            events_.scan(bytes, *this);
        } else {
            events_.scan(bytes);
        }
        if (!events_.ended()) return true;
        bytes.remove_prefix(static_cast<std::size_t>(events_.offset() - before));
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
    }
    closing_ += bytes.substr(0, kLongestClosing + 1 - closing_.size());
    const std::size_t begun = std::min(closing_.size(), kClosingStart.size());
    closingBroken_ = closing_.size() > kLongestClosing || closing_.compare(0, begun, kClosingStart, 0, begun) != 0;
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
    lookahead_->append(bytes.substr(0, kLongestLookahead - lookahead_->size()));
    readsOnAsMember_ = readsOnAsMember(*lookahead_, shape_);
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
