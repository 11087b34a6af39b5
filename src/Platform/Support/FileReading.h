#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qor::platform {

// The whole contents of the file at `path`, read through a descriptor opened close-on-exec, so a
// process the host starts meanwhile never inherits it (a standard file stream's is inherited).
// Nothing when it cannot be opened or read, with errno telling why.
std::optional<std::string> readFileContents(const std::filesystem::path& path);

}  // namespace qor::platform
