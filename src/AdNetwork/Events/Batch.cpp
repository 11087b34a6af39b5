/*
 * Builds the context that auction events carry, read from the platform's bundle, device, locale,
 * screen and time zone. It also decides which payload each event kind may hold. fillBatchAdData is
 * used after an event is built, so a payload of the wrong kind never reaches the context.
 */
#include "AdNetwork/Events/Batch.h"

#include "Core/SDKLog.h"
#include "Models/OpenRTB/BundleReaders.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"
#include "Platform/UIKit/UIDevice.h"
#include "Platform/UIKit/UIScreen.h"

namespace qor {

namespace {

constexpr const char* unknownValue = "unknown";

// False for an empty optional as well as for a payload holding another alternative.
template <class Payload>
bool holds(const std::optional<AdData>& data) {
    return data && data->as<Payload>() != nullptr;
}

// Request and response kinds accept either the typed record or its pre-encoded text; error and
// winner kinds have only the typed form.
bool payloadFits(BatchType kind, const std::optional<AdData>& data) {
    switch (kind) {
        case BatchType::bidRequest:
            return holds<BidRequest>(data) || holds<AdData::EncodedBidRequest>(data);
        case BatchType::bidResponse:
            return holds<BidResponse>(data) || holds<AdData::EncodedBidResponse>(data);
        case BatchType::bidError:
            return holds<AdData::BidError>(data);
        case BatchType::bidWinner:
            return holds<AdData::BidWinner>(data);
    }
    // Reached only for a BatchType value outside the listed cases, which then takes no payload.
    return false;
}

}  // namespace

void Batch::fillBatchAdData(BatchType kind, std::optional<AdData> data) {
    // A payload that does not fit is dropped with the moved-in optional, and any payload already
    // in the context stays.
    if (payloadFits(kind, data)) context.adData = std::move(data);
}

Batch::Context makeBatchContext() {
    Batch::Context context;
    const auto bundle = platform::Bundle::main();
    // "build" carries the short version and "version" the bundle version, as the collection
    // endpoint has always received them.
    context.app.build = appVersion(*bundle).value_or(unknownValue);
    context.app.name = appName(*bundle).value_or(unknownValue);
    context.app.namespace_ = bundle->bundleIdentifier().value_or(unknownValue);
    context.app.version = appBuild(*bundle).value_or(unknownValue);

    const auto device = platform::UIDevice::current();
    // Without a vendor identifier the id becomes "unknown", which every such device then shares.
    context.device.id = device->identifierForVendor().value_or(unknownValue);
    context.device.manufacturer = "Apple";
    context.device.model = device->model();
    context.device.name = device->name();
    context.device.type = device->systemName();

    const auto languages = platform::Locale::preferredLanguages();
    // Only the first preferred language is kept.
    context.locale = languages.empty() ? "en-US" : languages.front();

    const auto bounds = platform::UIScreen::main()->bounds();
    // The bounds are stored as text so the context stays all text.
    context.screen.width = detail::describeDouble(bounds.width());
    context.screen.height = detail::describeDouble(bounds.height());
    context.timezone = platform::TimeZone::current().identifier;
    return context;
}

// The text has no zone offset; the context's timezone field is what names the zone.
std::string batchTimestamp() { return platform::localDateTimeString(platform::Date::now()); }

}  // namespace qor
