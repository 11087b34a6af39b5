#pragma once

#include <cstdint>
#include <optional>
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
class ElementsPrefixScanner {
public:
    // Reads the next bytes of the text; nothing once the scan has ended.
    void scan(std::string_view text);

    // The length of the text up to the end of the last whole element, every element before it
    // whole and separated from the next by a comma; 0 while no element is whole.
    std::uint64_t wholeLength() const { return wholeLength_; }
    // True once a byte broke the grammar: more text changes nothing.
    bool ended() const { return ended_; }
    // The offset of the array's own ']' when the scan ended there, every element before it whole
    // and none missing after a comma; nothing otherwise.
    std::optional<std::uint64_t> closedAt() const { return closedAt_; }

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
    bool inNumber(char c);
    bool numberMayEnd() const;
    bool close(bool object);
    void valueEnds(std::uint64_t end);

    Expect expect_ = Expect::valueOrClose;  // the array may be empty
    Token token_ = Token::none;
    bool stringIsKey_ = false;
    int hexLeft_ = 0;
    std::string_view word_;
    std::size_t wordAt_ = 0;
    NumberPart number_ = NumberPart::sign;
    std::vector<bool> objects_;  // one per open container, innermost last: true for an object
    std::uint64_t offset_ = 0;   // of the byte being read
    std::uint64_t wholeLength_ = 0;
    bool ended_ = false;
    std::optional<std::uint64_t> closedAt_;
};

}  // namespace qor::platform::coding
