/*
 * Parses XML property lists with pugixml into a PlistValue tree and encodes and decodes the base64
 * text of <data> elements. parsePropertyList loads the text, unwraps a <plist> root to its single
 * value and hands that to parseNode, which dispatches on the element name and recurses through
 * parseDictionary and parseArray. Every malformed input goes through corrupt, which throws
 * propertyListCorrupt. readPropertyListFile reads a size-capped file and throws the parse error
 * again with the file's name added.
 */
#include "Platform/Foundation/PropertyList.h"

#include <pugixml.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "Platform/Foundation/PlatformError.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Support/ASCIIText.h"

namespace qor::platform {
namespace {

// [[noreturn]] lets parseNode end on this call with no return after it. The message carries no
// path; readPropertyListFile adds it.
[[noreturn]] void corrupt(const std::string& reason) {
    throw PlatformError(PlatformError::Code::propertyListCorrupt, "Property list is not valid: " + reason);
}

// All character data of an element: a string may be split into text and CDATA sections.
std::string elementText(const pugi::xml_node& node) {
    // Comments and processing instructions are skipped, and a child element is an error. For
    // example, <string>a<![CDATA[<b>]]></string> gives "a<b>".
    std::string text;
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        } else if (child.type() == pugi::node_element) {
            corrupt(std::string("unexpected element <") + child.name() + "> inside <" + node.name() + ">");
        }
    }
    return text;
}

// Takes an optional sign and a 0x or 0X prefix after trimming whitespace; "-0x10" gives -16. The
// magnitude is read unsigned so that "-9223372036854775808" (magnitude maxPositive + 1) can map to
// INT64_MIN. "0x" alone is too short for the prefix and fails at 'x'.
std::int64_t parseInteger(std::string_view raw) {
    const std::string_view text = trimmed(raw);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // An empty `digits` catches "" and a lone "-". The end check rejects trailing characters, as
    // in "12a".
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        corrupt("<integer> holds \"" + std::string(text) + "\"");
    }
    constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > maxPositive + 1) corrupt("<integer> " + std::string(text) + " is out of range");
        // Any magnitude up to maxPositive fits in int64 before negation, so the negation cannot
        // overflow.
        return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) corrupt("<integer> " + std::string(text) + " is out of range");
    return static_cast<std::int64_t>(magnitude);
}

double parseReal(std::string_view raw) {
    const std::string text(trimmed(raw));
    // The empty check is needed: for "", strtod consumes nothing, and `end` would equal the end of
    // the text, so the check below would pass.
    if (text.empty()) corrupt("<real> is empty");
    // strtod also takes "nan" and "inf", which property lists allow for reals.
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole trimmed text must be consumed: "1.5x" fails.
    if (end != text.c_str() + text.size()) corrupt("<real> holds \"" + text + "\"");
    return value;
}

PlistValue parseNode(const pugi::xml_node& node);

// Each <key> is paired with the next element. A second key before a value, a trailing key, or a
// value with no key is an error. For a duplicate key, insert_or_assign keeps the later value.
PlistDictionary parseDictionary(const pugi::xml_node& node) {
    PlistDictionary dictionary;
    std::optional<std::string> pendingKey;
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) continue;
        if (child.type() != pugi::node_element) {
            if (!trimmed(child.value()).empty()) corrupt("text outside of an element in <dict>");
            continue;
        }
        if (std::string_view(child.name()) == "key") {
            if (pendingKey) corrupt("key \"" + *pendingKey + "\" has no value");
            pendingKey = elementText(child);
            continue;
        }
        if (!pendingKey) corrupt(std::string("<") + child.name() + "> in <dict> without a preceding <key>");
        // A moved-from optional is still engaged, so the reset is what clears the pending key.
        dictionary.insert_or_assign(std::move(*pendingKey), parseNode(child));
        pendingKey.reset();
    }
    if (pendingKey) corrupt("key \"" + *pendingKey + "\" has no value");
    return dictionary;
}

// Elements keep their document order. Whitespace between them is skipped, and any other text is an
// error.
PlistArray parseArray(const pugi::xml_node& node) {
    PlistArray array;
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_comment || child.type() == pugi::node_pi) continue;
        if (child.type() != pugi::node_element) {
            if (!trimmed(child.value()).empty()) corrupt("text outside of an element in <array>");
            continue;
        }
        array.push_back(parseNode(child));
    }
    return array;
}

PlistValue parseNode(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    if (name == "dict") return parseDictionary(node);
    if (name == "array") return parseArray(node);
    if (name == "string") return elementText(node);
    if (name == "integer") return parseInteger(elementText(node));
    if (name == "real") return parseReal(elementText(node));
    if (name == "true") return true;
    if (name == "false") return false;
    // A date is kept as its trimmed text and is not parsed into a time.
    if (name == "date") return std::string(trimmed(elementText(node)));
    if (name == "data") {
        auto bytes = plist::base64Decode(elementText(node));
        if (!bytes) corrupt("<data> is not valid base64");
        return std::move(*bytes);
    }
    // An unknown element name throws here, so every path through parseNode either returns or
    // throws.
    corrupt("unknown element <" + std::string(name) + ">");
}

// Each character's index is its 6-bit value, which base64Decode inverts into a 256-entry table.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

PlistValue parsePropertyList(std::string_view xml) {
    // Text starting with "bplist" is a binary property list and is refused before the XML parser
    // sees it.
    if (xml.substr(0, 6) == "bplist") corrupt("binary property lists are not supported, use the XML form");
    pugi::xml_document document;
    // Whitespace-only text is kept: a <string> or <key> of blanks is a value in its own right.
    // The whitespace between elements is skipped by the readers above.
    const auto result = document.load_buffer(xml.data(), xml.size(),
                                             pugi::parse_default | pugi::parse_comments | pugi::parse_ws_pcdata);
    // result.offset is the byte offset in `xml` where pugixml stopped.
    if (!result) {
        corrupt(std::string(result.description()) + " at offset " + std::to_string(result.offset));
    }
    pugi::xml_node root = document.document_element();
    // A <plist> root must hold exactly one element, and any text or comments beside it are
    // skipped. Any other root element is parsed as the value itself.
    if (std::string_view(root.name()) == "plist") {
        pugi::xml_node value;
        for (const auto& child : root.children()) {
            if (child.type() != pugi::node_element) continue;
            if (value) corrupt("<plist> holds more than one value");
            value = child;
        }
        if (!value) corrupt("<plist> is empty");
        return parseNode(value);
    }
    return parseNode(root);
}

PlistValue readPropertyListFile(const std::filesystem::path& file) {
    // A property list here is an app's Info set or settings: some keys, whose parsed tree costs
    // several times the text.
    constexpr std::size_t kMostPropertyListBytes = 8 << 20;
    const auto read = readRegularFile(file, kMostPropertyListBytes, Links::follow);
    // No contents and an empty refusal are reported as ENOENT; a non-empty refusal becomes the
    // message.
    if (!read.contents && read.refusal.empty()) {
        throw PlatformError::fromErrno("Reading property list", file.string(), ENOENT,
                                       PlatformError::Code::fileReadFailed);
    }
    if (!read.contents) {
        throw PlatformError(PlatformError::Code::fileReadFailed,
                            "Reading property list \"" + file.string() + "\" failed: " + read.refusal, file.string());
    }
    try {
        return parsePropertyList(*read.contents);
    } catch (const PlatformError& error) {
        // Keeps the parse error's code and appends the file's name to the message.
        throw PlatformError(error.code(), std::string(error.what()) + " (in \"" + file.string() + "\")", file.string());
    }
}

namespace plist {

// Every 3 bytes become 4 characters. For leftovers, 1 byte gives 2 characters and "==", and 2
// bytes give 3 characters and "=". For example, "Ma" (0x4D, 0x61) gives block 0x4D6100, indexes
// 19, 22 and 4, and so "TWE=".
std::string base64Encode(const Data& data) {
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const std::uint32_t block = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += kAlphabet[(block >> 18) & 63];
        text += kAlphabet[(block >> 12) & 63];
        text += kAlphabet[(block >> 6) & 63];
        text += kAlphabet[block & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest == 1) {
        const std::uint32_t block = data[i] << 16;
        text += kAlphabet[(block >> 18) & 63];
        text += kAlphabet[(block >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t block = (data[i] << 16) | (data[i + 1] << 8);
        text += kAlphabet[(block >> 18) & 63];
        text += kAlphabet[(block >> 12) & 63];
        text += kAlphabet[(block >> 6) & 63];
        text += '=';
    }
    return text;
}

// Whitespace is skipped anywhere. Each '=' is counted, and any letter after one fails. Leftover
// characters give 8-bit bytes: "TWE=" leaves 3 characters (18 bits), and block >> 10 and block >>
// 2 give 0x4D and 0x61.
std::optional<Data> base64Decode(std::string_view text) {
    std::array<int, 256> values{};
    values.fill(-1);
    for (std::size_t k = 0; k < kAlphabet.size(); ++k)
        values[static_cast<unsigned char>(kAlphabet[k])] = static_cast<int>(k);

    Data bytes;
    std::uint32_t block = 0;
    int count = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0 || padding > 0) return std::nullopt;  // unknown character, or data after padding
        block = (block << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(block >> 16));
            bytes.push_back(static_cast<std::uint8_t>(block >> 8));
            bytes.push_back(static_cast<std::uint8_t>(block));
            block = 0;
            count = 0;
        }
    }
    if (padding > 2) return std::nullopt;
    // A single leftover character holds only 6 bits, not a whole byte.
    if (count == 1) return std::nullopt;
    if (count == 2) {
        bytes.push_back(static_cast<std::uint8_t>(block >> 4));
    } else if (count == 3) {
        bytes.push_back(static_cast<std::uint8_t>(block >> 10));
        bytes.push_back(static_cast<std::uint8_t>(block >> 2));
    }
    // Padding after complete groups, as in "TWFu=", fails.
    if (count == 0 && padding != 0) return std::nullopt;
    return bytes;
}

}  // namespace plist
}  // namespace qor::platform
