// The auction records in their wire form, the kinds that name them, and one auction event with
// its context.
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "AdNetwork/AdNetworkTestSupport.h"
#include "AdNetwork/AdType.h"
#include "AdNetwork/Auction/PostBidRequest.h"
#include "AdNetwork/BatchType.h"
#include "AdNetwork/Events/AdData.h"
#include "AdNetwork/Events/Batch.h"
#include "Models/OpenRTB/ImpressionBuilder.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Coding/JSONReader.h"
#include "Platform/Foundation/JSONSerialization.h"
#include "Platform/Support/DeviceProfile.h"

namespace qor::testing {
namespace {

AdData::BidWinner winner() { return AdData::BidWinner{"b", "i", 1.5F, std::nullopt, 3, "Alpha", false, 12, 101}; }

// A failure with no platform id or name and an empty inventory list.
AdData::BidError noContent() {
    return AdData::BidError{"req", std::nullopt, std::nullopt, "04", "NO_CONTENT", false, {}};
}

// Each payload is written as its own record, with no wrapper. Absent optionals are left out rather
// than written as null: adm appears only once the markup is set, and resetting dspName removes
// dsp_name.
TEST(AdData, EachPayloadIsWrittenBareWithItsOwnKeys) {
    EXPECT_EQ(encodeToText(AdData(winner())),
              R"({"id":"b","imp_id":"i","price":1.5,"dsp_id":3,"dsp_name":"Alpha","is_header_bidding":false,)"
              R"("container_id":12,"inventory_id":101})");
    AdData::BidWinner withMarkup = winner();
    withMarkup.adMarkup = "<p>";
    withMarkup.dspName.reset();
    EXPECT_EQ(encodeToText(AdData(withMarkup)),
              R"({"id":"b","imp_id":"i","price":1.5,"adm":"<p>","dsp_id":3,"is_header_bidding":false,)"
              R"("container_id":12,"inventory_id":101})");
    EXPECT_EQ(encodeToText(AdData(noContent())),
              R"({"bid_reuqest_id":"req","error_code":"04","error_reason":"NO_CONTENT","is_header_bidding":false,)"
              R"("inventory_ids":[]})");
    // The third and fourth members fill dsp_id and dsp_name. The inventory ids are written in the
    // order given.
    const AdData::BidError core{"req", -1, "core", "00", "Unknown", true, {101, 102}};
    EXPECT_EQ(encodeToText(AdData(core)),
              R"({"bid_reuqest_id":"req","dsp_id":-1,"dsp_name":"core","error_code":"00","error_reason":"Unknown",)"
              R"("is_header_bidding":true,"inventory_ids":[101,102]})");

    BidRequest request;
    request.id = "req";
    request.impression = {makeImpression()};
    // A request or response wrapped in AdData encodes to the same JSON as the bare record.
    EXPECT_EQ(encodeToJson(AdData(request)), encodeToJson(request));
    const BidResponse response{"r", std::vector<SeatBid>{}, std::nullopt, "USD", std::nullopt, std::nullopt};
    EXPECT_EQ(encodeToJson(AdData(response)), encodeToJson(response));

    // A NaN price makes encoding throw EncodingError instead of writing a non-finite number.
    AdData::BidWinner notFinite = winner();
    notFinite.price = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW((void)encodeToJson(AdData(notFinite)), platform::EncodingError);
}

// Every lookup returns an optional. Matches are exact, so a different case or a shortened name
// returns empty. Tracker types reject both 3 and -1.
TEST(Kinds, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(adTypeFromRawValue("native-ads"), AdType::nativeAds);
    for (const char* text : {"native", "Video", "", "BANNER"}) EXPECT_FALSE(adTypeFromRawValue(text)) << text;
    EXPECT_EQ(rawValue(AdType::video), "video");
    EXPECT_EQ(name(*adTrackerTypeFromRawValue(1)), "clicked");
    EXPECT_FALSE(adTrackerTypeFromRawValue(3));
    EXPECT_FALSE(adTrackerTypeFromRawValue(-1));
    EXPECT_EQ(batchTypeFromRawValue("bidWinner"), BatchType::bidWinner);
    EXPECT_FALSE(batchTypeFromRawValue("BidRequest"));
    EXPECT_FALSE(batchEventTypeFromRawValue("Track"));
    EXPECT_EQ(encodeToJson(std::vector<BatchEventType>{BatchEventType::track}), Json::parse(R"(["track"])"));
}

// fillBatchAdData keeps a payload only when its kind matches the batch type. Each pair here
// mismatches, and the nullopt entry shows that no payload also leaves adData absent. The encoded
// context then has no adData key at all.
TEST(Batch, ThePayloadLandsOnlyUnderTheKindThatCallsForIt) {
    const std::vector<std::pair<BatchType, std::optional<AdData>>> mismatched = {
        {BatchType::bidRequest, AdData(BidResponse{"r", {}, {}, {}, {}, {}})},
        {BatchType::bidWinner, AdData(noContent())},
        {BatchType::bidError, AdData(winner())},
        {BatchType::bidResponse, std::nullopt},
    };
    for (const auto& [kind, data] : mismatched) {
        Batch batch;
        batch.fillBatchAdData(kind, data);
        EXPECT_FALSE(batch.context.adData.has_value());
        EXPECT_FALSE(encodeToJson(batch)["context"].contains("adData"));
    }
}

TEST(Batch, TheContextIsTakenFromThePlatformWithItsFallbacks) {
    const platform::DeviceProfile saved = platform::currentDeviceProfile();
    platform::updateDeviceProfile([](platform::DeviceProfile& profile) {
        profile.model = "iPhone";
        profile.name = "Test phone";
        profile.systemName = "iOS";
        profile.identifierForVendor.reset();
        profile.identifierForVendorFromAppHome = false;
        profile.preferredLanguages.clear();
        profile.mainScreen.width = 390;
        profile.mainScreen.height = 844.5;
        profile.timeZoneIdentifier = "Asia/Ho_Chi_Minh";
    });
    platform::Bundle::main()->setInfoDictionary(platform::PlistDictionary{
        {"CFBundleName", "Demo"}, {"CFBundleShortVersionString", "2.3"}, {"CFBundleVersion", 7}});
    const Batch::Context context = makeBatchContext();
    platform::setDeviceProfile(saved);

    // Constructed positionally; the expected head shows the keys in the order they are written.
    Batch batch{"anon", BatchType::bidError, "req", "2024-03-05 14:07:09", BatchEventType::track, "key@ios", context};
    const std::string head = R"({"anonymousId":"anon","name":"bidError","requestId":"req",)"
                             R"("timestamp":"2024-03-05 14:07:09","type":"track","writeKey":"key@ios",)";
    // These are the fallbacks the edited profile produces. No vendor identifier gives device id
    // "unknown". No preferred language gives locale "en-US". The numeric CFBundleVersion gives
    // version "unknown", while build takes "2.3". Screen sizes are written as strings with a
    // fraction, so 390 becomes "390.0". The "/" in the time zone is escaped as "\/".
    const std::string contextText =
        R"("context":{"app":{"build":"2.3","name":"Demo","namespace":"unknown","version":"unknown"},)"
        R"("device":{"id":"unknown","manufacturer":"Apple","model":"iPhone","name":"Test phone","type":"iOS"},)"
        R"("locale":"en-US","screen":{"width":"390.0","height":"844.5"},"timezone":"Asia\/Ho_Chi_Minh")";
    EXPECT_EQ(encodeToText(batch), head + contextText + "}}");
    batch.fillBatchAdData(BatchType::bidError, AdData(noContent()));
    // Filling the payload adds adData as the context's last key; nothing else in the text changes.
    EXPECT_EQ(encodeToText(batch), head + contextText + R"(,"adData":)" + encodeToText(AdData(noContent())) + "}}");

    // A fresh stamp has the same shape as the fixed one: 19 characters, with '-' at 4, a space at
    // 10 and ':' at 16.
    const std::string stamp = batchTimestamp();
    ASSERT_EQ(stamp.size(), 19U);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], ' ');
    EXPECT_EQ(stamp[16], ':');
}

// A bid as an endpoint may write it: escapes, text beyond ASCII, "/" escaped and not, nulls, keys
// the record does not know (one nested, "w" repeated: the last wins), and `extra` members last.
std::string bidText(std::size_t n, const std::string& extra = {}) {
    // For n = 9, id is "b9", price is to_string(9 % 7) followed by ".25", which gives 2.25, and
    // the second "w" is 9. The markup alone exceeds 1000 bytes. `extra` goes just before the
    // closing brace, so a repeated key in it comes last.
    const std::string i = std::to_string(n);
    return "{\"id\":\"b" + i + "\",\"impid\":\"i\\/" + i + "\",\"price\":" + std::to_string(n % 7) +
           ".25,\"nurl\":\"https://w.example/" + i +
           "?e=\\u00e9\",\"burl\":null,\"adm\":\"<p class=\\\"c\\\">caf\xc3\xa9 " + "\\u20ac\\ud83d\\ude00\\t" +
           std::string(1000, 'x') + "<\\/p>\",\"w\":1,\"zz\":{\"k\":[1,null,{\"d\":[]}]}," +
           "\"ext\":{\"context\":{\"k\":\"v/\"},\"vade\":null},\"w\":" + i + extra + "}";
}

// The seats of `bids` bids (over 1 KB each): two, each followed by an empty one; bid 100 is
// `bid100` when given.
std::string seatsText(std::size_t bids, const std::string& bid100 = {}) {
    // Builds one seat holding bids [from, to), with bid 100 swapped for `bid100` when it is
    // non-empty. An empty seat follows it, and that empty seat is named "e" only after seat "a".
    const auto seat = [&](std::size_t from, std::size_t to, const std::string& name) {
        std::string text = "{\"bid\":[";
        for (std::size_t n = from; n < to; ++n) {
            text += (n > from ? "," : "") + (n == 100 && !bid100.empty() ? bid100 : bidText(n));
        }
        return text + "],\"seat\":\"" + name + "\",\"group\":1,\"x\":null},{\"bid\":[]" +
               (name == "a" ? ",\"seat\":\"e\"" : "") + "}";
    };
    // Seat "a" holds bids 0 to 49. Seat "b" holds 50 to bids - 1, so answerText(130) puts 80 bids,
    // including bid 100, in seat "b".
    return seat(0, 50, "a") + "," + seat(50, bids, "b");
}

// An answer whose long "seatbid" takes the place of a short one before it, with "id" repeated.
std::string answerText(std::size_t bids, const std::string& bid100 = {}) {
    // The short seatbid and the first id come before the long seatbid and the final id, so a
    // reading that keeps the last value sees the long list.
    return "{\"id\":\"first\",\"seatbid\":[{\"bid\":[]}],\"cur\":null,\"unknown\":{\"a\":[{\"b\":\"\\/\"}]}," +
           ("\"seatbid\":[" + seatsText(bids, bid100)) +
           "],\"id\":\"r\\u00e9\\/1\",\"customdata\":\"caf\xc3\xa9 \\\"q\\\" a/b\",\"nbr\":null}";
}

// The value decoded, or the failure's kind, coding path and description.
template <class T, class Decode>
std::variant<T, std::string> attempt(Decode&& decode) {
    // Gives the decoded value or the error's text; comparing two attempts therefore also compares
    // failure messages byte for byte.
    try {
        return decode();
    } catch (const platform::DecodingError& error) {
        return error.what();
    }
}

// Wraps the event in a bidResponse batch, so the bytes compared are those written inside a batch
// context.
std::string eventText(const AdData& event) {
    Batch batch;
    batch.fillBatchAdData(BatchType::bidResponse, event);
    return encodeToText(batch);
}

// A long answer is read with its seat list kept as text and read a seat at a time, and its event
// written a seat at a time: the values, the failures and the event's bytes are those of reading
// the same text whole first.
TEST(ReceivedBidResponse, ALongAnswerReadASeatAtATimeIsTheAnswerReadWhole) {
    // kept: the event holds the decoded response. written: the event holds encoded text. fails:
    // decoding throws.
    enum Outcome { kept, written, fails };
    struct Case {
        std::string name;
        std::string text;
        Outcome outcome;
    };
    // `open` is the answer without its closing brace, so cases can append members to the same
    // top-level object.
    const std::string answer = answerText(130);
    const std::string open = answer.substr(0, answer.size() - 1);
    const std::vector<Case> cases{
        {"130 bids", answer, written},
        {"64 bids", answerText(64), kept},
        {"a short list under the same key after", open + ",\"seatbid\":[{\"bid\":[" + bidText(7) + "]}]}", kept},
        {"a second long list under the same key", open + ",\"seatbid\":[" + seatsText(90) + "]}", written},
        {"null under the same key after", open + ",\"seatbid\":null}", kept},
        {"a string under the same key after", open + ",\"seatbid\":\"x\"}", fails},
        {"an unknown long list", open + ",\"long_list\":[" + answer + "," + answer + "]}", written},
        {"a byte-order mark", "\xEF\xBB\xBF" + answer, written},
        {"a string width deep down", answerText(130, bidText(100, ",\"w\":\"320\"")), fails},
        {"a required key missing", answerText(130, R"({"id":"x","price":1})"), fails},
        {"a null id", answerText(130, bidText(100, ",\"id\":null")), fails},
        {"an unknown raw value", answerText(130, bidText(100, ",\"api\":99")), fails},
        {"a width past Int64", answerText(130, bidText(100, ",\"w\":9223372036854775808")), fails},
        {"a price past Float", answerText(130, bidText(100, ",\"price\":1e39")), fails},
        {"a height past Double", answerText(130, bidText(100, ",\"h\":1e400")), fails},
        {"a width past 64 bits", answerText(130, bidText(100, ",\"w\":18446744073709551616")), fails},
        {"nesting at the limit",
         answerText(130, bidText(100, ",\"zz\":" + std::string(507, '[') + std::string(507, ']'))), written},
        {"nesting too deep", answerText(130, bidText(100, ",\"zz\":" + std::string(508, '[') + std::string(508, ']'))),
         fails},
        {"invalid UTF-8", answerText(130, bidText(100, ",\"adm\":\"\xff\"")), fails},
        {"a lone surrogate", answerText(130, bidText(100, ",\"adm\":\"\\udc00\"")), fails},
        {"a stray comma deep down", answerText(130, bidText(100) + ","), fails},
        {"a seat that is not an object", open + ",\"seatbid\":[" + seatsText(120) + ",1]}", fails},
        {"truncated", answer.substr(0, answer.size() - 1), fails},
        {"something after the object", answer + " x", fails},
        {"an array", "[" + answer + "]", fails},
        {"a string", "\"" + std::string(70000, 's') + "\"", fails},
        {"a long list as the document", "[" + seatsText(120) + "]", fails},
    };
    // The 130-bid answer, read with deferral, holds exactly one deferred member, so the cases
    // below go through the deferred reading.
    ASSERT_EQ(platform::coding::readWellFormedObjectDeferring(answer, platform::JSONSerialization::maxDepth,
                                                              platform::JSONDecoder::kDeferredLength)
                  ->deferred.size(),
              1U);
    platform::JSONDecoder snakeCase;
    snakeCase.keyDecodingStrategy = platform::KeyDecodingStrategy::convertFromSnakeCase;
    platform::JSONEncoder sorted;
    sorted.sortedKeys = true;
    // Every case runs under both key strategies, and both must agree with the whole reading.
    for (const platform::JSONDecoder& decoder : {platform::JSONDecoder(), snakeCase}) {
        for (const Case& item : cases) {
            SCOPED_TRACE(item.name);
            const std::string& text = item.text;
            // Every case text is kept at least kDeferredLength bytes long.
            ASSERT_GE(text.size(), platform::JSONDecoder::kDeferredLength);
            // The reference: the text is first decoded to Any, and only then to BidResponse.
            const auto whole =
                attempt<BidResponse>([&] { return decoder.decode<BidResponse>(decoder.decode<platform::Any>(text)); });
            EXPECT_EQ(attempt<BidResponse>([&] { return decoder.decode<BidResponse>(text); }), whole);
            const auto received =
                attempt<ReceivedBidResponse>([&] { return decoder.decode<ReceivedBidResponse>(text); });
            // Whether the whole reading fails must match the case's expected outcome before
            // anything else is compared.
            ASSERT_EQ(std::holds_alternative<std::string>(whole), item.outcome == fails);
            if (const auto* failure = std::get_if<std::string>(&whole)) {
                // On failure, the seat-at-a-time reading must fail with the same kind, coding path
                // and description.
                EXPECT_EQ(std::get<std::string>(received), *failure);
                continue;
            }
            const BidResponse& response = std::get<BidResponse>(whole);
            const ReceivedBidResponse& got = std::get<ReceivedBidResponse>(received);
            // Only the written cases keep their event as encoded text.
            EXPECT_EQ(got.event.as<AdData::EncodedBidResponse>() != nullptr, item.outcome == written);
            EXPECT_EQ(eventText(got.event), eventText(AdData(response)));
            // With sorted keys the encoding no longer depends on member order, so this also checks
            // the event's content as well as its bytes in a batch.
            EXPECT_EQ(sorted.encodeToString(got.event), sorted.encodeToString(AdData(response)));
            // The last bid of the last non-empty seat. For answerText(130) that is bid 129 in seat
            // "b", since the empty seat after it is skipped. When a short list follows under the
            // same key, it is bid 7.
            std::optional<Bid> last;
            for (const auto& seat : response.seatBids.value_or(std::vector<SeatBid>{})) {
                if (!seat.bids.empty()) last = seat.bids.back();
            }
            EXPECT_EQ(got.lastBid, last);
        }
    }
}

}  // namespace
}  // namespace qor::testing
