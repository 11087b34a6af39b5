#pragma once

// How a batch file is named and how its bytes are read back: by the grammar that BatchFiles
// writes, as untrusted text. Start-up recovery reads every file an earlier run left with it, and a
// finished file is read with it again before it is sent.
//
//     if (const auto name = batchgrammar::parseName(path.filename().string())) { ... name->number ... }
//     if (const auto reading = batchgrammar::readFile(path)) {
//         if (reading->finished) { /* send it */ }
//         else if (reading->resumesAt) { /* write it again without the damage: MendedCopy */ }
//         else { /* cut back to reading->wholeLength */ }
//     }

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace qor::batchgrammar {

// What every batch file starts with; the events follow it.
inline constexpr std::string_view kOpeningText = "{ \"batch\": [";
// "<n>-lumatix-events", and with this extension once finished.
inline constexpr std::string_view kFileSuffix = "-lumatix-events";
inline constexpr std::string_view kFinishedExtension = "temp";
// What every event the SDK writes begins with: its kind, as its first member. Past damage, only an
// object that begins so is read as an event, never one nested in an event.
inline constexpr std::string_view kEventOpening = "{\"type\":\"";
// The highest number a batch file's name may carry: every number the reader takes. The writer
// never counts past it.
inline constexpr std::int64_t kHighestNumber = std::numeric_limits<std::int64_t>::max();
// What follows a finished file's name in the name of its mended copy while it is written:
// "<n>-lumatix-events.temp.mend.XXXXXX", a form no batch name and no copy a person makes takes by
// chance.
inline constexpr std::string_view kMendingExtension = ".mend";

// What a batch file's name says: its number and what the file is.
struct Name {
    enum class Kind {
        open,
        finished,
        // The mended copy of a finished file, which a kill left before it took the file's place.
        mending,
        // A temporary an earlier version made beside a batch file ("<batch name>.XXXXXX"): it is
        // the SDK's only while it holds no more than a part of the opening text.
        earlierTemporary,
    };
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
    // reads as whole events of the SDK's (or the array's end) and the closing text. The stretch
    // runs from wholeLength up to it; every event outside it is whole.
    std::optional<std::uint64_t> resumesAt;
};

// Reads a batch file in pieces, so a file of any size costs one piece of memory. Nothing when it
// is not a regular file (or is reached by a link) or cannot be read.
std::optional<Reading> readFile(const std::filesystem::path& file);

// True for a regular file, not reached through a link.
bool isRegularFile(const std::filesystem::path& entry);

}  // namespace qor::batchgrammar
