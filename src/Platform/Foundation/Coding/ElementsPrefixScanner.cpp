#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"

namespace qor::platform::coding {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character that stands for itself in a string: not its end, an escape or a control character.
bool isPlainInString(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

}  // namespace

void ElementsPrefixScanner::scan(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && !ended_) {
        if (token_ == Token::string) {
            // Most of an event is text: a run of plain characters is passed over at once.
            const std::size_t start = at;
            while (at < text.size() && isPlainInString(text[at])) ++at;
            offset_ += at - start;
            if (at == text.size()) return;
        }
        if (!step(text[at])) {
            ended_ = true;
            return;
        }
        ++offset_;
        ++at;
    }
}

bool ElementsPrefixScanner::step(char c) {
    switch (token_) {
        case Token::none:
            return between(c);
        case Token::string:
            return inString(c);
        case Token::escape:
            if (c == 'u') {
                token_ = Token::unicode;
                hexLeft_ = 4;
                return true;
            }
            token_ = Token::string;
            return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
        case Token::unicode:
            if (!isHexDigit(c)) return false;
            if (--hexLeft_ == 0) token_ = Token::string;
            return true;
        case Token::word:
            if (c != word_[wordAt_]) return false;
            if (++wordAt_ == word_.size()) {
                token_ = Token::none;
                valueEnds(offset_ + 1);
            }
            return true;
        case Token::number:
            if (inNumber(c)) return true;
            // The byte after a number ends it, and is then read as what it is.
            if (!numberMayEnd()) return false;
            token_ = Token::none;
            valueEnds(offset_);
            return between(c);
    }
    return false;
}

bool ElementsPrefixScanner::between(char c) {
    if (isBlank(c)) return true;
    switch (expect_) {
        case Expect::valueOrClose:
            if (c == ']') return close(false);
            return startValue(c);
        case Expect::value:
            return startValue(c);
        case Expect::keyOrClose:
            if (c == '}') return close(true);
            [[fallthrough]];
        case Expect::key:
            if (c != '"') return false;
            token_ = Token::string;
            stringIsKey_ = true;
            return true;
        case Expect::colon:
            if (c != ':') return false;
            expect_ = Expect::value;
            return true;
        case Expect::commaOrClose:
            if (c == '}') return close(true);
            if (c == ']') return close(false);
            if (c != ',') return false;
            expect_ = !objects_.empty() && objects_.back() ? Expect::key : Expect::value;
            return true;
    }
    return false;
}

bool ElementsPrefixScanner::startValue(char c) {
    switch (c) {
        case '{':
            objects_.push_back(true);
            expect_ = Expect::keyOrClose;
            return true;
        case '[':
            objects_.push_back(false);
            expect_ = Expect::valueOrClose;
            return true;
        case '"':
            token_ = Token::string;
            stringIsKey_ = false;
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
            return true;
        default:
            if (!isDigit(c)) return false;
            token_ = Token::number;
            number_ = c == '0' ? NumberPart::zero : NumberPart::integer;
            return true;
    }
    token_ = Token::word;
    wordAt_ = 1;
    return true;
}

bool ElementsPrefixScanner::inString(char c) {
    if (c == '"') {
        token_ = Token::none;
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
    return isPlainInString(c);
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
    return number_ == NumberPart::zero || number_ == NumberPart::integer || number_ == NumberPart::fraction ||
           number_ == NumberPart::exponent;
}

bool ElementsPrefixScanner::close(bool object) {
    // At the top the array's own ']' (or a stray '}') ends the elements.
    if (objects_.empty()) {
        if (!object) closedAt_ = offset_;
        return false;
    }
    if (objects_.back() != object) return false;
    objects_.pop_back();
    valueEnds(offset_ + 1);
    return true;
}

void ElementsPrefixScanner::valueEnds(std::uint64_t end) {
    expect_ = Expect::commaOrClose;
    if (objects_.empty()) wholeLength_ = end;
}

}  // namespace qor::platform::coding
