/*
 * Small file helpers for tests. They read and write whole files, read this process's I/O counters
 * from /proc/self/io, and find each event's span in a batch file's text with a bracket-depth scan.
 */
#include "testing/FileHelpers.h"

#include <fstream>
#include <iterator>

namespace qor::testing {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, because the stream yields no characters.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
    // A bare file name has no parent path, so no folders are created for it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

namespace {

// The file holds "key: value" pairs. Reading stops at the first pair that does not parse, and a
// missing file or key gives 0.
std::uint64_t processIO(std::string_view wanted) {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == wanted) return value;
    }
    return 0;
}

}  // namespace

std::uint64_t bytesReadByProcess() { return processIO("rchar:"); }

std::uint64_t bytesWrittenByProcess() { return processIO("wchar:"); }

std::vector<std::pair<std::size_t, std::size_t>> batchEventSpans(const std::string& contents) {
    // The opening text, "{ \"batch\": [", is where the events begin.
    constexpr std::size_t kOpeningLength = 12;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    int depth = 0;
    bool inString = false;
    for (std::size_t at = kOpeningLength; at < contents.size() && depth >= 0; ++at) {
        const char c = contents[at];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\') ++at;
            inString = c != '"';
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // A span opens when depth goes from 0 to 1 and closes when it returns to 0, so
            // {"a":[1]} is one span. The batch array's closing ']' makes the depth negative, which
            // ends the loop.
            if (depth++ == 0) spans.emplace_back(at, 0);
        } else if (c == '}' || c == ']') {
            if (--depth == 0) spans.back().second = at + 1;
        }
    }
    return spans;
}

}  // namespace qor::testing
