#include "Analytics/Storage/Mending/ResumptionSearch.h"

#include <algorithm>
#include <string>

namespace qor::batchgrammar {

bool ResumptionSearch::read(std::string_view bytes, std::uint64_t at) {
    if (done_ || !spend(bytes.size())) return false;
    std::size_t fed = 0;
    for (auto index = bytes.find_first_of("{]"); index != std::string_view::npos && !done_;
         index = bytes.find_first_of("{]", index + 1)) {
        if (!mayBeginTheRest(bytes.substr(index))) continue;
        feed(bytes.substr(fed, index - fed));
        fed = index;
        startScan(at + index, bytes[index], (index == 0 ? lastByte_ : bytes[index - 1]) == ',');
    }
    if (!done_) feed(bytes.substr(fed));
    if (!bytes.empty()) lastByte_ = bytes.back();
    return !done_;
}

void ResumptionSearch::end() {
    if (done_) return;
    for (auto& scan : scans_) {
        scan.end();
        settle(scan);
    }
    scans_.clear();
    decide();
    if (done_) return;
    // No event reads whole past the last break: the closing text after it, when one ends the file.
    const auto closing =
        std::ranges::find_if(closingOnly_, [this](const Found& found) { return found.start >= from_; });
    if (closing != closingOnly_.end()) closingAt_ = closing->closingAt;
    done_ = true;
}

bool ResumptionSearch::mayBeginTheRest(std::string_view rest) {
    static const std::string kArrayEnd = "]" + std::string(kClosingStart);
    const std::string_view expected = rest.front() == ']' ? std::string_view(kArrayEnd) : kEventOpening;
    const auto known = std::min(rest.size(), expected.size());
    return rest.substr(0, known) == expected.substr(0, known);
}

bool ResumptionSearch::spend(std::uint64_t work) {
    if (work <= budgetLeft_) {
        budgetLeft_ -= work;
        return true;
    }
    unsearchedFrom_ = from_;
    done_ = true;
    scans_.clear();
    return false;
}

void ResumptionSearch::startScan(std::uint64_t offset, char c, bool afterComma) {
    if (!spend(2 * scans_.size())) return;
    for (const auto& scan : scans_) {
        if (scan.standsFor(c)) return;
    }
    if (spend(kScanCost)) scans_.emplace_back(offset, true, afterComma);
}

void ResumptionSearch::feed(std::string_view bytes) {
    if (bytes.empty() || !spend(bytes.size() * scans_.size())) return;
    bool settled = false;
    std::erase_if(scans_, [this, bytes, &settled](EventsScan& scan) {
        if (scan.read(bytes)) return false;
        settle(scan);
        settled = true;
        return true;
    });
    if (settled) decide();
}

void ResumptionSearch::settle(const EventsScan& scan) {
    if (scan.start() < from_) return;
    if (scan.resumes()) {
        const Found found{scan.start(), scan.afterComma(), scan.wholeEnd(), scan.finished(), scan.closingAt()};
        const auto later = std::ranges::upper_bound(found_, found.start, {}, &Found::start);
        found_.insert(later, found);
    } else if (scan.finished() && scan.elements() == 0) {
        closingOnly_.push_back({scan.start(), false, scan.start(), true, scan.closingAt()});
    }
}

void ResumptionSearch::decide() {
    while (!done_ && !found_.empty()) {
        const Found first = found_.front();
        // A scan that began before it, past the last break, may still resume.
        if (std::ranges::any_of(scans_, [this, &first](const EventsScan& scan) {
                return scan.start() >= from_ && scan.start() < first.start;
            }))
            return;
        if (afterEvent_ && first.afterComma && first.start == from_ + 1) {
            if (runs_.empty()) {
                joinsFirst_ = true;
                runs_.push_back({first.start, first.wholeEnd});
            } else {
                runs_.back().end = first.wholeEnd;
            }
        } else {
            runs_.push_back({first.start, first.wholeEnd});
        }
        if (first.finished) {
            closingAt_ = first.closingAt;
            done_ = true;
            scans_.clear();
            return;
        }
        from_ = first.wholeEnd;
        afterEvent_ = true;
        std::erase_if(found_, [this](const Found& found) { return found.start < from_; });
        std::erase_if(scans_, [this](const EventsScan& scan) { return scan.start() < from_; });
    }
}

}  // namespace qor::batchgrammar
