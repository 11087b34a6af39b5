/*
 * Keeps sets of ASCII characters as 128-bit masks and uses them to percent-encode and decode text.
 * A byte at or above 128 is never a member of any set, so encoding always escapes non-ASCII bytes.
 * The URL component sets are function statics, built once and shared by reference. Encoding
 * refuses input that is not valid UTF-8, and decoding refuses malformed escapes and decoded bytes
 * that are not valid UTF-8.
 */
#include "Platform/Foundation/CharacterSet.h"

#include <cstring>

#include "Platform/Support/ASCIIText.h"

namespace qor::platform {

namespace {

constexpr std::string_view kAlphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUnreserved = "-._~";
constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";

// Removal runs after every part is added, so `without` wins over a part that lists the same
// character.
CharacterSet makeSet(std::initializer_list<std::string_view> parts, std::string_view without = {}) {
    CharacterSet set;
    for (auto part : parts) set.insert(part);
    set.remove(without);
    return set;
}

// -1 marks a character that is not a hex digit, which the decoder treats as a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

CharacterSet CharacterSet::fromCharacters(std::string_view characters) {
    CharacterSet set;
    set.insert(characters);
    return set;
}

const CharacterSet& CharacterSet::urlQueryAllowed() {
    static const CharacterSet set = makeSet({kAlphanumerics, kUnreserved, kSubDelimiters, ":@/?"});
    return set;
}

// The same object as urlQueryAllowed, not a copy.
const CharacterSet& CharacterSet::urlFragmentAllowed() { return urlQueryAllowed(); }

const CharacterSet& CharacterSet::urlHostAllowed() {
    static const CharacterSet set = makeSet({kAlphanumerics, kUnreserved, kSubDelimiters, ":[]"});
    return set;
}

const CharacterSet& CharacterSet::urlPathAllowed() {
    // ";" stays escaped in paths: old servers read it as a parameter separator.
    static const CharacterSet set = makeSet({kAlphanumerics, kUnreserved, kSubDelimiters, ":@/"}, ";");
    return set;
}

const CharacterSet& CharacterSet::urlUserAllowed() {
    static const CharacterSet set = makeSet({kAlphanumerics, kUnreserved, kSubDelimiters});
    return set;
}

// The same object as urlUserAllowed.
const CharacterSet& CharacterSet::urlPasswordAllowed() { return urlUserAllowed(); }

const CharacterSet& CharacterSet::alphanumerics() {
    static const CharacterSet set = makeSet({kAlphanumerics});
    return set;
}

bool CharacterSet::contains(char character) const {
    // The cast keeps a negative char from becoming an out-of-range index.
    auto code = static_cast<unsigned char>(character);
    return code < 128 && members_.test(code);
}

void CharacterSet::insert(std::string_view characters) {
    for (char c : characters) {
        auto code = static_cast<unsigned char>(c);
        // Non-ASCII bytes are skipped silently rather than rejected.
        if (code < 128) members_.set(code);
    }
}

void CharacterSet::remove(std::string_view characters) {
    for (char c : characters) {
        auto code = static_cast<unsigned char>(c);
        if (code < 128) members_.reset(code);
    }
}

CharacterSet CharacterSet::inserting(std::string_view characters) const {
    CharacterSet copy = *this;
    copy.insert(characters);
    return copy;
}

CharacterSet CharacterSet::removing(std::string_view characters) const {
    CharacterSet copy = *this;
    copy.remove(characters);
    return copy;
}

CharacterSet CharacterSet::unioned(const CharacterSet& other) const {
    CharacterSet copy = *this;
    copy.members_ |= other.members_;
    return copy;
}

CharacterSet CharacterSet::subtracting(const CharacterSet& other) const {
    CharacterSet copy = *this;
    // Keeps only the members of this set that are absent from other.
    copy.members_ &= ~other.members_;
    return copy;
}

// Empty text is valid.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Most text is ASCII: skip it a machine word at a time.
        while (i + sizeof(std::uint64_t) <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += sizeof word;
        }
        if (i >= text.size()) break;
        // From here the text is decoded one scalar at a time, starting at the first byte of the
        // word that failed the mask. The word loop is retried after each scalar.
        const auto scalar = decodeUTF8Scalar(text.substr(i));
        if (!scalar) return false;
        i += scalar->length;
    }
    return true;
}

// Each disallowed byte becomes '%' plus two uppercase hex digits. A space (0x20) gives "%20", and
// the byte 0xC3 gives "%C3". The reserve is only a lower bound.
std::string percentEscapingBytes(std::string_view text, const CharacterSet& allowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (allowed.contains(c)) {
            result.push_back(c);
        } else {
            auto byte = static_cast<unsigned char>(c);
            result.push_back('%');
            result.push_back(kHex[byte >> 4]);
            result.push_back(kHex[byte & 0x0F]);
        }
    }
    return result;
}

std::optional<std::string> addingPercentEncoding(std::string_view text, const CharacterSet& allowed) {
    if (!isValidUTF8(text)) return std::nullopt;
    return percentEscapingBytes(text, allowed);
}

// Characters other than '%' are copied as they are, so '+' stays '+'. For example, "%41" gives
// "A", while "%4", a trailing "%" and "%zz" give nullopt.
std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        // A '%' needs two characters after it. In "%41" (size 3), i + 2 is 2, which passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Escapes that decode to a partial sequence, such as "%C3" alone, are rejected.
    if (!isValidUTF8(result)) return std::nullopt;
    return result;
}

}  // namespace qor::platform
