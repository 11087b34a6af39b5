/*
 * Test double for Request<T> in which every overridable property is a public field, returned as-is
 * by its override, so a test sets only what it needs. pipelines and dataParser fall back to
 * Request<T>'s own versions when their field is unset, keeping the library default for an unset
 * list or parser. The other optional fields are passed through unchanged, empty optionals
 * included. baseURL parses base on each call.
 */
#pragma once

#include "Networking/Client/Request/Request.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace qor::test {

// A request whose every property a test can set; the unset ones keep the defaults.
template <class T = std::string>
class ConfigurableRequest final : public Request<T> {
public:
    HTTPMethod methodValue = HTTPMethod::get;
    // A default base for requests that never go out; tests that use the loopback server overwrite
    // it with the server's baseURL.
    std::string base = "https://api.test/v1";
    std::string pathValue;
    std::optional<std::vector<platform::URLQueryItem>> pathQueriesValue;
    std::optional<Parameters> parametersValue;
    AuthenticationMethod authenticationValue = AuthenticationMethod::none();
    ContentType contentTypeValue = ContentType::none;
    std::optional<RequestAdapterList> suffixAdaptersValue;
    std::optional<ResponsePipelineList> pipelinesValue;
    std::optional<ResponsePipelineList> prefixPipelinesValue;
    std::shared_ptr<ResponsePipelineTerminator> dataParserValue;
    // The response length cap defaults to 1 MiB.
    std::size_t maximumResponseLengthValue = 1024 * 1024;
    double wholeLoadTimeoutValue = 60;

    HTTPMethod method() const override { return methodValue; }
    // base is parsed on every call, so a string that platform::URL::make cannot parse gives an
    // empty optional and the request fails while being built.
    std::optional<platform::URL> baseURL() const override { return platform::URL::make(base); }
    std::string path() const override { return pathValue; }
    std::optional<std::vector<platform::URLQueryItem>> pathQueries() const override { return pathQueriesValue; }
    std::optional<Parameters> parameters() const override { return parametersValue; }
    AuthenticationMethod authentication() const override { return authenticationValue; }
    ContentType contentType() const override { return contentTypeValue; }
    std::optional<RequestAdapterList> suffixAdapters() const override { return suffixAdaptersValue; }
    std::size_t maximumResponseLength() const override { return maximumResponseLengthValue; }
    double wholeLoadTimeout() const override { return wholeLoadTimeoutValue; }
    // An unset pipelinesValue returns the base class list, not an empty one.
    ResponsePipelineList pipelines() const override {
        return pipelinesValue ? *pipelinesValue : Request<T>::pipelines();
    }
    std::optional<ResponsePipelineList> prefixPipelines() const override { return prefixPipelinesValue; }
    std::shared_ptr<ResponsePipelineTerminator> dataParser() const override {
        return dataParserValue ? dataParserValue : Request<T>::dataParser();
    }
};

}  // namespace qor::test
