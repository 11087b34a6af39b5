#include "Platform/Support/ASCIIText.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace qor::platform {
namespace {

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::string lowercasedASCII(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lowered);
    return result;
}

bool equalsIgnoringASCIICase(std::string_view lhs, std::string_view rhs) {
    return lhs.size() == rhs.size() &&
           std::equal(lhs.begin(), lhs.end(), rhs.begin(), [](char a, char b) { return lowered(a) == lowered(b); });
}

std::string replacingOccurrences(std::string text, std::string_view target, std::string_view replacement) {
    if (target.empty()) return text;
    for (auto at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size())) {
        text.replace(at, target.size(), replacement);
    }
    return text;
}

namespace {

struct ScalarRange {
    char32_t first;
    char32_t last;
};

// Unicode's format characters (general category Cf, as of Unicode 15.1): invisible, and many of
// them set or override the reading order (the bidi marks, embeddings, overrides and isolates),
// join or split what is shown, or hide the text that follows (the tags). In ascending order.
constexpr ScalarRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isFormatCharacter(char32_t scalar) {
    const auto after = std::upper_bound(std::begin(kFormatCharacters), std::end(kFormatCharacters), scalar,
                                        [](char32_t value, const ScalarRange& range) { return value < range.first; });
    return after != std::begin(kFormatCharacters) && scalar <= std::prev(after)->last;
}

// Characters beyond ASCII that move the cursor, start a terminal command, reorder what is shown or
// are not shown at all: the C1 controls, the line and paragraph separators, the format characters.
bool steersTheDisplay(char32_t scalar) {
    return (scalar >= 0x80 && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029 || isFormatCharacter(scalar);
}

struct Escaped {
    std::string_view text;
    std::size_t length;  // of the input it stands for
};

// "\u{hex}" or "\x{hex}", written into `buffer`.
std::string_view hexEscape(char (&buffer)[16], char kind, unsigned value) {
    const int written = std::snprintf(buffer, sizeof buffer, "\\%c{%x}", kind, value);
    return {buffer, static_cast<std::size_t>(written)};
}

// What the character at the start of `text` becomes.
Escaped escapedCharacter(std::string_view text, const ControlEscaping& how, char (&buffer)[16]) {
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && how.escapeBeyondASCII) {
        const auto scalar = decodeUTF8Scalar(text);
        if (!scalar) return {hexEscape(buffer, 'x', byte), 1};
        if (steersTheDisplay(scalar->value)) {
            return {hexEscape(buffer, 'u', static_cast<unsigned>(scalar->value)), scalar->length};
        }
        return {text.substr(0, scalar->length), scalar->length};
    }
    if (c == '\n') return {how.keepLineFeed ? "\n" : "\\n", 1};
    if (c == '\r') return {"\\r", 1};
    if (c == '\t') return {how.keepTab ? "\t" : "\\t", 1};
    if (c == '\\' && how.escapeBackslash) return {"\\\\", 1};
    if (byte < 0x20 || (byte == 0x7f && how.escapeDelete)) return {hexEscape(buffer, 'u', byte), 1};
    return {text.substr(0, 1), 1};
}

}  // namespace

std::size_t appendEscapingControlCharacters(std::string& out, std::string_view text, ControlEscaping how) {
    const std::size_t start = out.size();
    std::size_t read = 0;
    char buffer[16];
    while (read < text.size()) {
        const auto escaped = escapedCharacter(text.substr(read), how, buffer);
        if (escaped.text.size() > how.limit - (out.size() - start)) break;
        out += escaped.text;
        read += escaped.length;
    }
    return read;
}

}  // namespace qor::platform
