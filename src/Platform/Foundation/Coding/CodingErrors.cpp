/*
 * Formats the messages of the coding errors. The coding path becomes dot-joined components, placed
 * after the error kind's name and before the description. CodingPath is a chain of links from leaf
 * to root, walked upward and then reversed so the outermost key comes first. The localized
 * descriptions depend only on the error kind.
 */
#include "Platform/Foundation/Coding/CodingErrors.h"

namespace qor::platform {

namespace {

// For example, {"user", "Index 2", "name"} gives "user.Index 2.name", and an empty list gives "".
std::string joinPath(const std::vector<std::string>& components) {
    std::string text;
    for (const auto& component : components) {
        if (!text.empty()) text += '.';
        text += component;
    }
    return text;
}

// For example, "keyNotFound at user.name: No value". With an empty path the " at ..." part is left
// out.
std::string makeMessage(const char* kind, const std::vector<std::string>& path, const std::string& description) {
    std::string message = kind;
    if (!path.empty()) message += " at " + joinPath(path);
    message += ": " + description;
    return message;
}

}  // namespace

std::vector<std::string> CodingPath::components() const {
    std::vector<std::string> result;
    // Stops at a null parent or at the root link, so the root adds no component. An index link is
    // rendered as "Index 3".
    for (const CodingPath* link = this; link != nullptr && link->kind_ != Kind::root; link = link->parent_) {
        result.push_back(link->kind_ == Kind::key ? std::string(link->key_) : "Index " + std::to_string(link->index_));
    }
    return {result.rbegin(), result.rend()};
}

const char* decodingErrorKindName(DecodingError::Kind kind) {
    switch (kind) {
        case DecodingError::Kind::keyNotFound:
            return "keyNotFound";
        case DecodingError::Kind::valueNotFound:
            return "valueNotFound";
        case DecodingError::Kind::typeMismatch:
            return "typeMismatch";
        case DecodingError::Kind::dataCorrupted:
            return "dataCorrupted";
    }
    // Reached only by a value outside the listed kinds.
    return "dataCorrupted";
}

DecodingError::DecodingError(Kind errorKind, std::vector<std::string> path, std::string description)
    : kind(errorKind), codingPath(std::move(path)), debugDescription(std::move(description)) {
    // The message is built once here from the fields already set above.
    message_ = makeMessage(decodingErrorKindName(kind), codingPath, debugDescription);
}

std::string DecodingError::localizedDescription() const {
    // Only the two "not found" kinds read as missing data. Every other kind reads as wrong format.
    if (kind == Kind::keyNotFound || kind == Kind::valueNotFound) {
        return "The data couldn\u2019t be read because it is missing.";
    }
    return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

EncodingError::EncodingError(std::vector<std::string> path, std::string description)
    : codingPath(std::move(path)), debugDescription(std::move(description)) {
    message_ = makeMessage("invalidValue", codingPath, debugDescription);
}

std::string EncodingError::localizedDescription() const {
    return "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
}

}  // namespace qor::platform
