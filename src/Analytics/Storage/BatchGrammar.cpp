// How a batch file is named and read back by its grammar (see BatchGrammar.h).
#include "Analytics/Storage/BatchGrammar.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"
#include "Platform/Foundation/FileWriting.h"
#include "Platform/Foundation/RegularFile.h"

namespace qor::batchgrammar {

namespace {

constexpr std::int64_t kHighestNumber = std::int64_t{1} << 62;

// True for what finish() writes after the events' array: `,"sentAt":"<date>","writeKey":"<key>"}`
// (the array's ']' before it), each value a JSON string that needs no escape.
bool isClosingText(std::string_view text) {
    const auto member = [&text](std::string_view name) {
        if (!text.starts_with(name)) return false;
        text.remove_prefix(name.size());
        const auto end = text.find('"');
        if (end == std::string_view::npos) return false;
        for (const char c : text.substr(0, end)) {
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
        }
        text.remove_prefix(end + 1);
        return true;
    };
    return member(",\"sentAt\":\"") && member(",\"writeKey\":\"") && text == "}";
}

// Reads a batch file's bytes as they come, as untrusted text, by the grammar finish() and
// append() write: the opening text, the events (JSON values, with the scan that finds where the
// last whole one ends), then the closing text.
class BatchGrammarScan {
public:
    // Takes the next bytes; false once more bytes can change nothing.
    bool read(std::string_view bytes) {
        if (opening_.size() < kOpeningText.size()) {
            const auto taken = bytes.substr(0, kOpeningText.size() - opening_.size());
            opening_ += taken;
            bytes.remove_prefix(taken.size());
            if (!kOpeningText.starts_with(opening_)) return false;
        }
        if (!events_.ended()) {
            const std::uint64_t before = eventsRead_;
            events_.scan(bytes);
            eventsRead_ += bytes.size();
            if (!events_.closedAt()) return !events_.ended();
            bytes.remove_prefix(static_cast<std::size_t>(*events_.closedAt() + 1 - before));
        }
        closing_ += bytes.substr(0, kLongestClosing + 1 - closing_.size());
        return closing_.size() <= kLongestClosing;
    }

    std::uint64_t wholeLength() const {
        return opening_ == kOpeningText ? kOpeningText.size() + events_.wholeLength() : 0;
    }
    bool finished() const { return opening_ == kOpeningText && events_.closedAt() && isClosingText(closing_); }

private:
    // Far above what finish() writes: a longer tail is no closing text.
    static constexpr std::size_t kLongestClosing = 4096;
    std::string opening_;
    platform::coding::ElementsPrefixScanner events_;
    std::uint64_t eventsRead_ = 0;
    std::string closing_;
};

}  // namespace

std::optional<Name> parseName(std::string_view name) {
    // Only the number as the SDK writes it: plain decimal digits, no sign, no leading zero but in
    // "0" itself. "07-..." is another file than "7-...", and no reading may act on one for the other.
    const auto digits = std::min(name.find_first_not_of("0123456789"), name.size());
    if (digits == 0 || (digits > 1 && name.front() == '0')) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + digits, number);
    // A number so high that the next one could not be counted is no batch file's.
    if (error != std::errc() || end != name.data() + digits || number > kHighestNumber) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    const std::string_view suffix = kFileSuffix;
    if (rest.substr(0, suffix.size()) != suffix) return std::nullopt;
    rest.remove_prefix(suffix.size());
    if (rest.empty()) return Name{number, Name::Kind::open};
    if (rest.front() == '.' && rest.substr(1) == kFinishedExtension) return Name{number, Name::Kind::finished};
    const std::string base(name.substr(0, name.size() - rest.size()));
    if (platform::isReplaceTemporary(name, base)) return Name{number, Name::Kind::temporary};
    return std::nullopt;
}

std::optional<Reading> readFile(const std::filesystem::path& file) {
    // The SDK's own file, never a link. Its bound is in memory, one piece whatever the file's size;
    // how far it is read the grammar decides: the read stops at the first byte that breaks it.
    platform::RegularFile reader(file, platform::Links::refuse);
    if (!reader.isOpen()) return std::nullopt;
    BatchGrammarScan scan;
    std::vector<char> piece(64 * 1024);
    for (;;) {
        const auto count = reader.read(piece);
        if (!count) return std::nullopt;
        if (*count == 0 || !scan.read(std::string_view(piece.data(), *count))) break;
    }
    const auto size = reader.size();
    if (!size) return std::nullopt;
    return Reading{*size, std::min(scan.wholeLength(), *size), scan.finished()};
}

bool isRegularFile(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::symlink_status(entry, error).type() == std::filesystem::file_type::regular;
}

}  // namespace qor::batchgrammar
