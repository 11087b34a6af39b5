/*
 * Checks, byte by byte and across any number of chunks, the JSON values that follow one another at
 * the top level, and records where the last whole top-level value ended. token_ holds the token
 * being read, expect_ holds the grammar position between tokens, and a bit per nesting level
 * records object or array, so a close can be matched. The first byte that breaks the grammar sets
 * ended_, after which nothing more is read. A top-level ']' also records closedAt_. The watched
 * instantiation also hands top-level strings to a TopWatcher and feeds bytes to riders: nested
 * scanners that read a deeper element with their own watcher and offsets.
 */
#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"

#include <charconv>
#include <system_error>
#include <utility>

namespace qor::platform::coding {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Exactly the four JSON whitespace characters.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An ASCII character that stands for itself in a string: not its end, an escape or a control
// character. Bytes beyond ASCII are read as UTF-8, one by one.
bool isPlainInString(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    // Called only after isHexDigit. OR-ing 0x20 lowercases letters, so 'C' gives 'c' and then 12.
    return (c | 0x20) - 'a' + 10;
}

}  // namespace

// State carries across calls, so a string, number or word may be split between chunks. offset_
// counts bytes from the first call.
template <bool kWatched>
void ElementsPrefixScanner::scanWith(std::string_view text, TopWatcher* watcher) {
    std::size_t at = 0;
    while (at < text.size() && !ended_) {
        if (inPlainText()) {
            // Most of an event is text: a run of plain characters is passed over at once.
            const std::size_t start = at;
            while (at < text.size() && isPlainInString(text[at])) ++at;
            if (kWatched && inToldText()) keepTopText(text.substr(start, at - start));
            offset_ += at - start;
            // Returning with token_ still a string lets the next chunk continue the run.
            if (at == text.size()) return;
        }
        if (!step<kWatched>(text[at], watcher)) {
            // Records whether the failure came right where an element had ended.
            brokeAfterElement_ = atElementEnd();
            ended_ = true;
            if constexpr (kWatched) leaveAll();
            return;
        }
        ++offset_;
        ++at;
    }
}

// Both forms are instantiated here, since the template is defined only in this file.
template void ElementsPrefixScanner::scanWith<false>(std::string_view, TopWatcher*);
template void ElementsPrefixScanner::scanWith<true>(std::string_view, TopWatcher*);

template <bool kWatched>
bool ElementsPrefixScanner::step(char c, TopWatcher* watcher) {
    switch (token_) {
        case Token::none:
            return between<kWatched>(c, watcher);
        case Token::string:
            // The closing quote is not kept: inString ends the text on it.
            if (kWatched && inToldText() && c != '"') {
                // Escapes and bytes beyond ASCII are kept as written; no name a watcher knows holds one.
                keepTopText(std::string_view(&c, 1));
            }
            return inString<kWatched>(c, watcher);
        case Token::escape:
            if (kWatched && inToldText()) keepTopText(std::string_view(&c, 1));
            if (c == 'u') {
                token_ = Token::unicode;
                hexLeft_ = 4;
                escapedUnit_ = 0;
                return true;
            }
            token_ = Token::string;
            return !lowSurrogateDue_ &&
                   (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't');
        case Token::unicode:
            if (!isHexDigit(c)) return false;
            if (kWatched && inToldText()) keepTopText(std::string_view(&c, 1));
            // For example, "00e9" builds 0, 0, 0, 14, then 14 * 16 + 9 = 233.
            escapedUnit_ = escapedUnit_ * 16 + static_cast<std::uint32_t>(hexValue(c));
            if (--hexLeft_ == 0) return unicodeEscapeEnds();
            return true;
        case Token::word:
            // wordAt_ starts at 1 because startValue consumed the first letter. "tru" followed by
            // 'x' fails.
            if (c != word_[wordAt_]) return false;
            if (++wordAt_ == word_.size()) {
                token_ = Token::none;
                // The last letter is this byte, so the value ends one past offset_.
                valueEnds(offset_ + 1);
            }
            return true;
        case Token::number:
            if (inNumber(c)) {
                // A number longer than kLongestNumber fails instead of growing without bound.
                if (numberText_.size() == kLongestNumber) return false;
                numberText_ += c;
                return true;
            }
            // The byte after a number ends it, and is then read as what it is.
            if (!numberMayEnd() || !numberFitsADouble()) return false;
            token_ = Token::none;
            // This byte is not part of the number, so the end is offset_ itself. In "12," the
            // comma at offset 2 gives an end of 2.
            valueEnds(offset_);
            return between<kWatched>(c, watcher);
    }
    return false;
}

template <bool kWatched>
bool ElementsPrefixScanner::between(char c, TopWatcher* watcher) {
    if constexpr (kWatched) {
        // A rider opened at this depth gets the byte before this scanner's own grammar does.
        if (!riders_.empty() && riders_.back().depth == depth()) {
            // The rider reads it first: where it ends there, this one's byte may close the element
            // of the rider before it.
            const Rider rider = riders_.back();
            if (!rider.scanner) {
                // Its first element begins here, a value of this one's too.
                ++ridersWork_;
                rider.watcher->elementBegins();
                const bool read = betweenTokens<kWatched>(c, watcher);
                // The rider stays only when the value just begun opened a container one level
                // down. A scalar or a failed byte drops it.
                if (!read || depth() != rider.depth + 1) leave();
                return read;
            }
            handOn(c);
            if (rider.scanner->ended_) {
                leave();
                return betweenTokens<kWatched>(c, watcher);
            }
            const bool read = betweenTokens<kWatched>(c, watcher);
            // Both read it and stand as deep: inside an element both went into, or between elements.
            if (!read || rider.depth + rider.scanner->depth() != depth()) leave();
            return read;
        }
    }
    return betweenTokens<kWatched>(c, watcher);
}

template <bool kWatched>
bool ElementsPrefixScanner::betweenTokens(char c, TopWatcher* watcher) {
    // Blanks are skipped between any two tokens.
    if (isBlank(c)) return true;
    switch (expect_) {
        case Expect::valueOrClose:
            if (c == ']') return close<kWatched>(false, watcher);
            return startValue<kWatched>(c, watcher);
        case Expect::value:
            return startValue<kWatched>(c, watcher);
        case Expect::keyOrClose:
            if (c == '}') return close<kWatched>(true, watcher);
            [[fallthrough]];
        case Expect::key:
            if (c != '"') return false;
            token_ = Token::string;
            stringIsKey_ = true;
            if (kWatched) beginTopText();
            return true;
        case Expect::colon:
            if (c != ':') return false;
            expect_ = Expect::value;
            return true;
        case Expect::commaOrClose:
            if (c == '}') return close<kWatched>(true, watcher);
            if (c == ']') return close<kWatched>(false, watcher);
            if (c != ',') return false;
            // After a comma a key follows inside an object. Inside an array or at the top level a
            // value follows.
            expect_ = depth_ != 0 && innermostIsObject() ? Expect::key : Expect::value;
            return true;
    }
    return false;
}

bool ElementsPrefixScanner::readsAsFresh(char next) const {
    // True only at the top level with no token open and no failure. '{' qualifies unless a comma
    // is due, and ']' qualifies unless a value is due after a comma.
    if (depth() != 0 || token_ != Token::none || ended_) return false;
    if (next == '{') return expect_ != Expect::commaOrClose;
    return next == ']' && expect_ != Expect::value;
}

template <bool kWatched>
bool ElementsPrefixScanner::startValue(char c, TopWatcher* watcher) {
    if (depth() == 0) {
        // In objects mode every top-level element must start with '{'.
        if (elements_ == Elements::objects && c != '{') return false;
        // The watcher hears of the element before its first byte is read.
        if (kWatched) watcher->elementBegins();
    }
    switch (c) {
        case '{':
        case '[':
            return open<kWatched>(c == '{');
        case '"':
            token_ = Token::string;
            stringIsKey_ = false;
            if (kWatched) beginTopText();
            return true;
        case 't':
            word_ = "true";
            break;
        case 'f':
            word_ = "false";
            break;
        case 'n':
            word_ = "null";
            break;
        case '-':
            token_ = Token::number;
            number_ = NumberPart::sign;
            numberText_.assign(1, c);
            return true;
        default:
            if (!isDigit(c)) return false;
            token_ = Token::number;
            // A leading '0' is its own part, which takes no more digits, so "01" fails at the '1'.
            number_ = c == '0' ? NumberPart::zero : NumberPart::integer;
            numberText_.assign(1, c);
            return true;
    }
    // 't', 'f' and 'n' start a literal word that must be spelled out in full.
    token_ = Token::word;
    wordAt_ = 1;
    return true;
}

template <bool kWatched>
bool ElementsPrefixScanner::inString(char c, TopWatcher* watcher) {
    // Inside a multi-byte sequence the byte must be a continuation in the allowed range.
    if (utf8Left_ != 0) return inUTF8Sequence(static_cast<unsigned char>(c));
    // Only the escaped low half of a pair may follow an escaped high one.
    if (lowSurrogateDue_ && c != '\\') return false;
    if (c == '"') {
        token_ = Token::none;
        // A watcher that rejects the top-level text makes the scan fail.
        if (kWatched && inToldText() && !tellText(watcher)) return false;
        if (stringIsKey_) {
            expect_ = Expect::colon;
        } else {
            valueEnds(offset_ + 1);
        }
        return true;
    }
    if (c == '\\') {
        token_ = Token::escape;
        return true;
    }
    if (isPlainInString(c)) return true;
    return static_cast<unsigned char>(c) >= 0x80 && inUTF8Sequence(static_cast<unsigned char>(c));
}

bool ElementsPrefixScanner::inUTF8Sequence(unsigned char c) {
    if (utf8Left_ != 0) {
        // The first continuation's range is narrowed by the lead byte, and later ones reset to
        // 0x80–0xBF. After E0, a continuation of 0x80 is below 0xA0, so that overlong form fails.
        if (c < utf8Low_ || c > utf8High_) return false;
        --utf8Left_;
        utf8Low_ = 0x80;
        utf8High_ = 0xBF;
        return true;
    }
    // A lead byte: how many continuation bytes follow, and the range of the first one, which
    // rules out overlong forms, surrogates and code points past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        utf8Left_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        utf8Left_ = 2;
        if (c == 0xE0) utf8Low_ = 0xA0;
        if (c == 0xED) utf8High_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        utf8Left_ = 3;
        if (c == 0xF0) utf8Low_ = 0x90;
        if (c == 0xF4) utf8High_ = 0x8F;
    } else {
        // C0, C1, F5–FF and stray continuation bytes cannot start a sequence.
        return false;
    }
    return true;
}

bool ElementsPrefixScanner::unicodeEscapeEnds() {
    token_ = Token::string;
    const bool high = escapedUnit_ >= 0xD800 && escapedUnit_ <= 0xDBFF;
    const bool low = escapedUnit_ >= 0xDC00 && escapedUnit_ <= 0xDFFF;
    if (low != lowSurrogateDue_) return false;
    lowSurrogateDue_ = high;
    return true;
}

bool ElementsPrefixScanner::inNumber(char c) {
    const bool digit = isDigit(c);
    const bool exponentMark = c == 'e' || c == 'E';
    switch (number_) {
        case NumberPart::sign:
            if (!digit) return false;
            number_ = c == '0' ? NumberPart::zero : NumberPart::integer;
            return true;
        case NumberPart::zero:
        case NumberPart::integer:
            // Digits continue an integer but never follow a lone leading zero.
            if (digit && number_ == NumberPart::integer) return true;
            if (c == '.') {
                number_ = NumberPart::dot;
                return true;
            }
            if (!exponentMark) return false;
            number_ = NumberPart::exponentMark;
            return true;
        case NumberPart::dot:
            if (!digit) return false;
            number_ = NumberPart::fraction;
            return true;
        case NumberPart::fraction:
            if (digit) return true;
            if (!exponentMark) return false;
            number_ = NumberPart::exponentMark;
            return true;
        case NumberPart::exponentMark:
            // The exponent sign is optional: "1e5" and "1e+5" both pass.
            if (c == '+' || c == '-') {
                number_ = NumberPart::exponentSign;
                return true;
            }
            [[fallthrough]];
        case NumberPart::exponentSign:
        case NumberPart::exponent:
            if (!digit) return false;
            number_ = NumberPart::exponent;
            return true;
    }
    return false;
}

bool ElementsPrefixScanner::numberMayEnd() const {
    // A number cannot end on a sign, dot, exponent mark or exponent sign, so "-", "1.", "1e" and
    // "1e+" fail.
    return number_ == NumberPart::zero || number_ == NumberPart::integer || number_ == NumberPart::fraction ||
           number_ == NumberPart::exponent;
}

bool ElementsPrefixScanner::numberFitsADouble() const {
    // Its grammar was followed digit by digit; its range is known once it is whole. The encoder
    // writes only numbers a double holds, so 1e999 or 1e-400 is none of its own.
    double value = 0;
    const auto* end = numberText_.data() + numberText_.size();
    const auto [at, error] = std::from_chars(numberText_.data(), end, value);
    // A value past double's range sets result_out_of_range, and at == end demands the whole text
    // be used.
    return error == std::errc() && at == end;
}

template <bool kWatched>
bool ElementsPrefixScanner::close(bool object, TopWatcher* watcher) {
    // At the top the array's own ']' (or a stray '}') ends the elements.
    if (depth() == 0) {
        // Only ']' records closedAt_. A stray '}' just ends the scan.
        if (!object) closedAt_ = offset_;
        return false;
    }
    // A '}' closing an array, or a ']' closing an object, fails.
    if (innermostIsObject() != object) return false;
    if (depth_ == 1) {
        // An event always holds members: an empty one is none the encoder writes.
        if (elements_ == Elements::objects && expect_ == Expect::keyOrClose) return false;
        if (kWatched && elements_ == Elements::objects && !watcher->elementEnds()) return false;
    }
    // Taken before depth_ drops: keyOrClose here means the '{' was followed directly by '}'.
    const bool empty = expect_ == Expect::keyOrClose;
    --depth_;
    // For a top-level element this records its exclusive end. An element whose '}' sits at offset
    // 7 gives wholeLength_ 8.
    valueEnds(offset_ + 1);
    if (kWatched && object && !riders_.empty() && riders_.back().depth == depth()) riderElementEnds(empty);
    return true;
}

template <bool kWatched>
bool ElementsPrefixScanner::open(bool object) {
    ++depth_;
    // Past kLevelsHeld levels, a new word is appended when depth reaches a 64-level block not yet
    // stored. The quotient equals the size exactly in that case.
    if (depth_ >= kLevelsHeld && (depth_ - kLevelsHeld) / 64 == deeperObjects_.size()) deeperObjects_.push_back(0);
    auto& word = objectsWord(depth_);
    const auto bit = std::uint64_t{1} << depth_ % 64;
    // The bit is set for an object and cleared for an array, so innermostIsObject can check it
    // after a later close.
    word = object ? word | bit : word & ~bit;
    expect_ = object ? Expect::keyOrClose : Expect::valueOrClose;
    if constexpr (kWatched) {
        // All riders are dropped when nesting goes more than deepest_ levels below the first
        // rider.
        if (!riders_.empty() && depth_ - riders_.front().depth > deepest_) leaveTooDeep();
    }
    return true;
}

void ElementsPrefixScanner::valueEnds(std::uint64_t end) {
    // Inside a container only the expectation changes. Top-level counts move only at depth 0.
    expect_ = Expect::commaOrClose;
    if (depth() != 0) return;
    // The previous end is kept before it is replaced.
    wholeLengthBeforeLast_ = wholeLength_;
    wholeLength_ = end;
    ++wholeElements_;
}

bool ElementsPrefixScanner::tellText(TopWatcher* watcher) {
    const std::string_view text(topText_, topTextLength_);
    // The main watcher's answer decides whether this scan goes on.
    if (inTopText()) return watcher->topText(text, stringIsKey_, topTextWhole_);
    const Rider& rider = riders_.back();
    ++ridersWork_;
    if (!rider.watcher->topText(text, stringIsKey_, topTextWhole_)) {
        // A rider's refusal stops only the rider: its scanner breaks at this offset shifted into
        // the rider's own count, the rider is dropped, and this scanner continues.
        if (rider.scanner) rider.scanner->breakAt(offset_ - rider.shift);
        leave();
    }
    return true;
}

void ElementsPrefixScanner::handOn(char c) {
    const Rider& rider = riders_.back();
    ++ridersWork_;
    // Subtracting the shift makes the rider's offsets count from where it was attached.
    rider.scanner->offset_ = offset_ - rider.shift;
    rider.scanner->scanWith<true>(std::string_view(&c, 1), rider.watcher);
}

}  // namespace qor::platform::coding
