#pragma once

// How a batch file's bytes are read back: by the grammar that BatchFiles writes (BatchGrammar.h),
// as untrusted text. Start-up recovery reads every file an earlier run left with it, and a finished
// file is read with it again before it is sent.
//
//     if (const auto reading = batchgrammar::readFile(path, batchgrammar::Search::pastDamage)) {
//         if (reading->finished) { /* send it */ }
//         else if (!reading->kept.empty()) { /* write it again with reading->kept alone: MendedCopy */ }
//         else { /* no whole event in it */ }
//     }

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Analytics/Storage/Mending/BatchGrammar.h"

namespace qor::batchgrammar {

// The work a search past damage may do, in bytes read by all its scans, for each byte of the file,
// beside one piece's worth: a file it finds events in costs it a small part of this; only nested
// objects that begin as events, kept open, spend it.
inline constexpr std::uint64_t kSearchWorkPerByte = 4;
inline constexpr std::uint64_t kSearchWorkAlways = 1 << 20;

// What a read of a batch file found.
struct Reading {
    std::uint64_t size = 0;
    // Up to the end of the last whole event of the events that follow the opening text unbroken:
    // the opening text's length when none is whole, 0 when even that is not (a write torn by a kill
    // may leave part of either).
    std::uint64_t wholeLength = 0;
    // The whole file is one finished batch: opening text, whole events, the array's end and the
    // closing text, nothing after it. Its tail alone tells nothing: an event may end with text
    // that looks like the closing text.
    bool finished = false;
    // Read past damage only (Search::pastDamage), when the file is not one finished batch: every
    // run of whole events outside the damaged places, in order; empty when no event is whole.
    std::vector<Stretch> kept;
    // The array's ']' that begins the closing text at the file's very end, when one does.
    std::optional<std::uint64_t> closingAt;
    // Where the search past damage stopped, its budget spent: the rest is not read.
    std::optional<std::uint64_t> unsearchedFrom;
    // The work the search may do in this file, in bytes read.
    std::uint64_t searchBudget = 0;
};

// The stretches of a damaged file that a copy with only its whole events leaves out (what is
// between the opening text, the kept stretches and the closing text, or the file's end).
std::vector<Stretch> droppedStretches(const Reading& reading);

// Whether a read goes on past the first byte that breaks the grammar, to find every event beyond.
enum class Search { none, pastDamage };

// The call that failed a read, and its errno.
struct ReadFailure {
    std::string call;
    int error = 0;
};

// Reads a batch file in pieces, so a file of any size costs one piece of memory. Nothing when it
// is not a regular file (or is reached by a link) or cannot be read; `failure`, when given, then
// tells which call failed.
std::optional<Reading> readFile(const std::filesystem::path& file, Search search = Search::none,
                                ReadFailure* failure = nullptr);

// True for a regular file, not reached through a link.
bool isRegularFile(const std::filesystem::path& entry);

}  // namespace qor::batchgrammar
