#include "testing/FileHelpers.h"

#include <fstream>
#include <iterator>

namespace qor::testing {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

namespace {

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

}  // namespace qor::testing
