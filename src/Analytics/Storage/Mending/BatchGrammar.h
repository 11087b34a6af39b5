#pragma once

// The texts a batch file is written in, which every scan of one reads it by: what opens the file,
// what opens each event, and the runs of whole events a read finds. BatchFiles writes by them;
// nothing here reads a file.

#include <cstdint>
#include <string_view>

namespace qor::batchgrammar {

// What every batch file starts with; the events follow it.
inline constexpr std::string_view kOpeningText = "{ \"batch\": [";
// What every event the SDK writes begins with: its kind, as its first member. Past damage, a read
// resumes only at an object that begins so, and only when it is an event by its members
// (EventsScan.h tells how), never at an object nested in an event that is told apart by them.
inline constexpr std::string_view kEventOpening = "{\"type\":\"";

// A run of whole events in a file: from the first one's '{' (or the end of the opening text) to one
// past the last one's '}', a comma between each two.
struct Stretch {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const Stretch&) const = default;
};

}  // namespace qor::batchgrammar
