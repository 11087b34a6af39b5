/*
 * Escapes and caps each text argument of a console line, then hands the finished line to the
 * single process-wide writer hook, or to standard output when none is set. handOver takes its own
 * reference to the writer and runs it with no lock held, so setConsoleWriter may swap writers
 * while a line is being written.
 */
#include "Platform/Support/Console.h"

#include <cstdio>
#include <utility>

#include "Platform/Support/ASCIIText.h"
#include "Platform/Support/HostHook.h"

namespace qor::platform {
namespace {

HostHook<ConsoleWriter>& installedWriter() {
    // Allocated once and never destroyed, so lines written while other statics are torn down still
    // find it.
    static auto* hook = new HostHook<ConsoleWriter>;
    return *hook;
}

void writeToStandardOutput(std::string_view line) {
    // One call per line: stdio's own lock keeps lines from several threads whole.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void appendBounded(std::string& line, std::string_view text, bool keepLineFeed) {
    const auto taken = appendEscapingControlCharacters(line, text,
                                                       {.keepTab = true,
                                                        .keepLineFeed = keepLineFeed,
                                                        .escapeDelete = true,
                                                        .escapeBackslash = true,
                                                        .escapeBeyondASCII = true,
                                                        .limit = kConsoleTextLimit});
    // The count is of input bytes, while the limit counts output bytes: a 1500-byte plain text
    // takes 1024 bytes and is marked "… (476 more bytes)".
    if (taken < text.size()) line += "\u2026 (" + std::to_string(text.size() - taken) + " more bytes)";
}

}  // namespace

ConsoleWriter setConsoleWriter(ConsoleWriter writer) {
    const auto replaced = installedWriter().exchange(std::move(writer));
    return replaced ? *replaced : ConsoleWriter();
}

namespace console_detail {

void appendText(std::string& line, std::string_view text) { appendBounded(line, text, false); }

void appendText(std::string& line, MultiLineText text) { appendBounded(line, text.text, true); }

bool handOver(std::string_view line, WithoutWriter without) {
    const auto writer = installedWriter().current();
    if (!writer) {
        // Returns false even after writing to standard output, so a caller passing nowhere can
        // pick its own fallback.
        if (without == WithoutWriter::standardOutput) writeToStandardOutput(line);
        return false;
    }
    try {
        (*writer)(line);
        return true;
    } catch (...) {
        // A console line is not worth stopping the SDK's work for.
        return false;
    }
}

}  // namespace console_detail

}  // namespace qor::platform
