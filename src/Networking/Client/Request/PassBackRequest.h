#pragma once

#include "Networking/Client/Request/Request.h"

#include <cstddef>
#include <memory>
#include <string>

namespace qor {

// Fetches whatever a full URL points to and hands the body back as text, an answer longer than
// maximumLength or a load longer than wholeLoadSeconds failing it. A URL string that does not
// parse fails the building with missingURL.
class PassBackRequest final : public Request<std::string> {
public:
    PassBackRequest(std::string url, std::size_t maximumLength, double wholeLoadSeconds)
        : url_(std::move(url)), maximumLength_(maximumLength), wholeLoadSeconds_(wholeLoadSeconds) {}

    AuthenticationMethod authenticationValue = AuthenticationMethod::none();
    HTTPMethod methodValue = HTTPMethod::get;
    ContentType contentTypeValue = ContentType::none;
    std::shared_ptr<ResponsePipelineTerminator> dataParserValue = std::make_shared<StringParsePipeline>();

    HTTPMethod method() const override { return methodValue; }
    // The given URL; nothing when the text is not an absolute URL with a host.
    std::optional<platform::URL> baseURL() const override;
    // An ad's markup URL: a bid names it.
    platform::URLRequestNamer namedBy() const override { return platform::URLRequestNamer::remoteData; }
    std::string path() const override { return {}; }
    std::optional<Parameters> parameters() const override { return Parameters{}; }
    AuthenticationMethod authentication() const override { return authenticationValue; }
    ContentType contentType() const override { return contentTypeValue; }
    std::shared_ptr<ResponsePipelineTerminator> dataParser() const override { return dataParserValue; }
    std::size_t maximumResponseLength() const override { return maximumLength_; }
    double wholeLoadTimeout() const override { return wholeLoadSeconds_; }

private:
    std::string url_;
    std::size_t maximumLength_;
    double wholeLoadSeconds_;
};

// Asks the IP-echo service for its plain-text trace ("key=value" lines, one of them "ip=...").
class FetchIPRequest final : public Request<std::string> {
public:
    FetchIPRequest(AuthenticationMethod authentication, HTTPMethod method, ContentType contentType,
                   std::shared_ptr<ResponsePipelineTerminator> dataParser)
        : authenticationValue(std::move(authentication)),
          methodValue(method),
          contentTypeValue(contentType),
          dataParserValue(std::move(dataParser)) {}

    // What the system's one sender uses: no authentication, GET, no content type, text.
    static FetchIPRequest standard() {
        return FetchIPRequest(AuthenticationMethod::none(), HTTPMethod::get, ContentType::none,
                              std::make_shared<StringParsePipeline>());
    }

    // The trace is a dozen "key=value" lines of a few dozen bytes: about 300 bytes, never near
    // 1 KiB. 16 KiB leaves room for a service that adds lines, and is still nothing to hold.
    static constexpr std::size_t maximumAnswerLength = 16 * 1024;
    // One small answer: a slow link's connection and TLS handshake take a few seconds at worst.
    // 30 s, the idle time-out, is many times that; the address is asked for again at the next
    // start.
    static constexpr double wholeLoadSeconds = 30.0;

    AuthenticationMethod authenticationValue;
    HTTPMethod methodValue;
    ContentType contentTypeValue;
    std::shared_ptr<ResponsePipelineTerminator> dataParserValue;

    HTTPMethod method() const override { return methodValue; }
    // The deployment's IP-echo base URL, read when the request is built.
    std::optional<platform::URL> baseURL() const override;
    std::string path() const override { return "cdn-cgi/trace"; }
    std::optional<Parameters> parameters() const override { return Parameters{}; }
    AuthenticationMethod authentication() const override { return authenticationValue; }
    ContentType contentType() const override { return contentTypeValue; }
    std::shared_ptr<ResponsePipelineTerminator> dataParser() const override { return dataParserValue; }
    std::size_t maximumResponseLength() const override { return maximumAnswerLength; }
    double wholeLoadTimeout() const override { return wholeLoadSeconds; }
};

}  // namespace qor
