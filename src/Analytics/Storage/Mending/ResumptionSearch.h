#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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
// Scans share their reading. An object nested in an event that begins as an event does starts a
// scan too, and so do the events after a list or an object that damage left open (each reads as
// nested in it): were each to read on alone, each would read the rest of the file, and the work
// would grow with their number times the file's size. Inside its element, a scan begun there reads
// exactly what the scan around it reads, in the same state, so it rides on that one
// (ElementsPrefixScanner tells how) and reads alone only where the two part, which is where the one
// around it breaks. At each place an event may start at, every scan that reads alone stands for a
// new one there, reads the '{' as a value (the new one rides on it), or breaks within the next three
// bytes; the read of a closing text breaks at its first byte that no closing text holds there. So
// past each such place one scan reads on alone, beside the few bytes a scan reads after its break,
// however many such places there are. Until its first element ends whole, a scan that rides is no
// more than that element's shape and where it began (Pending): objects nested in each other cost
// a few dozen bytes each, not a scan each, and only those within kDeepestEvent levels of the
// innermost live, so what a search holds grows with the file by no more than a bit a level of
// nesting.
//
// Its work is bounded by a budget its caller states in proportion to the file, which the file's
// shapes only ever spend a part of: the bytes read, the bytes each scan takes as it reads alone, the
// bytes handed to and things told to riders, and a scan's setting up. Where the budget is spent, the
// search stops at the end of the last run it took; the rest is unread.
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
    // A scan begun where another reads on, which rides on it, until its first element ends whole:
    // that element's shape and where it began, a small part of a scan. Objects nested in each other
    // that begin as events do each begin one, however deep.
    class Pending final : public platform::coding::ElementsPrefixScanner::Head {
    public:
        Pending(ResumptionSearch& search, std::uint64_t start, bool afterComma)
            : search_(search), start_(start), afterComma_(afterComma) {}

        std::uint64_t start() const { return start_; }
        bool afterComma() const { return afterComma_; }
        const EventShape& shape() const { return shape_; }
        // Whether it still rides as this, not yet a scan nor gone.
        bool live = true;

    private:
        void elementBegins() override { shape_.begin(); }
        // Past damage, the first element is an event from its first member on.
        bool topText(std::string_view text, bool name, bool whole) override { return shape_.text(text, name, whole); }
        bool elementEnds() override { return shape_.isEvent(); }
        std::pair<platform::coding::ElementsPrefixScanner*, platform::coding::ElementsPrefixScanner::TopWatcher*>
        readsOn() override {
            return search_.readOn(*this);
        }

        ResumptionSearch& search_;
        std::uint64_t start_;
        bool afterComma_;
        EventShape shape_;
    };

    // What a scan costs beside the bytes it reads: its setting up. Each place a scan may start at
    // also costs a look at every scan that reads alone.
    static constexpr std::uint64_t kScanCost = 16;

    // False for what cannot begin an event of the SDK's or the array's end, as far as these bytes
    // tell: most places that read like either are an object or an array nested in an event.
    static bool mayBeginTheRest(std::string_view rest);

    // Spends `work` of the budget; false, the search stopped, when it is not there.
    bool spend(std::uint64_t work);
    // Starts a scan at `offset`, unless a live one reads on there as a new one would; it rides on
    // one that reads alone where it may.
    void startScan(std::uint64_t offset, char c, bool afterComma);
    // Hands the bytes, which begin at `at`, to every scan that reads alone, and those to the scans
    // that ride on it until they leave; one that has read all it can is settled.
    void feed(std::string_view bytes, std::uint64_t at);
    // Lets the scans that left `carrier` read on alone through the rest of `bytes`; false when the
    // budget is spent.
    bool readOnAlone(EventsScan& carrier, std::string_view bytes, std::uint64_t at, bool& settled);
    // A scan that has read all it can: kept when it resumes, or reached only the closing text.
    void settle(const EventsScan& scan);
    // Forgets the scan: it ended, or began before the last break and carries none.
    void drop(const EventsScan& scan);
    // The scan for `pending`, whose first element has ended whole, or none when it counts for nothing.
    std::pair<platform::coding::ElementsPrefixScanner*, platform::coding::ElementsPrefixScanner::TopWatcher*> readOn(
        Pending& pending);
    // The pending scan begun at `start` is gone.
    void forget(std::uint64_t start);
    // The earliest pending scan that still rides, begun at `from` or later.
    std::optional<std::uint64_t> pendingFrom(std::uint64_t from) const;
    // Takes the earliest run found past the last break once no scan that began before it may still
    // resume, and so on from the end of its last event.
    void decide();

    std::uint64_t from_;
    bool afterEvent_;
    std::uint64_t budgetLeft_;
    char lastByte_ = 0;
    bool done_ = false;
    // Every live scan, by start, and those of them that read alone. Those that began before from_
    // count for nothing: they are kept only while they ride or carry.
    std::map<std::uint64_t, std::unique_ptr<EventsScan>> scans_;
    std::vector<EventsScan*> alone_;
    std::deque<Pending> pending_;  // by start
    std::vector<std::uint64_t> left_;
    std::map<std::uint64_t, Found> found_;  // by start, each past from_
    std::vector<Found> closingOnly_;
    std::vector<Stretch> runs_;
    bool joinsFirst_ = false;
    std::optional<std::uint64_t> closingAt_;
    std::optional<std::uint64_t> unsearchedFrom_;
};

}  // namespace qor::batchgrammar
