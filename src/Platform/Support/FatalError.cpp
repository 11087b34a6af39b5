#include "Platform/Support/FatalError.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Support/Console.h"

namespace qor::platform {

void fatalError(std::string_view message) {
    std::string line = "Fatal error: ";
    console_detail::appendText(line, message);
    line.push_back('\n');
    // The host's writer takes it like every other line; without one, or when it throws, the line
    // still reaches standard error, in one write so that it is not interleaved with other threads'.
    if (!console_detail::handOver(line, console_detail::WithoutWriter::nowhere)) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    std::abort();
}

void stopForUncaughtException(std::string_view owner, const std::exception_ptr& error, std::string_view kind) {
    std::string reason = "an exception that is not a std::exception";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        reason = exception.what();
    } catch (...) {
    }
    fatalError(std::string(kind) + " on " + std::string(owner) + " threw: " + reason);
}

}  // namespace qor::platform
