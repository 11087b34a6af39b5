#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Analytics/Storage/EventsScan.h"

namespace qor::batchgrammar {

// What a search past a damaged place found: the run of whole events where the file reads on, or
// only the array's end and the closing text.
struct Resumption {
    std::uint64_t start = 0;
    std::uint64_t wholeEnd = 0;
    std::uint64_t elements = 0;
    bool finished = false;
    std::optional<std::uint64_t> closingAt;
    // Where it broke in turn: the next damaged place. Nothing when it ran to the file's end.
    std::optional<std::uint64_t> brokenAt;
};

// Where the damage that broke a read ends. The search reads from the end of the last whole event
// taken (the damage may have begun anywhere in the event after it, and been noticed only later),
// with a scan from each place where the rest could start: an event of the SDK's, wherever it stands
// (damage may have taken the comma before it, or the opening text), or the array's end with the
// closing text. The first place from which at least one whole event of the SDK's reads is where it
// ends; the scan from there reads on until the grammar breaks again (the next damaged place, where
// the next search starts) or the file ends. Only when no event reads whole past the damage does the
// array's end count.
class ResumptionSearch {
public:
    // Takes the file's next bytes; false once the answer is known.
    bool read(std::string_view bytes, std::uint64_t at);
    // The file ends here.
    void end();

    std::optional<Resumption> found() const { return answer_ ? answer_ : closingOnly_; }

private:
    // Scans from more places at once than this cost more than they can find: a real event holds
    // few places that read like the start of one.
    static constexpr std::size_t kMostScans = 16;

    // False for what cannot begin an event of the SDK's or the array's end, as far as these bytes
    // tell: most places that read like either are an object or an array nested in an event.
    static bool mayBeginTheRest(std::string_view rest);

    // Starts a scan at `offset`, unless a live one reads on there as a new one would.
    void startScan(std::uint64_t offset, char c);
    // Hands the bytes to every live scan; one that has read all it can is settled.
    void feed(std::string_view bytes);

    // A scan that has read all it can: the earliest that resumes is the answer.
    void settle(const EventsScan& scan);

    // Known once a scan resumed and none that started before it may still.
    bool decided() const;

    std::vector<EventsScan> scans_;
    std::optional<Resumption> answer_;
    std::optional<Resumption> closingOnly_;
};

}  // namespace qor::batchgrammar
