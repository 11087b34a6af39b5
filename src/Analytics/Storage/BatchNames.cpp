#include "Analytics/Storage/BatchNames.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "Analytics/Storage/Mending/MendedCopy.h"
#include "Platform/Foundation/FileWriting.h"

namespace qor::batchgrammar {

std::optional<Name> parseName(std::string_view name) {
    // Only the number as the SDK writes it: plain decimal digits, no sign, no leading zero but in
    // "0" itself. "07-..." is another file than "7-...", and no reading may act on one for the other.
    const auto digits = std::min(name.find_first_not_of("0123456789"), name.size());
    if (digits == 0 || (digits > 1 && name.front() == '0')) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + digits, number);
    if (error != std::errc() || end != name.data() + digits) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    const std::string_view suffix = kFileSuffix;
    if (rest.substr(0, suffix.size()) != suffix) return std::nullopt;
    rest.remove_prefix(suffix.size());
    if (rest.empty()) return Name{number, Name::Kind::open};
    if (rest.front() == '.' && rest.substr(1) == kFinishedExtension) return Name{number, Name::Kind::finished};
    const std::string base(name.substr(0, name.size() - rest.size()));
    const std::string finished = base + "." + std::string(kFinishedExtension);
    if (platform::isReplaceTemporary(name, finished + std::string(MendedCopy::kNameExtension)))
        return Name{number, Name::Kind::mending};
    if (platform::isReplaceTemporary(name, base) || platform::isReplaceTemporary(name, finished))
        return Name{number, Name::Kind::earlierTemporary};
    return std::nullopt;
}

}  // namespace qor::batchgrammar
