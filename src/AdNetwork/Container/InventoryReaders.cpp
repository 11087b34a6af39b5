/*
 * Small readers over a container's inventories and a unit's metadata: unit lookup, format and
 * floor checks, a fallback bid from pass-back markup, video fields, responsive banner height and
 * close-button timing.
 */
#include "AdNetwork/Container/InventoryReaders.h"

#include <cmath>

#include "Platform/Foundation/UUID.h"

namespace qor {

// A linear scan in list order, so with duplicate ids the first wins. The pointer points into the
// container and is valid only while that container lives.
const Inventory* findInventory(const Container& container, std::int64_t adUnitID) {
    for (const Inventory& inventory : container.inventories) {
        if (inventory.id == adUnitID) return &inventory;
    }
    return nullptr;
}

bool inventoryServes(const Inventory& inventory, AdType type) {
    // An exact text comparison with the type's raw value, case included.
    return !inventory.format || *inventory.format == rawValue(type);
}

// With a floor of 0.5, a price of 0.5 passes and 0.49 fails; without a floor, any price of at
// least 0 passes.
bool meetsFloor(const Inventory& inventory, float price) { return price >= inventory.floorPrice.value_or(0.0F); }

std::optional<std::string> passBackMarkup(const Metadata& metadata) {
    if (!metadata.passBack || metadata.passBack->empty()) return std::nullopt;
    return metadata.passBack;
}

std::optional<Bid> passBackBid(const Metadata& metadata, const std::string& requestId) {
    auto markup = passBackMarkup(metadata);
    if (!markup) return std::nullopt;
    // Two separate UUIDs are made, so the id and impression id differ from each other and from one
    // call to the next.
    return Bid(platform::UUID::make().uuidString(), platform::UUID::make().uuidString(), 0.0F, std::move(markup),
               requestId);
}

VideoMetadata videoMetadata(const Metadata& metadata) {
    VideoMetadata video;
    video.mines = metadata.mines;
    video.minDuration = metadata.minDuration;
    video.maxDuration = metadata.maxDuration;
    video.protocols = metadata.protocols;
    video.startDelay = metadata.startDelay;
    video.linearity = metadata.linearity;
    video.skip = metadata.skip;
    video.skipMin = metadata.skipMin;
    video.skipAfter = metadata.skipAfter;
    video.minBitrate = metadata.minBitrate;
    video.maxBitrate = metadata.maxBitrate;
    return video;
}

std::optional<double> adaptiveHeight(const Metadata& metadata, double width) {
    // Only sizes that make sense give one: a negative side or width would go to the bidders.
    if (metadata.responsive != true || metadata.width <= 0 || metadata.height <= 0) return std::nullopt;
    // A NaN or infinite width is rejected here, before it could reach the division.
    if (!std::isfinite(width) || width <= 0) return std::nullopt;
    // std::round takes halves away from zero.
    return std::round(width * static_cast<double>(metadata.height) / static_cast<double>(metadata.width));
}

std::optional<std::int64_t> closeButtonFadeSeconds(const Metadata& metadata) {
    // An absent ad_close counts as false, in the same way responsive does above.
    if (metadata.adClose != true) return std::nullopt;
    return metadata.adCloseDelay.value_or(0);
}

}  // namespace qor
