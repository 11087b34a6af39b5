#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Analytics/Storage/Mending/EventsScan.h"

namespace qor::batchgrammar {

// Where the damage that broke a read ends, and where each later damaged place does, in one pass to
// the file's end. After every break the rule is the same: from the end of the last whole event taken
// (the damage may have begun anywhere in the event after it, and been noticed only later), a scan
// reads from each place where the rest could start: an event of the SDK's, wherever it stands
// (damage may have taken the comma before it, or the opening text), or the array's end with the
// closing text. The first place from which at least one whole event reads is where that damage ends;
// the scan from there reads on until the grammar breaks again or the file ends, and from the end of
// its last whole event the same rule finds the next. Only where no event reads whole past a break
// does the array's end count. Scans from places that a later break makes no use of go on in the same
// pass, so no byte is read again for the next break.
//
// Its work, the bytes read and the bytes each scan reads, is bounded by a budget its caller states in
// proportion to the file: nested objects that begin as events do may keep scans going, and a file
// made of little else would cost the square of its size. Where the budget is spent, the search stops
// at the end of the last run it took; the rest is unread.
class ResumptionSearch {
public:
    // Searches from `from`, the end of the last whole event taken (`afterEvent`), or where the events
    // should begin.
    ResumptionSearch(std::uint64_t from, bool afterEvent, std::uint64_t budget)
        : from_(from), afterEvent_(afterEvent), budgetLeft_(budget) {}

    // Takes the file's next bytes, which begin at `at`; false once more bytes change nothing.
    bool read(std::string_view bytes, std::uint64_t at);
    // The file ends here.
    void end();

    // Every run of whole events found past a break, in order. A run that goes on from the end of the
    // event before it across a comma alone is one with the run before it: the break fell after that
    // comma, and only the event closed right before it was judged again.
    const std::vector<Stretch>& runs() const { return runs_; }
    // Whether the first run is one so with the run that ended where the search began.
    bool joinsFirst() const { return joinsFirst_; }
    // The array's ']' of a closing text that ends the file after the last run, when one does.
    std::optional<std::uint64_t> closingAt() const { return closingAt_; }
    // Where the budget was spent: from there on the file is unread.
    std::optional<std::uint64_t> unsearchedFrom() const { return unsearchedFrom_; }

private:
    // What a scan that resumes found: its run, and the closing text when it reached one.
    struct Found {
        std::uint64_t start = 0;
        bool afterComma = false;
        std::uint64_t wholeEnd = 0;
        bool finished = false;
        std::optional<std::uint64_t> closingAt;
    };
    // What a scan costs beside the bytes it reads: its setting up. Each place a scan may start at
    // also costs a look at every live scan, and so does each scan that ends.
    static constexpr std::uint64_t kScanCost = 16;

    // False for what cannot begin an event of the SDK's or the array's end, as far as these bytes
    // tell: most places that read like either are an object or an array nested in an event.
    static bool mayBeginTheRest(std::string_view rest);

    // Spends `work` of the budget; false, the search stopped, when it is not there.
    bool spend(std::uint64_t work);
    // Starts a scan at `offset`, unless a live one reads on there as a new one would.
    void startScan(std::uint64_t offset, char c, bool afterComma);
    // Hands the bytes to every live scan; one that has read all it can is settled.
    void feed(std::string_view bytes);
    // A scan that has read all it can: kept when it resumes, or reached only the closing text.
    void settle(const EventsScan& scan);
    // Takes the earliest run found past the last break once no scan that began before it may still
    // resume, and so on from the end of its last event.
    void decide();

    std::uint64_t from_;
    bool afterEvent_;
    std::uint64_t budgetLeft_;
    char lastByte_ = 0;
    bool done_ = false;
    std::vector<EventsScan> scans_;  // live, by start
    std::vector<Found> found_;       // by start, each past from_
    std::vector<Found> closingOnly_;
    std::vector<Stretch> runs_;
    bool joinsFirst_ = false;
    std::optional<std::uint64_t> closingAt_;
    std::optional<std::uint64_t> unsearchedFrom_;
};

}  // namespace qor::batchgrammar
