/*
 * Tests the native ad model: how a decoded response files its assets, how its click action works
 * and how its image getters behave. The helper adFrom serializes a JSON response, decodes it with
 * decodeNativeAdResponse and builds the ad through NativeAd::make, so every check goes through the
 * decoder as well. The first test needs neither the SDK nor a network. The click and image tests
 * use the NativeFormatTest fixture, whose simulated network records tracker hits and serves
 * images. The click test also clears the recorded opened URLs and counts tracker hits from a
 * per-case baseline, because both accumulate across cases.
 */
#include "NativeFormatHarness.h"

#include "Platform/Foundation/JSONDecoder.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "testing/ScopedReach.h"

namespace qor::nativetest {
namespace {

// The decode check is an EXPECT rather than an ASSERT, so a failed decode is reported but the ad
// is still built. The request id defaults to "RID", and passing std::nullopt builds an ad without
// one.
std::shared_ptr<NativeAd> adFrom(const Json& response, std::optional<std::string> requestId = "RID") {
    const auto decoded = decodeNativeAdResponse(response.dump());
    EXPECT_TRUE(decoded.isSuccess());
    return NativeAd::make(std::move(requestId), decoded.value());
}

// Builds the smallest data asset, {"id": id, "data": {"value": value}}, which fills the text
// getters checked below.
Json dataAsset(int id, const std::string& value) { return {{"id", id}, {"data", {{"value", value}}}}; }

// Assets are filed by id, and a later asset with the same id replaces the earlier one even when it
// carries nothing. Entries with id 0, id 17 or no id sit among the others, and none of the getters
// checked here returns their values.
TEST(NativeAdModel, FilesEachAssetByItsIdAndLetALaterOneReplaceIt) {
    Json assets = Json::array({
        {{"id", 1}, {"img", {{"url", "https://i.test/icon.png"}, {"w", 50}, {"h", 50}}}},
        {{"id", 2}, {"img", {{"url", "https://i.test/main.png"}, {"w", 300}}}},  // no height: no metadata
        {{"id", 7}, {"video", {{"vasttag", "https://v.test/vast.xml"}}}},
        {{"id", 3}, {"title", {{"text", "First"}, {"len", 5}}}},
        {{"id", 3}},  // a later asset without a title clears it
        {{"id", 0}, {"data", {{"value", "zero"}}}},
        {{"id", 17}, {"data", {{"value", "seventeen"}}}},
        {{"data", {{"value", "no id"}}}},
    });
    // Adds data assets for ids 4 to 16 but skips 7, so the video asset filed under 7 is not
    // replaced.
    for (int id = 4; id <= 16; ++id) {
        if (id != 7) assets.push_back(dataAsset(id, "v" + std::to_string(id)));
    }
    const auto ad = adFrom({{"ver", "1.2"}, {"assets", assets}});
    EXPECT_EQ(ad->iconUrl(), "https://i.test/icon.png");
    EXPECT_EQ(ad->iconImageMetadata(), (NativeAd::ImageMetadata{"https://i.test/icon.png", 50, 50}));
    EXPECT_EQ(ad->mainImageUrl(), "https://i.test/main.png");
    // The main image has a width but no height, so it keeps its URL and has no metadata.
    EXPECT_FALSE(ad->mainImageMetadata().has_value());
    EXPECT_EQ(ad->videoVastTag(), "https://v.test/vast.xml");
    // The bare {"id": 3} asset that comes after the title asset leaves the title empty.
    EXPECT_FALSE(ad->title().has_value());
    // Pairs each text getter, as a member-function pointer, with the data id it reads. Id 7 is
    // missing because it holds the video tag.
    const std::vector<std::pair<int, const std::optional<std::string>& (NativeAd::*)() const>> fields = {
        {4, &NativeAd::description},
        {5, &NativeAd::ctaDescription},
        {6, &NativeAd::sponsored},
        {8, &NativeAd::rating},
        {9, &NativeAd::likes},
        {10, &NativeAd::downloads},
        {11, &NativeAd::price},
        {12, &NativeAd::salePrice},
        {13, &NativeAd::phone},
        {14, &NativeAd::address},
        {15, &NativeAd::additionalDescription},
        {16, &NativeAd::displayUrl},
    };
    // Each getter must return "v" plus its own id, for example "v12" for salePrice. Streaming the
    // id labels any failure.
    for (const auto& [id, field] : fields) EXPECT_EQ(((*ad).*field)(), "v" + std::to_string(id)) << id;
    EXPECT_EQ(ad->requestId(), "RID");
    // The response has no "link" object, so there is no link.
    EXPECT_FALSE(ad->link().has_value());

    // The image metadata travels as {"url","width","height"}, all three required.
    const auto text = platform::JSONEncoder{}.encodeToString(*ad->iconImageMetadata());
    const auto json = Json::parse(text);
    EXPECT_EQ(json["url"], "https://i.test/icon.png");
    EXPECT_EQ(json["width"], 50);
    EXPECT_EQ(platform::JSONDecoder{}.decode<NativeAd::ImageMetadata>(text), *ad->iconImageMetadata());
    // A document without "height" fails to decode, because all three keys are required.
    EXPECT_ANY_THROW(platform::JSONDecoder{}.decode<NativeAd::ImageMetadata>(R"({"url":"u","width":1})"));

    // Metadata belongs to the URL filed with it: a later image under the same id never keeps
    // the sizes of the one it replaces.
    const auto image = [](int id, const std::string& url, std::optional<int> w, std::optional<int> h) {
        Json img = {{"url", url}};
        if (w) img["w"] = *w;
        if (h) img["h"] = *h;
        return Json{{"id", id}, {"img", img}};
    };
    const std::string b = "https://i.test/b.png";
    struct Case {
        Json later;
        std::optional<std::string> url;
        std::optional<NativeAd::ImageMetadata> metadata;
    };
    // Each case files a.png at 300 by 250 under id 2 and then files the later asset under the same
    // id. Only a later image with both sizes (20 by 30) gets metadata, and a bare {"id": 2} clears
    // the URL as well.
    const std::vector<Case> cases = {
        {image(2, b, std::nullopt, std::nullopt), b, std::nullopt},
        {image(2, b, 10, std::nullopt), b, std::nullopt},
        {Json{{"id", 2}}, std::nullopt, std::nullopt},
        {image(2, b, 20, 30), b, NativeAd::ImageMetadata{b, 20, 30}},
    };
    for (const auto& c : cases) {
        const auto replaced =
            adFrom({{"ver", "1.2"}, {"assets", Json::array({image(2, "https://i.test/a.png", 300, 250), c.later})}});
        EXPECT_EQ(replaced->mainImageUrl(), c.url) << c.later.dump();
        EXPECT_EQ(replaced->mainImageMetadata(), c.metadata) << c.later.dump();
    }
    // The icon id follows the same rule: a height of 16 without a width leaves b.png with no
    // metadata, and the 50 by 50 sizes of a.png are dropped.
    const auto icon =
        adFrom({{"ver", "1.2"},
                {"assets", Json::array({image(1, "https://i.test/a.png", 50, 50), image(1, b, std::nullopt, 16)})}});
    EXPECT_EQ(icon->iconUrl(), b);
    EXPECT_FALSE(icon->iconImageMetadata().has_value());
}

using NativeAdClickTest = NativeFormatTest;

TEST_F(NativeAdClickTest, AClickFiresTheFirstClickTrackerAndLetsTheHandlerDecideOnTheLinkOrItsFallback) {
    startWithDefaultContainer();
    // The first tracker carries the {{REQUEST_ID}} macro in its query, and the second has none.
    // Every case expects only the first one to be hit.
    const Json trackers = {network().trackerURL("/click-1") + "?r={{REQUEST_ID}}", network().trackerURL("/click-2")};
    // Any URL can be opened except one whose host is closed.test, which lets a case make both the
    // link and its fallback unopenable.
    application()->setCanOpenURLPolicy(
        [](const platform::URL& url) { return url.host() != std::optional<std::string>("closed.test"); });
    struct Case {
        std::string name;
        Json link;  // null: none
        std::optional<std::string> requestId;
        bool answer;                        // the handler's
        std::optional<std::string> handed;  // what the handler receives
        std::vector<std::string> trackers;  // hits
    };
    // For example, "unparsable link, openable fallback" hands the handler the fallback, and
    // "nothing openable" hands it no URL but still fires /click-1?r=R4. With no link, or with no
    // request id, no tracker is hit.
    const std::vector<Case> cases = {
        {"no link", nullptr, "R1", true, std::nullopt, {}},
        {"openable link, handler declines",
         {{"url", "https://shop.test/a"}, {"clicktrackers", trackers}},
         "R2",
         false,
         "https://shop.test/a",
         {"/click-1?r=R2"}},
        {"unparsable link, openable fallback",
         {{"url", "http://[bad"}, {"fallback", "https://shop.test/fallback"}, {"clicktrackers", trackers}},
         "R3",
         true,
         "https://shop.test/fallback",
         {"/click-1?r=R3"}},
        {"nothing openable",
         {{"url", "https://closed.test/"}, {"fallback", "https://closed.test/f"}, {"clicktrackers", trackers}},
         "R4",
         true,
         std::nullopt,
         {"/click-1?r=R4"}},
        {"no request id",
         {{"url", "https://shop.test/b"}, {"clicktrackers", trackers}},
         std::nullopt,
         true,
         "https://shop.test/b",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json response{{"ver", "1.2"}};
        // A null link leaves the "link" key out of the response entirely.
        if (!c.link.is_null()) response["link"] = c.link;
        const auto ad = adFrom(response, c.requestId);
        // Tracker hits pile up across cases, so only the hits after this count belong to the
        // current case.
        const auto hitsBefore = network().trackerHits().size();
        testing::clearOpenedURLs();
        int calls = 0;
        std::optional<std::string> handed;
        ad->performAdClicked([&](const std::optional<platform::URL>& url) {
            ++calls;
            if (url) handed = url->absoluteString();
            return c.answer;
        });
        // The handler runs exactly once and synchronously, even when there is no URL to hand it.
        EXPECT_EQ(calls, 1);  // before performAdClicked returned
        EXPECT_EQ(handed, c.handed);
        testing::pumpMainUntil([&] { return network().trackerHits().size() >= hitsBefore + c.trackers.size(); });
        // The extra 50 ms lets any unexpected hit, such as one on the second tracker, arrive
        // before the hits are compared.
        testing::pumpMainFor(std::chrono::milliseconds(50));
        const auto paths = trackerPaths();
        EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(hitsBefore), paths.end()), c.trackers);
        const auto opened = testing::openedURLs();
        // A URL is opened only when the handler received one and returned true. A declining
        // handler (R2) opens nothing.
        if (c.handed && c.answer) {
            ASSERT_EQ(opened.size(), 1U);
            EXPECT_EQ(opened[0].absoluteString(), *c.handed);
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
}

TEST_F(NativeAdClickTest, ImageGettersRefuseUnusableURLsAtOnceAndOtherwiseLoadThroughTheImageLoader) {
    const testing::ScopedAdNetworkReach adNetwork(platform::net::AddressReach::loopback);  // no container downloaded
    // The only image is an icon (id 1) with an unparsable URL. The main image has no URL at all,
    // and it is refused in the same way.
    const auto ad = adFrom({{"ver", "1.2"}, {"assets", Json::array({{{"id", 1}, {"img", {{"url", "http://[bad"}}}}})}});
    std::vector<std::string> errors;
    ad->getMainImage([&](const auto& result) { errors.push_back(result.error().errorDescription().value_or("")); });
    ad->getIconImage([&](const auto& result) { errors.push_back(result.error().errorDescription().value_or("")); });
    // Both errors were recorded before any main-loop pump, so a refused URL completes
    // synchronously.
    EXPECT_EQ(errors, (std::vector<std::string>{"Invalid main image URL", "Invalid icon image URL"}));

    // A usable URL loads asynchronously, so the test pumps the main loop until the result arrives.
    const auto served =
        adFrom({{"ver", "1.2"}, {"assets", Json::array({{{"id", 2}, {"img", {{"url", imageURL("/m.png")}}}}})}});
    std::optional<Result<std::shared_ptr<platform::UIImage>>> image;
    served->getMainImage([&](const auto& result) { image = result; });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return image.has_value(); }));
    EXPECT_TRUE(image->isSuccess()) << image->error().description();
}

}  // namespace
}  // namespace qor::nativetest
