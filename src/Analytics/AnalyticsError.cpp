/*
 * Names and describes the client's errors. Each AnalyticsError carries a code and, optionally, a
 * text, a status number or an underlying error, and builds its description once: the code's name
 * followed by that detail in parentheses. describeError renders any exception_ptr as text, and
 * translate maps output-stream and JSON errors onto AnalyticsError codes, so that reports use one
 * family of errors.
 */
#include "Analytics/AnalyticsError.h"

#include "Analytics/Storage/OutputFileStream.h"
#include "Core/JSON.h"

namespace qor {

const char* analyticsErrorCaseName(AnalyticsError::Code code) {
    using Code = AnalyticsError::Code;
    switch (code) {
        case Code::storageUnableToCreate:
            return "storageUnableToCreate";
        case Code::storageUnableToWrite:
            return "storageUnableToWrite";
        case Code::storageUnableToRename:
            return "storageUnableToRename";
        case Code::storageUnableToOpen:
            return "storageUnableToOpen";
        case Code::storageUnableToClose:
            return "storageUnableToClose";
        case Code::storageInvalid:
            return "storageInvalid";
        case Code::storageUnknown:
            return "storageUnknown";
        case Code::networkUnexpectedHTTPCode:
            return "networkUnexpectedHTTPCode";
        case Code::networkServerLimited:
            return "networkServerLimited";
        case Code::networkServerRejected:
            return "networkServerRejected";
        case Code::networkUnknown:
            return "networkUnknown";
        case Code::jsonUnableToSerialize:
            return "jsonUnableToSerialize";
        case Code::jsonUnableToDeserialize:
            return "jsonUnableToDeserialize";
        case Code::jsonUnknown:
            return "jsonUnknown";
        case Code::pluginError:
            return "pluginError";
        case Code::networkInvalidData:
            return "networkInvalidData";
    }
    // Reached only for a value outside the listed codes, such as one cast from an integer.
    return "unknown";
}

std::string describeError(const std::exception_ptr& error) {
    // A null pointer is described as "nil"; a thrown object not derived from std::exception gets a
    // fixed phrase.
    if (!error) return "nil";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "an error of an unknown type";
    }
}

AnalyticsError::AnalyticsError(Code code) : code(code), description_(analyticsErrorCaseName(code)) {}

// The description reads the member, since the parameter has been moved from; this relies on text
// being declared before description_.
AnalyticsError::AnalyticsError(Code code, std::string text)
    : code(code),
      text(std::move(text)),
      description_(std::string(analyticsErrorCaseName(code)) + "(" + this->text + ")") {}

// For example, networkServerRejected with status 403 is described as "networkServerRejected(403)".
AnalyticsError::AnalyticsError(Code code, std::int64_t status)
    : code(code),
      status(status),
      description_(std::string(analyticsErrorCaseName(code)) + "(" + std::to_string(status) + ")") {}

// The underlying error is rendered through describeError, so a null one shows as nil inside the
// parentheses.
AnalyticsError::AnalyticsError(Code code, std::exception_ptr underlying)
    : code(code),
      underlying(std::move(underlying)),
      description_(std::string(analyticsErrorCaseName(code)) + "(" + describeError(this->underlying) + ")") {}

std::exception_ptr translate(const std::exception_ptr& error) {
    if (!error) return error;
    try {
        // Stream errors map one to one onto storage codes and keep the path. A JSON error becomes
        // jsonUnknown when its code is unknown and jsonUnableToDeserialize otherwise, wrapping the
        // original. A null pointer and every other error, including a stream code outside the
        // switch, come back unchanged.
        std::rethrow_exception(error);
    } catch (const OutputFileStream::OutputStreamError& streamError) {
        using Code = OutputFileStream::OutputStreamError::Code;
        switch (streamError.code) {
            case Code::invalidPath:
                return std::make_exception_ptr(AnalyticsError::storageInvalid(streamError.path));
            case Code::unableToOpen:
                return std::make_exception_ptr(AnalyticsError::storageUnableToOpen(streamError.path));
            case Code::unableToWrite:
                return std::make_exception_ptr(AnalyticsError::storageUnableToWrite(streamError.path));
            case Code::unableToCreate:
                return std::make_exception_ptr(AnalyticsError::storageUnableToCreate(streamError.path));
            case Code::unableToClose:
                return std::make_exception_ptr(AnalyticsError::storageUnableToClose(streamError.path));
        }
    } catch (const JSON::JSONError& jsonError) {
        if (jsonError.code == JSON::JSONError::Code::unknown) {
            return std::make_exception_ptr(AnalyticsError::jsonUnknown(error));
        }
        return std::make_exception_ptr(AnalyticsError::jsonUnableToDeserialize(error));
    } catch (...) {
    }
    return error;
}

}  // namespace qor
