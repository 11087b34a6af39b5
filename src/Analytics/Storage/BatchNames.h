#pragma once

// How a batch file is named: "<n>-lumatix-events" while it takes events, with ".temp" once
// finished, and the names of the temporaries the SDK makes beside one.
//
//     if (const auto name = batchgrammar::parseName(path.filename().string())) { ... name->number ... }

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qor::batchgrammar {

// "<n>-lumatix-events", and with this extension once finished.
inline constexpr std::string_view kFileSuffix = "-lumatix-events";
inline constexpr std::string_view kFinishedExtension = "temp";
// The highest number a batch file's name may carry: every number the reader takes. The writer
// never counts past it.
inline constexpr std::int64_t kHighestNumber = std::numeric_limits<std::int64_t>::max();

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

}  // namespace qor::batchgrammar
