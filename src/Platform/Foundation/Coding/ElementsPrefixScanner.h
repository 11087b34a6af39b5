#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::platform::coding {

// Finds where the last whole element ends in the text of a JSON array's elements (what follows
// its '['), read as it comes and cut anywhere: inside a string or an escape, a number, a word, a
// nested container, or after a comma. It follows the JSON grammar rather than counting braces, so a
// "}," or a bracket inside a string is text, and an element is whole only once its last character
// is read (a number only once the character after it is). It keeps one bit per open container: the
// text's length and nesting cost no recursion and no copy. The first byte that breaks the grammar
// (the array's own ']' included) ends the scan; nothing after it counts, and where that ']' stands
// is kept, so the owner can read what follows the array by its own rules.
//
// It reads JSON as this system's encoder writes it, and nothing wider: text in valid UTF-8, an
// escaped surrogate only as half of a pair, and numbers that a double holds (a longer number than
// the encoder ever writes, or one past a double's range such as 1e999, breaks the grammar); with
// Elements::objects, every element of the array is an object with members (an event). Given a
// `firstOpening` (text that begins with '{'), the first element must also begin with exactly that
// text, byte for byte: a reader that must tell its own records from nested objects asks for the
// members its writer always puts first where it starts reading; the elements after it read as in
// any array. Given a `stamp`, it tells of each element whether it holds a member of that name at
// its top, which the writer puts in every record of its own.
class ElementsPrefixScanner {
public:
    enum class Elements : std::uint8_t { any, objects };

    explicit ElementsPrefixScanner(Elements elements, std::string_view firstOpening = {}, std::string_view stamp = {})
        : elements_(elements), elementOpening_(firstOpening), openingAt_(firstOpening.size()), stamp_(stamp) {}

    // Reads the next bytes of the text; nothing once the scan has ended.
    void scan(std::string_view text);

    // The length of the text up to the end of the last whole element, every element before it
    // whole and separated from the next by a comma; 0 while no element is whole.
    std::uint64_t wholeLength() const { return wholeLength_; }
    // The same up to the end of the element before the last whole one; 0 when there is none.
    std::uint64_t wholeLengthBeforeLast() const { return wholeLengthBeforeLast_; }
    // How many elements are whole.
    std::uint64_t wholeElements() const { return wholeElements_; }
    // Whether the first whole element, and the last one, held the stamp's member at their top.
    bool firstElementStamped() const { return firstStamped_; }
    bool lastElementStamped() const { return lastStamped_; }
    // True when the byte that ended the scan came right after a whole element, where a ',' or the
    // array's ']' was due, or the next element after its ',': the element's own '}' may have been
    // the damage.
    bool brokeAfterElement() const { return brokeAfterElement_; }
    // True when it broke so after the element's ','.
    bool brokeAfterComma() const { return brokeAfterElement_ && expect_ == Expect::value; }
    // True once a byte broke the grammar: more text changes nothing.
    bool ended() const { return ended_; }
    // The offset of the array's own ']' when the scan ended there, every element before it whole
    // and none missing after a comma; nothing otherwise.
    std::optional<std::uint64_t> closedAt() const { return closedAt_; }
    // The bytes read so far; once the scan has ended, the offset of the byte that ended it.
    std::uint64_t offset() const { return offset_; }
    // True when the next byte, `next`, is read as a scan started afresh there would read it: at
    // the top level between elements, where `next` starts an element or closes the array. From
    // there on both scans read the same.
    bool readsAsFresh(char next) const;

private:
    // What may come next between tokens.
    enum class Expect : std::uint8_t { value, valueOrClose, key, keyOrClose, colon, commaOrClose };
    // The token being read.
    enum class Token : std::uint8_t { none, string, escape, unicode, word, number };
    // Where a number stands: what it has read last.
    enum class NumberPart : std::uint8_t { sign, zero, integer, dot, fraction, exponentMark, exponentSign, exponent };

    bool step(char c);
    bool between(char c);
    bool startValue(char c);
    bool inString(char c);
    bool inUTF8Sequence(unsigned char c);
    bool unicodeEscapeEnds();
    bool inNumber(char c);
    bool numberMayEnd() const;
    bool numberFitsADouble() const;
    // Inside a string, in a run of characters that need no look beyond their own byte.
    bool inPlainText() const {
        return token_ == Token::string && utf8Left_ == 0 && !lowSurrogateDue_ && !inElementOpening();
    }
    bool inElementOpening() const { return openingAt_ < elementOpening_.size(); }
    bool close(bool object);
    void valueEnds(std::uint64_t end);
    // Inside a member name at an element's top, while the stamp is asked for.
    bool inTopKey() const { return !stamp_.empty() && token_ == Token::string && stringIsKey_ && objects_.size() == 1; }
    void keyByte(char c) {
        keyMatches_ = keyMatches_ && keyAt_ < stamp_.size() && stamp_[keyAt_] == c;
        ++keyAt_;
    }

    // Far longer than any number the encoder writes (a double's shortest text, or a decimal's
    // text of at most 38 digits and an exponent within 128 places).
    static constexpr std::size_t kLongestNumber = 256;

    Elements elements_;
    std::string_view elementOpening_;
    std::size_t openingAt_;  // of the element opening's next byte; its size outside one
    std::string_view stamp_;
    std::size_t keyAt_ = 0;  // bytes of the top member name read so far
    bool keyMatches_ = false;
    bool elementStamped_ = false;  // the element being read holds the stamp
    bool firstStamped_ = false;
    bool lastStamped_ = false;
    bool brokeAfterElement_ = false;
    Expect expect_ = Expect::valueOrClose;  // the array may be empty
    Token token_ = Token::none;
    bool stringIsKey_ = false;
    int hexLeft_ = 0;
    std::uint32_t escapedUnit_ = 0;  // the UTF-16 unit of a \u escape, as its hex digits come
    bool lowSurrogateDue_ = false;   // a high surrogate was escaped: its low half must follow
    int utf8Left_ = 0;               // continuation bytes still due in a UTF-8 sequence
    unsigned char utf8Low_ = 0x80;   // the range of the next continuation byte
    unsigned char utf8High_ = 0xBF;
    std::string_view word_;
    std::size_t wordAt_ = 0;
    NumberPart number_ = NumberPart::sign;
    std::string numberText_;
    std::vector<bool> objects_;  // one per open container, innermost last: true for an object
    std::uint64_t offset_ = 0;   // of the byte being read
    std::uint64_t wholeLength_ = 0;
    std::uint64_t wholeLengthBeforeLast_ = 0;
    std::uint64_t wholeElements_ = 0;
    bool ended_ = false;
    std::optional<std::uint64_t> closedAt_;
};

}  // namespace qor::platform::coding
