#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Foundation/Any.h"
#include "Platform/Foundation/JSONEncoder.h"

namespace qor {

// A record's JSON text cut where its list under one key goes, for a list whose text is written
// already (events or bids encoded one by one): `opening` is every member before the list and the
// list's "[", `closing` the list's "]" and every member after it. The record's members are
// written in its order, whatever it holds in the list itself, so the opening, the list's
// elements with commas between them and the closing are, byte for byte, what encoding the whole
// record with those elements writes. Throws EncodingError as encoding the record does, and
// std::logic_error when the record writes no member under `key`.
struct TextAroundList {
    std::string opening;
    std::string closing;

    template <class Record>
    static TextAroundList of(const Record& record, std::string_view key) {
        const platform::JSONEncoder encoder;
        const platform::Any members = encoder.encodeToAny(record);
        TextAroundList text{"{", {}};
        std::string* out = &text.opening;
        bool first = true;
        for (const auto& [name, value] : members.asDictionary()) {
            if (!std::exchange(first, false)) *out += ',';
            encoder.encodeAppending(name, *out);
            *out += ':';
            if (name == key && out == &text.opening) {
                text.opening += '[';
                out = &text.closing;
                text.closing += ']';
            } else {
                encoder.encodeAppending(value, *out);
            }
        }
        if (out != &text.closing) throw std::logic_error("a record left out the list its elements were written for");
        text.closing += '}';
        return text;
    }

    // The whole text with `elements` (the list's elements and their commas, without brackets)
    // as the list; `elements` becomes the text, so a long list is not copied.
    std::string around(std::string elements) const {
        elements.insert(0, opening);
        elements += closing;
        return elements;
    }
};

}  // namespace qor
