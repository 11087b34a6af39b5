#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor::platform {

// The text without any of `characters` at either end (a view into `text`).
std::string_view trimmed(std::string_view text, std::string_view characters = " \t\r\n");

// ASCII letters lowered; every other byte (UTF-8 sequences included) left as it is.
std::string lowercasedASCII(std::string_view text);

// Equal when they differ only in the case of ASCII letters (header names, schemes, hosts).
bool equalsIgnoringASCIICase(std::string_view lhs, std::string_view rhs);

// Every occurrence of `target` replaced, left to right; text put in by a replacement is never
// searched again, so a replacement that contains the target cannot loop.
std::string replacingOccurrences(std::string text, std::string_view target, std::string_view replacement);

// The UTF-8 sequence at the start of `text`: the scalar it encodes and its length in bytes (1 to
// 4); nothing when the bytes there are not a well-formed sequence (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, a value past U+10FFFF).
struct UTF8Scalar {
    char32_t value;
    std::size_t length;
};
inline std::optional<UTF8Scalar> decodeUTF8Scalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return UTF8Scalar{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3Fu);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return UTF8Scalar{value, length};
}

// Appends `text` with its control characters escaped: line feed, carriage return and tab as "\n",
// "\r" and "\t", every other byte below 0x20 and DEL as "\u{hex}". Every other byte (UTF-8
// sequences included) is appended as it is, and so are tab when `keepTab`, line feed when
// `keepLineFeed` and DEL unless `escapeDelete`. With `escapeBackslash` a backslash becomes "\\",
// so that no escape in the result can be mistaken for one the text itself spelled out. With
// `escapeBeyondASCII` the characters that steer a terminal or the reading order from outside
// ASCII are escaped too, as "\u{hex}": the C1 controls U+0080-U+009F, the line and paragraph
// separators U+2028 and U+2029 and every format character (Unicode's category Cf: the bidi marks
// and controls, the zero-width characters, the byte order mark, the tags...); and so is every byte
// that is not part of well-formed UTF-8, as "\x{hex}".
// Appends at most `limit` bytes, never part of a character or of an escape, and returns how many
// bytes of `text` went in (all of them unless the limit stopped it).
struct ControlEscaping {
    bool keepTab = false;
    bool keepLineFeed = false;
    bool escapeDelete = true;
    bool escapeBackslash = false;
    bool escapeBeyondASCII = false;
    std::size_t limit = std::string::npos;
};
std::size_t appendEscapingControlCharacters(std::string& out, std::string_view text, ControlEscaping how = {});

}  // namespace qor::platform
