/*
 * Finds where a damaged batch file reads on. A scan starts at each '{' or ']' whose bytes match
 * the start of an event or of the array's end, every later byte goes to the live scans, and each
 * scan that stops is settled. The earliest scan that resumes wins; a finished scan with no events
 * is only a fallback.
 */
#include "Analytics/Storage/ResumptionSearch.h"

#include <algorithm>
#include <string>

namespace qor::batchgrammar {

bool ResumptionSearch::read(std::string_view bytes, std::uint64_t at) {
    std::size_t fed = 0;
    // Once an answer exists, no new scan starts, since one starting later could not beat it.
    for (auto index = bytes.find_first_of("{]"); index != std::string_view::npos && !answer_;
         index = bytes.find_first_of("{]", index + 1)) {
        if (!mayBeginTheRest(bytes.substr(index))) continue;
        feed(bytes.substr(fed, index - fed));
        fed = index;
        startScan(at + index, bytes[index]);
    }
    // Bytes after the last start also reach the live scans.
    feed(bytes.substr(fed));
    return !decided();
}

void ResumptionSearch::end() {
    for (auto& scan : scans_) {
        scan.end();
        settle(scan);
    }
    scans_.clear();
}

bool ResumptionSearch::mayBeginTheRest(std::string_view rest) {
    static const std::string kArrayEnd = "]" + std::string(kClosingStart);
    const std::string_view expected = rest.front() == ']' ? std::string_view(kArrayEnd) : kEventOpening;
    const auto known = std::min(rest.size(), expected.size());
    // Only the bytes this chunk holds are compared, so a '{' as its last byte passes and its scan
    // judges the rest.
    return rest.substr(0, known) == expected.substr(0, known);
}

void ResumptionSearch::startScan(std::uint64_t offset, char c) {
    for (const auto& scan : scans_) {
        if (scan.standsFor(c)) return;
    }
    if (scans_.size() < kMostScans) scans_.emplace_back(offset, true);
}

void ResumptionSearch::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    std::erase_if(scans_, [this, bytes](EventsScan& scan) {
        if (scan.read(bytes)) return false;
        settle(scan);
        return true;
    });
}

void ResumptionSearch::settle(const EventsScan& scan) {
    if (scan.resumes()) {
        // Scans stop in any order, so a scan settled later still replaces the answer when it
        // started earlier.
        if (!answer_ || scan.start() < answer_->start) {
            answer_ = Resumption{scan.start(),    scan.wholeEnd(),  scan.elements(),
                                 scan.finished(), scan.closingAt(), scan.brokenAt()};
        }
    } else if (scan.finished() && scan.elements() == 0 && !closingOnly_) {
        closingOnly_ = Resumption{scan.start(), scan.start(), 0, true, scan.closingAt(), std::nullopt};
    }
}

bool ResumptionSearch::decided() const {
    return answer_ &&
           std::ranges::none_of(scans_, [this](const EventsScan& scan) { return scan.start() < answer_->start; });
}

}  // namespace qor::batchgrammar
