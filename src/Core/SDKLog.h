#pragma once

#include <charconv>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Support/Console.h"

namespace qor {

namespace detail {

template <class T>
concept HasDescription = requires(const T& value) {
    { value.description() } -> std::convertible_to<std::string>;
};

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) {
    out << value;
};

std::string describeDouble(double value);
std::string describeStreamable(const std::function<void(std::ostream&)>& write);

template <class T>
void appendDescription(std::string& text, const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, bool>) {
        text += value ? "true" : "false";
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        text += std::string_view(value);
    } else if constexpr (std::is_same_v<V, char>) {
        text += value;
    } else if constexpr (std::is_integral_v<V>) {
        text += std::to_string(value);
    } else if constexpr (std::is_floating_point_v<V>) {
        text += describeDouble(static_cast<double>(value));
    } else if constexpr (HasDescription<V>) {
        text += value.description();
    } else if constexpr (requires {
                             typename V::value_type;
                             requires std::is_same_v<V, std::optional<typename V::value_type>>;
                         }) {
        if (value) {
            text += "Optional(";
            appendDescription(text, *value);
            text += ")";
        } else {
            text += "nil";
        }
    } else if constexpr (Streamable<V>) {
        text += describeStreamable([&value](std::ostream& out) { out << value; });
    } else {
        static_assert(Streamable<V>, "sdkLog needs a value with a textual description");
    }
}

// One item of the debug print as an argument of its console line: a string literal (the SDK's own
// fixed text) and a multi-line text as they are, for the line writer to tell apart; anything else
// as its textual description, which the writer escapes.
template <class T>
decltype(auto) consoleArgument(const T& item) {
    using V = std::remove_cvref_t<T>;
    if constexpr ((std::is_array_v<V> && std::is_same_v<std::remove_extent_t<V>, char>) ||
                  std::is_same_v<V, platform::MultiLineText>) {
        return (item);
    } else {
        std::string text;
        appendDescription(text, item);
        return text;
    }
}

}  // namespace detail

// The debug print of the ad network's own messages: "[QORSDK] " followed by the textual
// description of every item, run together with nothing between them, then a line feed, written
// through the console's line writer, which escapes every item but a string literal.
template <class... Items>
void sdkLog(const Items&... items) {
    platform::writeConsoleLine("[QORSDK] ", detail::consoleArgument(items)...);
}

}  // namespace qor
