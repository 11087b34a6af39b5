/*
 * Builds the default System state and reduces its two actions. Each reducer returns a changed copy
 * and leaves the given state as it was.
 */
#include "Analytics/State/System.h"

#include "Core/DeploymentValues.h"

namespace qor {

System System::defaultState(const std::shared_ptr<Configuration>& configuration, const StoredValueReader& storage) {
    // Stored settings win, and the configuration is read only when nothing is stored.
    std::optional<Settings> settings = storage.readSettings();
    if (!settings) {
        const auto values = configuration->values();
        if (values.defaultSettings) {
            settings = values.defaultSettings;
        } else {
            settings = Settings(values.writeKey, deployment::collectionEndpointURL());
        }
    }
    return System(configuration, std::move(settings), false, true);
}

System System::AddDestinationToSettingsAction::reduce(const System& state) const {
    // No settings, no integrations, or integrations that are not a JSON object: the state comes
    // back unchanged.
    if (!state.settings || !state.settings->integrations) return state;
    const auto* members = state.settings->integrations->object();
    if (members == nullptr) return state;
    System result = state;
    try {
        auto dictionary = state.settings->integrations->dictionaryValue().value();
        // For example, {"A":{}} with key "B" becomes {"A":{},"B":true}; an existing "B" is
        // overwritten with true.
        dictionary.set(key, platform::Any(true));
        result.settings->integrations = JSON::fromAny(dictionary);
    } catch (const JSON::JSONError&) {
        // On a conversion error the result drops the integrations entirely rather than keeping the
        // old ones.
        result.settings->integrations = std::nullopt;
    }
    return result;
}

System System::ToggleEnabledAction::reduce(const System& state) const {
    System result = state;
    result.enabled = enabled;
    return result;
}

}  // namespace qor
