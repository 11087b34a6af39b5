/*
 * Builds the default user identity from stored values, encodes and decodes it, and reduces the
 * three user actions. Every reducer keeps the current anonymous ID.
 */
#include "Analytics/State/UserInfo.h"

#include "Platform/Foundation/UUID.h"

namespace qor {

UserInfo UserInfo::defaultState(const StoredValueReader& storage) {
    auto userId = storage.readUserId();
    auto traits = storage.readTraits();
    // A UUID is made on every call, even when a stored anonymous ID takes its place.
    std::string fresh = platform::UUID::make().uuidString();
    auto anonymousId = storage.readAnonymousId();
    return UserInfo(anonymousId ? std::move(*anonymousId) : std::move(fresh), std::move(userId), std::move(traits));
}

void UserInfo::encode(platform::KeyedEncodingContainer& container) const {
    container.encode("anonymousId", anonymousId);
    // When userId or traits is nullopt, its key is left out.
    container.encodeIfPresent("userId", userId);
    container.encodeIfPresent("traits", traits);
}

UserInfo UserInfo::decode(const platform::KeyedDecodingContainer& container) {
    UserInfo info;
    info.anonymousId = container.decode<std::string>("anonymousId");
    // An absent key leaves the field as nullopt.
    info.userId = container.decodeIfPresent<std::string>("userId");
    info.traits = container.decodeIfPresent<JSON>("traits");
    return info;
}

UserInfo UserInfo::SetUserIdAndTraitsAction::reduce(const UserInfo& state) const {
    // Both fields are replaced, so a nullopt traits clears the stored traits.
    return UserInfo(state.anonymousId, userId, traits);
}

UserInfo UserInfo::SetTraitsAction::reduce(const UserInfo& state) const {
    return UserInfo(state.anonymousId, state.userId, traits);
}

UserInfo UserInfo::SetUserIdAction::reduce(const UserInfo& state) const {
    // The existing traits are kept.
    return UserInfo(state.anonymousId, userId, state.traits);
}

}  // namespace qor
