/*
 * Assembles the default shape of a request: the adapter chain that turns a URLRequest into the one
 * sent, and the response pipelines its answer runs through. Adapters that depend on nothing per
 * request are built once into function-local statics and shared. The body or parameter encoder and
 * the token adapter are made anew on each call from the request's current values.
 */
#include "Networking/Client/Request/Request.h"

#include <array>

#include "Core/DeploymentValues.h"
#include "Networking/Client/QORSDKError.h"
#include "Networking/Client/Request/Redirectors.h"
#include "Networking/Client/Request/UserAgent.h"
#include "Platform/Support/FatalError.h"

namespace qor {
namespace {

// The request's parameters; a request that cannot make them fails as a JSON encoding failure,
// so that it is never sent without them.
std::optional<Parameters> madeParameters(const AnyRequest& request) {
    // Returns nullopt when the request has no parameters. A QORSDKError it throws passes through
    // unchanged; any other exception is wrapped, with the current exception kept inside.
    try {
        return request.parameters();
    } catch (const QORSDKError&) {
        throw;
    } catch (...) {
        throw QORSDKError(QORSDKError::requestFailed{
            QORSDKError::RequestErrorReason::jsonEncodingFailed{AnyError(std::current_exception())}});
    }
}

// The adapters of the chain that hold nothing of one request, made once and shared by every
// request (they are immutable): the fixed headers with the default user agent, which does not
// change for the process, each method, and each Content-Type.
const std::shared_ptr<const RequestAdapter>& fixedHeaders() {
    // Heap-allocated and never freed, so the returned reference stays usable even while other
    // statics are destroyed at exit; the adapters below follow the same pattern.
    static const auto* adapter =
        new std::shared_ptr<const RequestAdapter>(std::make_shared<HeaderAdapter>(defaultUserAgent()));
    return *adapter;
}

std::shared_ptr<const RequestAdapter> methodSetter(HTTPMethod method) {
    return std::make_shared<AnyRequestAdapter>([method](platform::URLRequest urlRequest) {
        urlRequest.setHTTPMethod(std::string(rawValue(method)));
        return urlRequest;
    });
}

const std::shared_ptr<const RequestAdapter>& settingMethod(HTTPMethod method) {
    // In the order of the cases.
    static const auto* adapters = new std::array{methodSetter(HTTPMethod::get), methodSetter(HTTPMethod::post),
                                                 methodSetter(HTTPMethod::put), methodSetter(HTTPMethod::delete_)};
    // The enum's underlying value is the index, so get, post, put and delete_ must be 0 to 3 in
    // that order; put, for example, casts to 2 and picks the third setter.
    return (*adapters)[static_cast<std::size_t>(method)];
}

std::shared_ptr<const RequestAdapter> contentTypeSetter(std::string value) {
    return std::make_shared<AnyRequestAdapter>([value = std::move(value)](platform::URLRequest urlRequest) {
        urlRequest.setValue(value, "Content-Type");
        return urlRequest;
    });
}

// JSON bodies are labelled text/plain on purpose: the servers expect it.
const std::shared_ptr<const RequestAdapter>& settingContentType(ContentType contentType) {
    static const auto* form = new std::shared_ptr<const RequestAdapter>(
        contentTypeSetter("application/x-www-form-urlencoded; charset=utf-8"));
    static const auto* text = new std::shared_ptr<const RequestAdapter>(contentTypeSetter("text/plain"));
    // Every value other than formUrlEncoded, json included, gets text/plain.
    return contentType == ContentType::formUrlEncoded ? *form : *text;
}

}  // namespace

std::optional<platform::URL> AnyRequest::baseURL() const {
    // Nothing when the deployment's base URL cannot be parsed, which makes buildURLRequest fail
    // with missingURL.
    return platform::URL::make(deployment::kDefaultRequestBaseURL);
}

RequestAdapterList AnyRequest::adapters() const { return defaultAdapters(*this); }

ResponsePipelineList AnyRequest::pipelines() const { return defaultPipelines(*this); }

std::shared_ptr<ResponsePipelineTerminator> AnyRequest::dataParser() const {
    return std::make_shared<JSONParsePipeline>(sharedJSONDecoder());
}

RequestAdapterList defaultAdapters(const AnyRequest& request) {
    RequestAdapterList list;
    // At most five adapters are pushed: fixed headers, method, one body or parameter adapter,
    // Content-Type, token.
    list.reserve(5);
    list.push_back(fixedHeaders());

    const HTTPMethod method = request.method();
    list.push_back(settingMethod(method));

    const ContentType contentType = request.contentType();
    // A premade body is asked for only on non-GET JSON requests; when one is there, parameters()
    // is never called.
    const auto encodedBody =
        method != HTTPMethod::get && contentType == ContentType::json ? request.encodedJSONBody() : nullptr;
    if (encodedBody) {
        list.push_back(std::make_shared<AnyRequestAdapter>([encodedBody](platform::URLRequest urlRequest) {
            urlRequest.setHTTPBody(*encodedBody);
            return urlRequest;
        }));
    } else if (auto parameters = madeParameters(request)) {
        if (method == HTTPMethod::get) {
            list.push_back(std::make_shared<URLQueryEncoder>(std::move(*parameters)));
        } else if (contentType == ContentType::formUrlEncoded) {
            list.push_back(std::make_shared<FormUrlEncodedParameterEncoder>(std::move(*parameters)));
        } else if (contentType == ContentType::json) {
            list.push_back(std::make_shared<JSONParameterEncoder>(std::move(*parameters)));
        } else {
            platform::fatalError("[QORSDK] You must specify a contentType to use POST request.");
        }
    }

    // This header is also set on a GET with the default json type, so such a request carries
    // Content-Type text/plain.
    if (contentType != ContentType::none) list.push_back(settingContentType(contentType));

    if (const auto authentication = request.authentication(); !authentication.isNone()) {
        list.push_back(std::make_shared<TokenAdapter>(authentication.tokenValue()));
    }
    return list;
}

ResponsePipelineList defaultPipelines(const AnyRequest& request) {
    ResponsePipelineList list;
    // The token-refresh redirector sees the answer before the status check, and the terminator
    // stays last, since runPipelines stops the process if the list runs out before one.
    if (!request.authentication().isNone()) {
        list.push_back(ResponsePipeline::redirector(std::make_shared<RefreshTokenRedirector>()));
    }
    list.push_back(ResponsePipeline::redirector(std::make_shared<BadHTTPStatusRedirector>()));
    list.push_back(ResponsePipeline::terminator(request.dataParser()));
    return list;
}

}  // namespace qor
