#include "Analytics/Storage/EventsScan.h"

#include <algorithm>

#include "Platform/Foundation/CharacterSet.h"

namespace qor::batchgrammar {

namespace {

// The names of an event's first member (kEventOpening), its kind, and of the closing text's.
constexpr std::string_view kKindMember = "type";
constexpr std::string_view kClosingMember = "sentAt";
// The longest member name a head that damage closed may be followed by: far beyond every name the
// SDK writes. What follows a break is read this far, with room for the blanks and the ':' after it.
constexpr std::size_t kLongestMemberName = 64;
constexpr std::size_t kLongestLookahead = kLongestMemberName + 16;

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

bool EventsScan::read(std::string_view bytes) {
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

bool EventsScan::lookAhead(std::string_view bytes) {
    lookahead_->append(bytes.substr(0, kLongestLookahead - lookahead_->size()));
    readsOnAsMember_ = readsOnAsMember(*lookahead_);
    if (!readsOnAsMember_ && lookahead_->size() == kLongestLookahead) readsOnAsMember_ = false;
    return !readsOnAsMember_;
}

bool IntactScan::read(std::string_view bytes) {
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

}  // namespace qor::batchgrammar
