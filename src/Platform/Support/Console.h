#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qor::platform {

// The SDK's console: every line it prints goes through writeConsoleLine, to the host's writer when
// one is set, otherwise to standard output.
using ConsoleWriter = std::function<void(std::string_view line)>;

// Puts a writer in force at once (an empty one restores standard output) and returns a copy of
// the one it replaces. It never waits for the host: a line the replaced writer is writing on
// another thread may still be written after this returns, and the replaced writer is let go of
// with no lock held, here or at the end of that line, whichever comes last.
ConsoleWriter setConsoleWriter(ConsoleWriter writer);

// A text argument whose line feeds stay line feeds (an analytics log entry spans a few lines);
// everything else in it is escaped as in any other text argument.
struct MultiLineText {
    std::string_view text;
};

// The most bytes one escaped text argument takes in a line; what is cut off is marked with the
// number of bytes it held.
inline constexpr std::size_t kConsoleTextLimit = 1024;

namespace console_detail {

// Appends one text argument: a string literal, the SDK's own fixed text, as it is; any other text
// escaped and bounded (see writeConsoleLine).
template <std::size_t N>
void appendText(std::string& line, const char (&fixed)[N]) {
    line.append(fixed, N - 1);
}
void appendText(std::string& line, std::string_view text);
void appendText(std::string& line, MultiLineText text);

// Where a finished line goes when the host has set no writer.
enum class WithoutWriter { standardOutput, nowhere };
// Hands a finished line to the host's writer; true when the writer took it (it did not throw).
bool handOver(std::string_view line, WithoutWriter without);

}  // namespace console_detail

// Writes one line: the texts run together, then a line feed, handed to the host's writer on the
// calling thread with no lock held (so writers on several threads may run at once), or without a
// writer to standard output in one write. An exception thrown by the writer is dropped with the
// line.
//
// A string literal is a fixed text of the SDK's own and goes in as it is. Every other text is
// escaped, whoever made it, so that a text a remote party sent can neither end the line, nor steer
// a terminal or the reading order, nor pass for an escape: its control characters (tab aside) and
// DEL, the C1 controls, the line and paragraph separators, Unicode's format characters (the bidi
// marks and controls, the zero-width and other invisible characters) and every byte
// that is not well-formed UTF-8 become "\u{hex}", "\x{hex}", "\n" or "\r", and a backslash
// becomes "\\". Each such text takes at most kConsoleTextLimit bytes of the line, the cut marked
// "\u2026 (<n> more bytes)".
template <class... Texts>
void writeConsoleLine(const Texts&... texts) {
    std::string line;
    (console_detail::appendText(line, texts), ...);
    line += '\n';
    console_detail::handOver(line, console_detail::WithoutWriter::standardOutput);
}

}  // namespace qor::platform
