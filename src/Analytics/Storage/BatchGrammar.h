#pragma once

// How a batch file is named and how its bytes are read back: by the grammar that BatchFiles
// writes, as untrusted text. Start-up recovery reads every file an earlier run left with it, and a
// finished file is read with it again before it is sent.
//
//     if (const auto name = batchgrammar::parseName(path.filename().string())) { ... name->number ... }
//     if (const auto reading = batchgrammar::readFile(path)) {
//         if (reading->finished) { /* send it */ }
//         else if (auto mended = batchgrammar::mendedContents(path, *reading)) { /* write it back */ }
//         else { /* cut back to reading->wholeLength */ }
//     }

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::batchgrammar {

// What every batch file starts with; the events follow it.
inline constexpr std::string_view kOpeningText = "{ \"batch\": [";
// "<n>-lumatix-events", and with this extension once finished.
inline constexpr std::string_view kFileSuffix = "-lumatix-events";
inline constexpr std::string_view kFinishedExtension = "temp";

// What a batch file's name says: its number and whether it is finished (".temp"), or a
// temporary that an interrupted create of an earlier version left ("<n>-lumatix-events.XXXXXX").
struct Name {
    enum class Kind { open, finished, temporary };
    std::int64_t number = 0;
    Kind kind = Kind::open;
};

// Nothing for a name that is no batch file's: only the names the SDK writes, whose number is in
// plain decimal ("7-...", never "07-..." or "+7-...").
std::optional<Name> parseName(std::string_view name);

// What a read of a batch file found.
struct Reading {
    std::uint64_t size = 0;
    // Up to the end of the last whole event: the opening text's length when no event is whole,
    // 0 when even that is not (a write torn by a kill may leave part of either).
    std::uint64_t wholeLength = 0;
    // The whole file is one finished batch: opening text, whole events, the array's end and the
    // closing text, nothing after it. Its tail alone tells nothing: an event may end with text
    // that looks like the closing text.
    bool finished = false;
    // Set when the file is not one finished batch only because a stretch of it is damaged in
    // place while its structure still shows where the damage ends: the offset from which the rest
    // reads as whole events (or the array's end) and the closing text. The stretch runs from
    // wholeLength up to it; every event outside it is whole.
    std::optional<std::uint64_t> resumesAt;
};

// Reads a batch file in pieces, so a file of any size costs one piece of memory. Nothing when it
// is not a regular file (or is reached by a link) or cannot be read.
std::optional<Reading> readFile(const std::filesystem::path& file);

// A finished batch is at most a few hundred KB (BatchFiles finishes one past 475,000 bytes, so only
// an event of megabytes makes one larger): a larger file with damage in it is cut back instead of
// being mended in memory.
inline constexpr std::size_t kMostMendedBytes = 16 << 20;

// The file as one finished batch without its damaged stretch (see Reading::resumesAt): its bytes
// before the stretch (the opening text put back when the stretch begins in it), then its bytes
// from where the stretch ends. Nothing when there is no such stretch, when the file changed since
// `reading` or holds more than kMostMendedBytes, or when what is left holds no whole event.
std::optional<std::string> mendedContents(const std::filesystem::path& file, const Reading& reading);

// True for a regular file, not reached through a link.
bool isRegularFile(const std::filesystem::path& entry);

}  // namespace qor::batchgrammar
