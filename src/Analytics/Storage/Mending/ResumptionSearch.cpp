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
        feed(bytes.substr(fed, index - fed), at + fed);
        fed = index;
        startScan(at + index, bytes[index], (index == 0 ? lastByte_ : bytes[index - 1]) == ',');
    }
    if (!done_) feed(bytes.substr(fed), at + fed);
    if (!bytes.empty()) lastByte_ = bytes.back();
    return !done_;
}

void ResumptionSearch::end() {
    if (done_) return;
    // A scan that rides ends as it would alone: its own reading stands where it has read to.
    for (const auto& [start, scan] : scans_) {
        scan->end();
        settle(*scan);
    }
    scans_.clear();
    alone_.clear();
    pending_.clear();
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
    if (rest.front() == '{') return mayBeginAnEvent(rest);
    const auto known = std::min(rest.size(), kArrayEnd.size());
    return rest.substr(0, known) == std::string_view(kArrayEnd).substr(0, known);
}

bool ResumptionSearch::spend(std::uint64_t work) {
    if (work <= budgetLeft_) {
        budgetLeft_ -= work;
        return true;
    }
    unsearchedFrom_ = from_;
    done_ = true;
    alone_.clear();
    scans_.clear();
    pending_.clear();
    return false;
}

void ResumptionSearch::startScan(std::uint64_t offset, char c, bool afterComma) {
    if (!spend(2 * alone_.size())) return;
    EventsScan* carrier = nullptr;
    // Only a scan that still counts stands for a new one. Between its elements, a rider reads the
    // next byte as it would alone.
    const auto standsFor = [this, c](const EventsScan& scan) { return scan.start() >= from_ && scan.standsFor(c); };
    for (EventsScan* scan : alone_) {
        if (standsFor(*scan)) return;
        if (const auto rider = scan->riderBetweenElements(); rider && standsFor(*scans_.at(*rider))) return;
        if (!carrier && c == '{' && scan->mayCarry()) carrier = scan;
    }
    if (!spend(kScanCost)) return;
    if (carrier) {
        carrier->carry(pending_.emplace_back(*this, offset, afterComma), offset);
        return;
    }
    auto scan = std::make_unique<EventsScan>(offset, true, afterComma);
    alone_.push_back(scan.get());
    scans_.emplace(offset, std::move(scan));
}

void ResumptionSearch::feed(std::string_view bytes, std::uint64_t at) {
    if (bytes.empty()) return;
    bool settled = false;
    // Scans that leave the one they rode on join those that read alone once these bytes are read.
    std::size_t reading = alone_.size();
    for (std::size_t index = 0; index < reading && !done_;) {
        EventsScan& scan = *alone_[index];
        // Each is charged what it took: one that breaks at the first byte reads no more.
        const auto taken = scan.taken();
        const bool more = scan.read(bytes);
        if (!spend(scan.taken() - taken) || !readOnAlone(scan, bytes, at, settled)) return;
        if (more && (scan.start() >= from_ || scan.carries())) {
            ++index;
            continue;
        }
        if (!more) {
            settle(scan);
            settled = true;
        }
        drop(scan);
        alone_.erase(alone_.begin() + static_cast<std::ptrdiff_t>(index));
        --reading;
    }
    if (settled) decide();
}

bool ResumptionSearch::readOnAlone(EventsScan& carrier, std::string_view bytes, std::uint64_t at, bool& settled) {
    left_.clear();
    if (!spend(carrier.takeLeft(left_))) return false;
    for (const auto start : left_) {
        const auto found = scans_.find(start);
        if (found == scans_.end()) {
            forget(start);
            continue;
        }
        EventsScan& scan = *found->second;
        const auto taken = scan.taken();
        const bool more = scan.readOnAlone(bytes.substr(static_cast<std::size_t>(scan.readsOnFrom() - at)));
        if (!spend(scan.taken() - taken)) return false;
        if (more) {
            alone_.push_back(&scan);
        } else {
            settle(scan);
            settled = true;
            drop(scan);
        }
    }
    // The pending ones that became scans or left are let go: nested in each other, the innermost go
    // first.
    while (!pending_.empty() && !pending_.back().live) pending_.pop_back();
    while (!pending_.empty() && !pending_.front().live) pending_.pop_front();
    return true;
}

void ResumptionSearch::settle(const EventsScan& scan) {
    if (scan.start() < from_) return;
    if (scan.resumes()) {
        found_.emplace(scan.start(),
                       Found{scan.start(), scan.afterComma(), scan.wholeEnd(), scan.finished(), scan.closingAt()});
    } else if (scan.finished() && scan.elements() == 0) {
        closingOnly_.push_back({scan.start(), false, scan.start(), true, scan.closingAt()});
    }
}

void ResumptionSearch::drop(const EventsScan& scan) { scans_.erase(scan.start()); }

std::pair<platform::coding::ElementsPrefixScanner*, platform::coding::ElementsPrefixScanner::TopWatcher*>
ResumptionSearch::readOn(Pending& pending) {
    pending.live = false;
    if (pending.start() < from_) return {};
    auto scan = std::make_unique<EventsScan>(pending.start(), pending.afterComma(), pending.shape());
    const auto rider = scan->rider();
    scans_.emplace(pending.start(), std::move(scan));
    return rider;
}

void ResumptionSearch::forget(std::uint64_t start) {
    const auto pending = std::ranges::lower_bound(pending_, start, {}, &Pending::start);
    if (pending != pending_.end() && pending->start() == start) pending->live = false;
}

std::optional<std::uint64_t> ResumptionSearch::pendingFrom(std::uint64_t from) const {
    for (auto pending = std::ranges::lower_bound(pending_, from, {}, &Pending::start); pending != pending_.end();
         ++pending) {
        if (pending->live) return pending->start();
    }
    return std::nullopt;
}

void ResumptionSearch::decide() {
    while (!done_ && !found_.empty()) {
        const Found first = found_.begin()->second;
        // A scan that began before it, past the last break, may still resume.
        if (const auto live = scans_.lower_bound(from_); live != scans_.end() && live->first < first.start) return;
        if (const auto pending = pendingFrom(from_); pending && *pending < first.start) return;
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
            alone_.clear();
            scans_.clear();
            pending_.clear();
            return;
        }
        from_ = first.wholeEnd;
        afterEvent_ = true;
        found_.erase(found_.begin(), found_.lower_bound(from_));
        // Those that began before count for nothing now; one that carries others reads on for them.
        std::erase_if(alone_, [this](EventsScan* scan) {
            if (scan->start() >= from_ || scan->carries()) return false;
            drop(*scan);
            return true;
        });
    }
}

}  // namespace qor::batchgrammar
