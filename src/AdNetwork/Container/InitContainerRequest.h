#pragma once

#include <cstddef>
#include <string>

#include "AdNetwork/Container.h"
#include "Networking/Client/Request/Request.h"

namespace qor {

// Downloads the container configuration of a write key: a POST of "container/" and the key on
// the ad-network base URL the start-up hands in (the facade's current environment), with an
// empty JSON parameter object.
class InitContainerRequest final : public Request<Container> {
public:
    InitContainerRequest(std::string writeKey, std::string baseURL)
        : configurationID_(std::move(writeKey)), baseURL_(std::move(baseURL)) {}

    // A container describes one app: its units (tens, rarely a few hundred), the demand platforms
    // behind them (a few hundred bytes each) and, per unit, a pass-back markup and a default ad of
    // a few KiB. A few hundred units with all of it come to about 2 MiB; 8 MiB leaves four times
    // that, while what reading it costs stays a small multiple of a size the app can spare.
    static constexpr std::size_t maximumAnswerLength = 8 * 1024 * 1024;
    // The largest container over a slow mobile link (about 1 Mbit/s) takes some 70 s, a usual one
    // (well under 2 MiB) a quarter of that; 120 s lets the largest through such a link. A download
    // that takes longer is tried again at the next start.
    static constexpr double wholeLoadSeconds = 120.0;

    AuthenticationMethod authenticationValue = AuthenticationMethod::none();
    HTTPMethod methodValue = HTTPMethod::post;

    const std::string& configurationID() const { return configurationID_; }

    HTTPMethod method() const override { return methodValue; }
    std::optional<platform::URL> baseURL() const override;
    // The ad network's own server: the address the container comes from bounds what it names.
    platform::URLRequestNamer namedBy() const override { return platform::URLRequestNamer::adNetwork; }
    std::string path() const override { return "container/" + configurationID_; }
    std::optional<Parameters> parameters() const override { return Parameters{}; }
    AuthenticationMethod authentication() const override { return authenticationValue; }
    std::size_t maximumResponseLength() const override { return maximumAnswerLength; }
    double wholeLoadTimeout() const override { return wholeLoadSeconds; }

private:
    std::string configurationID_;
    std::string baseURL_;
};

}  // namespace qor
