/*
 * Builds the answer's event text from the inside out: bids are appended comma-separated into the
 * current seat's list, each ended seat wraps that list and joins the seats' list, and finish wraps
 * the seats in the answer.
 */
#include "AdNetwork/Events/BidResponseTextWriter.h"

#include <string_view>
#include <utility>

#include "Core/TextAroundList.h"
#include "Platform/Foundation/JSONEncoder.h"

namespace qor {
namespace {

void appendText(std::string_view element, std::string& list) {
    if (!list.empty()) list += ',';
    list += element;
}

template <class Record>
void appendRecord(const Record& element, std::string& list) {
    if (!list.empty()) list += ',';
    platform::JSONEncoder().encodeAppending(element, list);
}

}  // namespace

void BidResponseTextWriter::addBid(const Bid& bid) { appendRecord(bid, bids_); }

void BidResponseTextWriter::endSeat(const SeatBid& seat) {
    // std::exchange hands over the bids' text and leaves bids_ empty, so the next seat's first bid
    // starts without a leading comma.
    appendText(TextAroundList::of(seat, "bid").around(std::exchange(bids_, {})), seats_);
}

AdData::EncodedBidResponse BidResponseTextWriter::finish(const BidResponse& response) && {
    return {TextAroundList::of(response, "seatbid").around(std::move(seats_))};
}

}  // namespace qor
