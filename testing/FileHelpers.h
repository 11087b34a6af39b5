#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::testing {

// The whole contents of a file as bytes in a string; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Replaces the contents of a file, creating the folders on the way.
void writeFile(const std::filesystem::path& path, std::string_view contents);

// Every byte this process has read so far (rchar of /proc/self/io: each read, the page cache's
// too); 0 when the system does not tell.
std::uint64_t bytesReadByProcess();
// Every byte this process has written so far (wchar of /proc/self/io: what it passed to write(2)
// and its kind, to files and pipes alike); 0 when the system does not tell.
std::uint64_t bytesWrittenByProcess();

// Where each event of a batch file's text begins and ends (one past its '}'), by bracket depth
// outside strings: the test's own reading, apart from the SDK's.
std::vector<std::pair<std::size_t, std::size_t>> batchEventSpans(const std::string& contents);

}  // namespace qor::testing
