#include "Platform/Foundation/Coding/ElementsPrefixScanner.h"

#include <utility>

// The riders' bookkeeping: taking one on, its first element ending, and letting riders go. The
// per-byte steps (the scan itself, the texts told and the bytes handed on) stay beside the grammar.
namespace qor::platform::coding {

bool ElementsPrefixScanner::mayCarry() const {
    return !ended_ && token_ == Token::none && depth() != 0 &&
           (expect_ == Expect::value || expect_ == Expect::valueOrClose) &&
           (riders_.empty() || riders_.back().depth < depth());
}

void ElementsPrefixScanner::carry(Head& head, std::uint64_t id) {
    riders_.push_back({nullptr, &head, offset_, depth(), id});
}

std::optional<std::uint64_t> ElementsPrefixScanner::riderBetweenElements() const {
    if (riders_.empty() || riders_.back().depth != depth() || !riders_.back().scanner) return std::nullopt;
    return riders_.back().id;
}

std::uint64_t ElementsPrefixScanner::takeLeft(std::vector<std::uint64_t>& ids) {
    ids.insert(ids.end(), left_.begin(), left_.end());
    left_.clear();
    return std::exchange(ridersWork_, 0);
}

void ElementsPrefixScanner::riderElementEnds(bool empty) {
    Rider& rider = riders_.back();
    ++ridersWork_;
    if (!rider.scanner) {
        // Its first element, which an empty object is not, no more than for Elements::objects.
        if (empty || !rider.watcher->elementEnds()) return leave();
        const auto [scanner, watcher] = static_cast<Head*>(rider.watcher)->readsOn();
        if (!scanner) return leave();
        scanner->oneElementRead(offset_ + 1 - rider.shift);
        rider.scanner = scanner;
        rider.watcher = watcher;
        return;
    }
    ElementsPrefixScanner& scanner = *rider.scanner;
    // Its own reading stands right after the element's '{': it reads the '}' as it would have,
    // the element's members read.
    scanner.offset_ = offset_ - rider.shift;
    scanner.expect_ = empty ? Expect::keyOrClose : Expect::commaOrClose;
    scanner.scanWith<true>("}", rider.watcher);
    if (scanner.ended_) leave();
}

void ElementsPrefixScanner::leave() {
    left_.push_back(riders_.back().id);
    riders_.pop_back();
}

void ElementsPrefixScanner::leaveTooDeep() {
    const Rider& rider = riders_.front();
    if (rider.scanner) rider.scanner->breakAt(offset_ - rider.shift);
    left_.push_back(rider.id);
    ++ridersWork_;
    riders_.pop_front();
}

void ElementsPrefixScanner::leaveAll() {
    // This one read between the last rider's elements, or the last one has left: every rider
    // still here is inside its element, where the byte that broke this one breaks it as well.
    for (const Rider& rider : riders_) {
        if (rider.scanner) rider.scanner->breakAt(offset_ - rider.shift);
        left_.push_back(rider.id);
        ++ridersWork_;
    }
    riders_.clear();
}

}  // namespace qor::platform::coding
