/*
 * Checks how a session turns a request description into a URL request: where parameters go for
 * each method and content type, how the adapter chain runs, which fixed headers and user agent are
 * set, how paths and path queries combine with the base URL, and which errors unbuildable requests
 * throw. Most tests build through the RequestBuilding fixture's default session and read the
 * result back as URL text, body text and header values. The last tests cover the parameter text
 * form, HTTP method raw values and the curl rendering directly, and a death test covers the fatal
 * stop for parameters without a content type.
 */
#include "Networking/Client/QORSDKError.h"
#include "Networking/Client/Request/CurlString.h"
#include "Networking/Client/Request/PassBackRequest.h"
#include "Networking/Client/Request/UserAgent.h"
#include "Networking/Client/Session/Session.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Support/DeviceProfile.h"
#include "TestRequests.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace qor {
namespace {

using platform::Any;
using test::ConfigurableRequest;

class RequestBuilding : public ::testing::Test {
protected:
    // Goes through the session's buildURLRequest, so every check sees the whole adapter chain the
    // request declares, not one adapter alone.
    platform::URLRequest build(const AnyRequest& request) { return session_->buildURLRequest(request); }

    static std::string url(const platform::URLRequest& request) { return request.url()->absoluteString(); }
    static std::string body(const platform::URLRequest& request) {
        return request.httpBody() ? platform::stringFromData(*request.httpBody()) : "<none>";
    }

    // Returns the first QORSDKError the closure throws; exceptions of other types pass through. If
    // nothing throws, the test is marked failed and a processDiscarded error is returned only so
    // the caller's checks still run.
    static QORSDKError buildError(const std::function<void()>& build) {
        try {
            build();
        } catch (const QORSDKError& error) {
            return error;
        }
        ADD_FAILURE() << "building did not fail";
        return QORSDKError::generalError{QORSDKError::GeneralErrorReason::processDiscarded{}};
    }

    // Each test gets its own default session.
    std::shared_ptr<Session> session_ = Session::makeDefault();
};

TEST_F(RequestBuilding, GetPutsParametersIntoTheQuery) {
    ConfigurableRequest request;
    request.parametersValue = Parameters{{"a", 1}};
    EXPECT_EQ(url(build(request)), "https://api.test/v1?a=1");

    request.base = "https://api.test/v1?x=2";
    EXPECT_EQ(url(build(request)), "https://api.test/v1?x=2&a=1");

    request.base = "https://api.test/v1?";
    // A base ending in "?" already has a query, so the parameters follow an "&" rather than a
    // second "?".
    EXPECT_EQ(url(build(request)), "https://api.test/v1?&a=1") << "an empty query counts as present";

    request.base = "https://api.test/v1?x=2";
    request.parametersValue = Parameters{};
    EXPECT_EQ(url(build(request)), "https://api.test/v1?x=2") << "an empty dictionary leaves the URL alone";

    request.parametersValue = Parameters{{"list", Any::Array{}}, {"map", Parameters{}}};
    // Empty containers give an empty text form, yet the separator is still appended, unlike an
    // empty dictionary, which adds nothing.
    EXPECT_EQ(url(build(request)), "https://api.test/v1?x=2&") << "only empty containers give an empty text form";

    request.base = "https://api.test/v1";
    const auto built = build(request);
    // With no query in the base, the empty text form still leaves a trailing "?".
    EXPECT_EQ(url(built), "https://api.test/v1?");
    EXPECT_EQ(built.httpMethod(), "GET");
    EXPECT_EQ(built.value("Content-Type"), std::nullopt);
    EXPECT_EQ(body(built), "<none>");

    request.contentTypeValue = ContentType::json;
    EXPECT_EQ(build(request).value("Content-Type"), "text/plain") << "the label is set for GET too";
}

TEST_F(RequestBuilding, BodiesAndContentTypes) {
    ConfigurableRequest request;
    request.methodValue = HTTPMethod::post;
    request.contentTypeValue = ContentType::formUrlEncoded;
    request.parametersValue = Parameters{{"name", "a b&c"}, {"n", 2}};
    auto built = build(request);
    EXPECT_EQ(built.httpMethod(), "POST");
    // Form encoding keeps dictionary order and escapes the space as %20 and the ampersand as %26;
    // the parameters go only into the body, so the URL stays bare.
    EXPECT_EQ(body(built), "name=a%20b%26c&n=2");
    EXPECT_EQ(built.value("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(url(built), "https://api.test/v1");

    request.contentTypeValue = ContentType::json;
    request.parametersValue = Parameters{{"url", "https://x/y"}, {"ok", true}, {"list", Any::Array{1, 1.5}}};
    built = build(request);
    // The JSON encoder escapes forward slashes as "\/".
    EXPECT_EQ(body(built), R"({"url":"https:\/\/x\/y","ok":true,"list":[1,1.5]})");
    EXPECT_EQ(built.value("Content-Type"), "text/plain");

    request.parametersValue = Parameters{};
    EXPECT_EQ(body(build(request)), "{}");

    // With no parameters at all there is no body, but the content type header is still set.
    request.parametersValue.reset();
    built = build(request);
    EXPECT_EQ(body(built), "<none>");
    EXPECT_EQ(built.value("Content-Type"), "text/plain");

    request.methodValue = HTTPMethod::put;
    request.contentTypeValue = ContentType::formUrlEncoded;
    request.parametersValue = Parameters{};
    built = build(request);
    EXPECT_EQ(built.httpMethod(), "PUT");
    // An empty form dictionary gives an empty body, where the same empty dictionary as JSON gave
    // "{}".
    EXPECT_EQ(body(built), "") << "empty parameters give an empty form body";
}

TEST_F(RequestBuilding, AdapterChainShapeTokenAndSuffixes) {
    ConfigurableRequest request;
    // A plain request has only the header and method adapters; a token, a JSON content type and
    // parameters raise this to five adapters in three pipelines, the first a redirector.
    EXPECT_EQ(request.adapters().size(), 2u) << "header and method adapters only";
    EXPECT_EQ(request.pipelines().size(), 2u);

    request.authenticationValue = AuthenticationMethod::token("t0k");
    request.contentTypeValue = ContentType::json;
    request.parametersValue = Parameters{};
    EXPECT_EQ(request.adapters().size(), 5u);
    EXPECT_EQ(request.pipelines().size(), 3u);
    EXPECT_NE(request.pipelines()[0].asRedirector(), nullptr);

    std::vector<std::string> seen;
    // The suffix adapter records the Authorization value it receives before overwriting it, which
    // proves it ran after the token adapter.
    request.suffixAdaptersValue = RequestAdapterList{
        std::make_shared<AnyRequestAdapter>([&seen](platform::URLRequest r) {
            seen.push_back(r.value("Authorization").value_or("none"));
            r.setValue("suffix", "Authorization");
            return r;
        }),
    };
    EXPECT_EQ(build(request).value("Authorization"), "suffix");
    EXPECT_EQ(seen, std::vector<std::string>{"Bearer t0k"}) << "suffix adapters run after the token adapter";

    request.authenticationValue = AuthenticationMethod::token("");
    request.suffixAdaptersValue.reset();
    // An empty token is still sent, as "Bearer " with its trailing space.
    EXPECT_EQ(build(request).value("Authorization"), "Bearer ");

    const auto lack = buildError([] { TokenAdapter(std::nullopt).adapted(platform::URLRequest()); });
    EXPECT_EQ(lack.errorDescription(), "Not yet implemented: lackOfAccessToken");

    bool laterRan = false;
    // The first suffix adapter throws; the test expects the exception to leave the build unwrapped
    // as std::runtime_error and the second adapter never to run.
    request.suffixAdaptersValue = RequestAdapterList{
        std::make_shared<AnyRequestAdapter>(
            [](platform::URLRequest) -> platform::URLRequest { throw std::runtime_error("adapter refused"); }),
        std::make_shared<AnyRequestAdapter>([&laterRan](platform::URLRequest r) {
            laterRan = true;
            return r;
        }),
    };
    EXPECT_THROW(build(request), std::runtime_error);
    EXPECT_FALSE(laterRan);
}

TEST_F(RequestBuilding, FixedHeadersAndUserAgent) {
    platform::URLRequest preset(platform::URL::make("https://a.test"));
    // The lowercase "accept" is replaced by "Accept", and the header count of three shows the old
    // values were overwritten rather than kept beside the new ones.
    preset.setValue("text/html", "accept");
    preset.setValue("max-age=5", "Cache-Control");
    const auto adapted = HeaderAdapter("UA/1").adapted(preset);
    EXPECT_EQ(adapted.value("Accept"), "application/json");
    EXPECT_EQ(adapted.value("Cache-Control"), "private, no-store, no-cache, must-revalidate");
    EXPECT_EQ(adapted.value("User-Agent"), "UA/1");
    EXPECT_EQ(adapted.allHTTPHeaderFields().size(), 3u) << "earlier values are replaced, not repeated";

    EXPECT_EQ(build(ConfigurableRequest()).value("User-Agent"), defaultUserAgent());

    // The overridden device profile feeds the user agent, and it is reset at the end so it cannot
    // leak into later tests.
    platform::updateDeviceProfile([](platform::DeviceProfile& profile) {
        profile.model = "iPhone";
        profile.systemVersion = "17.2.1";
    });
    platform::PlistDictionary info{{"CFBundleIdentifier", platform::PlistValue(std::string("com.example.app"))},
                                   {"CFBundleShortVersionString", platform::PlistValue(std::string("2.3"))}};
    // The system version's dots become underscores in the OS part of the agent, so "17.2.1" shows
    // as 17_2_1.
    EXPECT_EQ(makeUserAgent(info), "com.example.app/2.3 QOR SDK /0.1.19 (iPhone; CPU iPhone OS 17_2_1 like Mac OS X)");
    // With the version missing and an identifier that is not a string, both application fields
    // come out empty, leaving a bare "/" before the SDK part.
    info.erase("CFBundleShortVersionString");
    info["CFBundleIdentifier"] = platform::PlistValue(std::int64_t{7});
    EXPECT_EQ(makeUserAgent(info), "/ QOR SDK /0.1.19 (iPhone; CPU iPhone OS 17_2_1 like Mac OS X)");
    platform::resetDeviceProfile();
}

TEST_F(RequestBuilding, PathsAndPathQueries) {
    ConfigurableRequest request;
    request.base = "https://api.test/v1?keep=1";
    EXPECT_EQ(url(build(request)), "https://api.test/v1?keep=1") << "an empty path keeps the base URL whole";

    request.base = "https://api.test/v1/";
    request.pathValue = "container/KEY-1";
    EXPECT_EQ(url(build(request)), "https://api.test/v1/container/KEY-1");

    request.base = "https://api.test";
    request.pathValue = "track";
    // A query item with no value renders as its bare name, "flag".
    request.pathQueriesValue = std::vector<platform::URLQueryItem>{{"id", "7"}, {"flag", std::nullopt}};
    EXPECT_EQ(url(build(request)), "https://api.test/track?id=7&flag");

    request.base = "https://api.test/x?old=1";
    request.pathValue = "";
    request.methodValue = HTTPMethod::post;
    request.pathQueriesValue = std::vector<platform::URLQueryItem>{{"new", "2"}};
    // Path queries replace the base's query instead of merging with it, and they land in the URL
    // even for POST.
    EXPECT_EQ(url(build(request)), "https://api.test/x?new=2") << "path queries replace the query, for POST too";
}

TEST(ParameterTextForm, NestingEscapingAndScalars) {
    // Nested dictionaries become bracketed keys and arrays repeat the key with "[]", all
    // percent-encoded; a null renders as the encoded text "<null>".
    EXPECT_EQ(queryString(Parameters{{"a", Parameters{{"b", "c"}}}}), "a%5Bb%5D=c");
    EXPECT_EQ(queryString(Parameters{{"a", Any::Array{1, 2}}}), "a%5B%5D=1&a%5B%5D=2");
    EXPECT_EQ(queryString(Parameters{{"a", Parameters{{"l", Any::Array{Parameters{{"k", "v"}}}}}}}),
              "a%5Bl%5D%5B%5D%5Bk%5D=v");
    // Inside values, "/" and "?" stay unescaped while the space and "&" are escaped.
    EXPECT_EQ(queryString(Parameters{{"q", "x y&z/w?v"}}), "q=x%20y%26z/w?v");
    EXPECT_EQ(queryString(Parameters{{"t", true}, {"f", false}, {"i", -3}, {"d", 1.5}, {"n", nullptr}}),
              "t=true&f=false&i=-3&d=1.5&n=%3Cnull%3E");
    // Reserved characters in keys are escaped, "é" becomes its UTF-8 bytes, and the unreserved
    // "-._~" stay as they are.
    EXPECT_EQ(queryString(Parameters{{"k:#[]@!$&'()*+,;=", "é-._~"}}),
              "k%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D=%C3%A9-._~");
    EXPECT_EQ(queryString(Parameters{{"z", 1}, {"a", 2}}), "z=1&a=2") << "dictionary order, no sorting";
    EXPECT_EQ(queryString(Parameters{}), "");
}

TEST_F(RequestBuilding, UnbuildableRequestsFailWithTheirReasons) {
    // None of these texts yields a usable URL for the pass-back request, so each build fails with
    // missingURL.
    for (const char* text : {"not a url", "", "/relative/path", "mailto:someone"}) {
        const auto error = buildError([&] { build(PassBackRequest(text, 4096, 60)); });
        EXPECT_EQ(error.errorDescription(), "Not yet implemented: missingURL") << text;
    }
    const auto noURL = buildError([] { URLQueryEncoder(Parameters{{"a", 1}}).adapted(platform::URLRequest()); });
    EXPECT_EQ(noURL.errorDescription(), "Not yet implemented: missingURL");

    ConfigurableRequest request;
    request.methodValue = HTTPMethod::post;
    request.contentTypeValue = ContentType::json;
    // Infinity cannot be written as JSON, so building throws requestFailed whose reason is
    // jsonEncodingFailed; rfind at position 0 checks only the prefix of the description.
    request.parametersValue = Parameters{{"price", std::numeric_limits<double>::infinity()}};
    const auto encoding = buildError([&] { build(request); });
    const auto* failed = encoding.as<QORSDKError::requestFailed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->reason.as<QORSDKError::RequestErrorReason::jsonEncodingFailed>(), nullptr);
    EXPECT_EQ(encoding.errorDescription()->rfind("Not yet implemented: jsonEncodingFailed(", 0), 0u);
}

TEST_F(RequestBuilding, PassBackAndFetchIPRequests) {
    // The constructor's 4096 and 60 become the response length cap and the whole-resource timeout,
    // while the request timeout stays at 30 seconds.
    const auto passBack = build(PassBackRequest("https://cdn.test/ad/tag.html?w=320&h=50", 4096, 60));
    EXPECT_EQ(url(passBack), "https://cdn.test/ad/tag.html?w=320&h=50");
    EXPECT_EQ(passBack.httpMethod(), "GET");
    EXPECT_EQ(passBack.value("Content-Type"), std::nullopt);
    EXPECT_EQ(passBack.value("Authorization"), std::nullopt);
    EXPECT_EQ(body(passBack), "<none>");
    EXPECT_EQ(passBack.timeoutInterval(), 30.0);
    EXPECT_EQ(passBack.cachePolicy(), platform::URLRequestCachePolicy::reloadIgnoringLocalCacheData);
    EXPECT_EQ(passBack.maximumResponseLength(), 4096u);      // what the transfer reads at most
    EXPECT_EQ(passBack.timeoutIntervalForResource(), 60.0);  // and how long it may take in all

    // The scoped variable exists only while the lambda runs, so the IP echo URL is read during the
    // build and restored afterwards.
    const auto fetchIP = [&] {
        qor::testing::ScopedEnvironment ipEcho("QOR_IP_ECHO_URL", "https://198.51.100.7");
        return build(FetchIPRequest::standard());
    }();
    EXPECT_EQ(url(fetchIP), "https://198.51.100.7/cdn-cgi/trace");
    EXPECT_EQ(fetchIP.httpMethod(), "GET");
    EXPECT_EQ(fetchIP.value("Content-Type"), std::nullopt);
    EXPECT_EQ(fetchIP.maximumResponseLength(), FetchIPRequest::maximumAnswerLength);
    EXPECT_EQ(fetchIP.timeoutIntervalForResource(), FetchIPRequest::wholeLoadSeconds);
}

TEST(HTTPMethod, RawValues) {
    EXPECT_EQ(makeHTTPMethod("GET"), HTTPMethod::get);
    EXPECT_EQ(makeHTTPMethod("DELETE"), HTTPMethod::delete_);
    // Matching is case-sensitive, and methods outside the enum such as PATCH give nullopt.
    EXPECT_EQ(makeHTTPMethod("get"), std::nullopt);
    EXPECT_EQ(makeHTTPMethod("PATCH"), std::nullopt);
    EXPECT_EQ(rawValue(HTTPMethod::put), "PUT");
}

TEST(CurlString, RendersByteForByte) {
    // A request without a URL renders as an empty string.
    EXPECT_EQ(curlString(platform::URLRequest()), "");

    platform::URLRequest get(platform::URL::make("https://a.test/x?q=1"));
    EXPECT_EQ(curlString(get), "curl https://a.test/x?q=1");

    platform::URLRequest head(platform::URL::make("https://a.test/"));
    head.setHTTPMethod("HEAD");
    head.setValue("v", "X-One");
    // HEAD becomes "--head" rather than "-X", and each header goes on its own tab-indented
    // continuation line.
    EXPECT_EQ(curlString(head), "curl https://a.test/ --head \\\n\t-H 'X-One: v'");

    platform::URLRequest post(platform::URL::make("https://a.test/p"));
    post.setHTTPMethod("POST");
    post.setValue("text/plain; charset=utf-8", "Content-Type");
    post.setValue("a=b", "Cookie");
    post.setValue("utf-8", "charset");
    post.setValue("x; charset=utf-8", "X-Keep");
    post.setValue("it's", "X-Quote");
    post.setHTTPBody(platform::dataFromString("{\"k\":'v'}"));
    // Per the expected text: the Content-Type loses its charset parameter, the Cookie and charset
    // headers are left out, X-Keep keeps its charset, and single quotes inside values and the body
    // are not escaped.
    EXPECT_EQ(curlString(post),
              "curl https://a.test/p \\\n\t-X POST \\\n\t-H 'Content-Type: text/plain' \\\n\t-H 'X-Keep: x; "
              "charset=utf-8' \\\n\t-H 'X-Quote: it's' \\\n\t-d '{\"k\":'v'}'");

    // A body that is not valid UTF-8 drops the "-d" part entirely, while an empty body still
    // renders "-d ''".
    post.setHTTPBody(platform::Data{0xff, 0xfe});
    EXPECT_EQ(curlString(post).find("-d"), std::string::npos);
    post.setHTTPBody(platform::Data{});
    EXPECT_EQ(curlString(post).substr(curlString(post).size() - 9), " \\\n\t-d ''");
}

using RequestBuildingDeathTest = RequestBuilding;

TEST_F(RequestBuildingDeathTest, ParametersWithoutContentTypeStopUnlessGet) {
    // The threadsafe style re-runs the test in a fresh child process before reaching the death
    // check, so the threads of the fixture's session are not copied mid-work.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConfigurableRequest request;
    request.methodValue = HTTPMethod::post;
    request.parametersValue = Parameters{{"a", 1}};
    // Only building the adapter list is needed to hit the stop: POST with parameters and no
    // content type aborts with this exact message.
    EXPECT_DEATH(request.adapters(),
                 "^Fatal error: \\[QORSDK\\] You must specify a contentType to use POST request\\.\n");
}

}  // namespace
}  // namespace qor
