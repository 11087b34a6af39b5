#include "Analytics/Storage/Mending/BatchReading.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Analytics/Storage/Mending/EventsScan.h"
#include "Analytics/Storage/Mending/ResumptionSearch.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Support/FaultPoint.h"

namespace qor::batchgrammar {

namespace {

// The failure of `call`, told when asked.
void fail(ReadFailure* failure, std::string_view call, int error) {
    if (failure) *failure = ReadFailure{std::string(call), error};
}

// Reads on from where the file stands, one piece at a time, handing each to `take` until it wants
// no more or the file ends; false (the failure told) when a read fails.
bool readOn(platform::RegularFile& reader, std::span<char> piece, const std::function<bool(std::string_view)>& take,
            ReadFailure* failure) {
    for (;;) {
        // A test can fail the read here.
        if (platform::faultPoint("BatchReading.read")) {
            fail(failure, "read", EIO);
            return false;
        }
        const auto count = reader.read(piece);
        if (!count) {
            fail(failure, "read", errno);
            return false;
        }
        if (*count == 0 || !take(std::string_view(piece.data(), *count))) return true;
    }
}

// Reads on from `offset`; false (the failure told) when the file cannot be positioned there.
bool seek(platform::RegularFile& reader, std::uint64_t offset, ReadFailure* failure) {
    if (reader.seek(offset)) return true;
    fail(failure, "seek", errno);
    return false;
}

// Searches past each damaged place in turn, from `from` where a byte broke the grammar, and adds
// every run of whole events found beyond to `reading`; false when a read fails.
bool searchPastDamage(platform::RegularFile& reader, std::span<char> piece, std::uint64_t from, Reading& reading,
                      ReadFailure* failure) {
    reading.searchBudget = kSearchWorkPerByte * reading.size + kSearchWorkAlways;
    ResumptionSearch search(from, !reading.kept.empty(), reading.searchBudget);
    std::uint64_t at = from;
    const auto searched = [&search, &at](std::string_view bytes) {
        const bool more = search.read(bytes, at);
        at += bytes.size();
        return more;
    };
    if (!seek(reader, from, failure) || !readOn(reader, piece, searched, failure)) return false;
    search.end();
    auto runs = search.runs().begin();
    if (search.joinsFirst()) reading.kept.back().end = (runs++)->end;
    reading.kept.insert(reading.kept.end(), runs, search.runs().end());
    reading.closingAt = search.closingAt();
    reading.unsearchedFrom = search.unsearchedFrom();
    return true;
}

}  // namespace

std::optional<Reading> readFile(const std::filesystem::path& file, Search search, ReadFailure* failure) {
    // The SDK's own file, never a link. Its bound is in memory, one piece whatever the file's size;
    // how far it is read the grammar decides: an intact read stops at the first byte that breaks
    // it, and a search past damage reads on from the last whole event, once per damaged place.
    platform::RegularFile reader(file, platform::Links::refuse);
    // A test can fail the open here.
    if (platform::faultPoint("BatchReading.open")) {
        fail(failure, "open", EMFILE);
        return std::nullopt;
    }
    if (!reader.isOpen()) {
        fail(failure, reader.failedCall(), reader.openError());
        return std::nullopt;
    }
    std::vector<char> piece(64 * 1024);
    IntactScan scan;
    if (!readOn(
            reader, piece, [&scan](std::string_view bytes) { return scan.read(bytes); }, failure))
        return std::nullopt;
    scan.end();
    const auto size = reader.size();
    if (!size) {
        fail(failure, "fstat", errno);
        return std::nullopt;
    }
    Reading reading{*size, std::min(scan.wholeLength(), *size), scan.finished(), {}, {}, {}, 0};
    if (reading.finished || search == Search::none) return reading;
    // A finished file that runs out before its closing text is torn, or damage made the events
    // after one part of it (a bracket lost): either way the search past its last whole event finds
    // what is whole there. The event closed right before the break or the file's end is judged as
    // one past damage is, by the search. Where the opening text is not as written, its first event is
    // looked for as any event past damage is.
    const std::uint64_t from = std::min(scan.searchFrom(), *size);
    if (from > kOpeningText.size()) reading.kept.push_back({kOpeningText.size(), from});
    if (!searchPastDamage(reader, piece, from, reading, failure)) return std::nullopt;
    return reading;
}

std::vector<Stretch> droppedStretches(const Reading& reading) {
    std::vector<Stretch> dropped;
    // The opening text is written again in the copy: only what stands in its place when it is not
    // as written is dropped.
    std::uint64_t from = reading.wholeLength == 0 ? 0 : kOpeningText.size();
    const auto drop = [&dropped](std::uint64_t begin, std::uint64_t end) {
        if (begin < end) dropped.push_back({begin, end});
    };
    for (const auto& stretch : reading.kept) {
        drop(from, stretch.begin);
        from = stretch.end;
    }
    drop(from, reading.closingAt.value_or(reading.unsearchedFrom.value_or(reading.size)));
    return dropped;
}

bool isRegularFile(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::symlink_status(entry, error).type() == std::filesystem::file_type::regular;
}

}  // namespace qor::batchgrammar
