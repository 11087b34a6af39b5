/*
 * Keeps the process-wide environment and starts the SDK. start makes the shared Session, takes the
 * write keys from the given config or else from the Info.plist's QORSDKConfig dictionary, then
 * sets up analytics and the ad network. The environment, held in an atomic, chooses the ad-network
 * base URL that is passed to the network when it is made.
 */
#include "AdNetwork/QOR.h"

#include <atomic>

#include "AdNetwork/AdController.h"
#include "AdNetwork/Container/AdNetwork.h"
#include "AdNetwork/Container/CappingManager.h"
#include "Core/DeploymentValues.h"
#include "Networking/Client/Session/Session.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Support/FatalError.h"

namespace qor {
namespace {

std::atomic<QOR::Environment>& storedEnvironment() {
    // Starts at production; being atomic, it can be read and set from any thread without a lock.
    static std::atomic<QOR::Environment> environment{QOR::Environment::production};
    return environment;
}

const std::string* stringValue(const platform::PlistDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.asString();
}

}  // namespace

QOR::Environment QOR::environment() { return storedEnvironment().load(); }

void QOR::setEnvironment(Environment environment) {
    switch (environment) {
        case Environment::test:
        case Environment::staging:
        case Environment::production:
            storedEnvironment().store(environment);
            return;
    }
    // A raw value outside the three cases names no deployment: the environment stays.
}

std::string QOR::adNetworkBaseURL() {
    switch (environment()) {
        case Environment::test:
            return deployment::adNetworkTestBaseURL();
        case Environment::staging:
            return deployment::adNetworkStagingBaseURL();
        case Environment::production:
            break;
    }
    // Production is also where a raw value outside the three cases ends up.
    return deployment::adNetworkProductionBaseURL();
}

std::optional<QOR::Config::Values> QOR::readInfoPlistConfig() {
    const auto info = platform::Bundle::main()->infoDictionary();
    // Each missing or mistyped step (no info dictionary, no QORSDKConfig dictionary, no writeKey
    // string) yields nothing; writeKeyForAdNetwork alone is optional.
    if (!info) return std::nullopt;
    const auto config = info->find("QORSDKConfig");
    if (config == info->end()) return std::nullopt;
    const auto* dictionary = config->second.asDictionary();
    if (!dictionary) return std::nullopt;
    const auto* writeKey = stringValue(*dictionary, "writeKey");
    if (!writeKey) return std::nullopt;
    Config::Values values{*writeKey, std::nullopt};
    if (const auto* adNetworkKey = stringValue(*dictionary, "writeKeyForAdNetwork")) {
        values.writeKeyForAdNetwork = *adNetworkKey;
    }
    return values;
}

void QOR::start(const std::shared_ptr<Config>& config) {
    Session::setSharedInstance(Session::makeDefault());
    std::optional<Config::Values> values;
    if (config) {
        values = config->values;
    } else {
        values = readInfoPlistConfig();
        // A given config is used as it is, never merged with the plist; with neither a config nor
        // a readable plist entry, the process stops here.
        if (!values) platform::fatalError(invalidInfoPlistMessage);
    }
    Analytics::setSharedInstance(Analytics::make(Configuration::make(values->writeKey)));
    // The ad network uses its own key when one is set, else the analytics write key.
    setUpAdNetwork(values->writeKeyForAdNetwork.value_or(values->writeKey));
}

void QOR::setUpAdNetwork(const std::string& writeKey) {
    // One capping manager goes both into the network and into the shared slot; the network becomes
    // shared only after the AdController, and is then initialized with the key.
    auto cappingManager = std::make_shared<CappingManager>();
    auto network = AdNetwork::make(cappingManager, adNetworkBaseURL());
    CappingManager::setSharedInstance(std::move(cappingManager));
    AdController::setSharedInstance(std::make_shared<AdController>());
    AdNetwork::setSharedInstance(std::move(network));
    AdNetwork::sharedInstance()->initializeAdNetwork(writeKey);
}

// Dereferences the shared network, so setUpAdNetwork must have run first.
std::optional<Container> QOR::adNetworkContainer() { return AdNetwork::sharedInstance()->container(); }

}  // namespace qor
