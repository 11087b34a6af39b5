/*
 * Exercises OutputFileStream against real files under a temporary TestAppHome: creating,
 * appending, writing, closing, the error codes and paths its failures carry, and the size that
 * streams open on one file share. Each test builds paths under the home, drives streams through
 * create, open, write, truncate and close, and checks file bytes with readFile. Failures are
 * observed through codeOf, which turns a thrown OutputStreamError into its code.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Analytics/EngineTestSupport.h"
#include "Analytics/Storage/OutputFileStream.h"
#include "testing/FileHelpers.h"
#include "testing/TestAppHome.h"

namespace qor {
namespace {

using Code = OutputFileStream::OutputStreamError::Code;
using testing::readFile;
using testing::TestAppHome;
using testing::writeFile;

// Runs the action and returns the code of the OutputStreamError it throws; any other exception
// propagates. If nothing is thrown, a test failure is recorded and invalidPath is returned, so the
// test still fails even where invalidPath was the expected code.
Code codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const OutputFileStream::OutputStreamError& error) {
        return error.code;
    }
    ADD_FAILURE() << "no error thrown";
    return Code::invalidPath;
}

TEST(StorageOutputStream, CreatesOpensAppendsAndClosesOnce) {
    TestAppHome home;
    const auto path = home.path() / "events";
    OutputFileStream stream(platform::URL::fileURL(path.string()));
    stream.create();
    EXPECT_TRUE(stream.isOpen());
    stream.write(std::string_view("abc"));
    // Empty string and empty Data writes add nothing: the file still reads "abc".
    stream.write(std::string_view(""));
    stream.write(platform::Data{});
    stream.close();
    // A second close on a closed stream is harmless and isOpen stays false.
    stream.close();
    EXPECT_FALSE(stream.isOpen());
    // Writes on a closed stream are skipped, not failures.
    stream.write(std::string_view("lost"));
    EXPECT_EQ(readFile(path), "abc");

    // Opening an existing file appends at its end.
    OutputFileStream again(platform::URL::fileURL(path.string()));
    again.open();
    // Opening an already open stream again does not duplicate or reset the append, so the file
    // ends as exactly "abcdef".
    again.open();
    again.write(std::string_view("def"));
    again.close();
    EXPECT_EQ(readFile(path), "abcdef");
}

TEST(StorageOutputStream, FailuresCarryThePath) {
    TestAppHome home;
    const auto existing = home.path() / "existing";
    writeFile(existing, "x");
    OutputFileStream stream(platform::URL::fileURL(existing.string()));
    // create refuses a path that already exists and leaves its content untouched.
    EXPECT_EQ(codeOf([&] { stream.create(); }), Code::unableToCreate);
    EXPECT_EQ(readFile(existing), "x");

    // The parent folder is missing, so both open and create fail on this path.
    const auto missing = home.path() / "no-folder" / "file";
    OutputFileStream absent(platform::URL::fileURL(missing.string()));
    EXPECT_EQ(codeOf([&] { absent.open(); }), Code::unableToOpen);
    EXPECT_EQ(codeOf([&] { absent.create(); }), Code::unableToCreate);

    // Only a regular file is opened, by no link: a pipe would block the opening thread until
    // someone reads it.
    const auto pipe = home.path() / "pipe";
    // ASSERT stops the test if the FIFO cannot be made, since the loop below depends on it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto link = home.path() / "link";
    std::filesystem::create_symlink(existing, link);
    for (const auto& path : {pipe, link}) {
        OutputFileStream refused(platform::URL::fileURL(path.string()));
        EXPECT_EQ(codeOf([&] { refused.open(); }), Code::unableToOpen) << path;
    }
    EXPECT_EQ(readFile(existing), "x");

    // A URL that is not a file URL is rejected already in the constructor.
    EXPECT_EQ(codeOf([] { OutputFileStream(platform::URL::make("https://host").value()); }), Code::invalidPath);
    try {
        absent.open();
    } catch (const OutputFileStream::OutputStreamError& error) {
        // what() formats as the code name followed by the path in parentheses.
        EXPECT_EQ(error.path, missing.string());
        EXPECT_EQ(std::string(error.what()), "unableToOpen(" + missing.string() + ")");
    }
}

// Streams open on one file know its size together, even after it was renamed under one of
// them; a file made again at the old path starts a count of its own.
TEST(StorageOutputStream, StreamsOnOneFileShareItsSizeAcrossARename) {
    TestAppHome home;
    const auto first = home.path() / "0-events";
    const auto renamed = home.path() / "0-events.temp";
    OutputFileStream writer(platform::URL::fileURL(first.string()));
    writer.create();
    // This header is 12 bytes; the later writes of 7 and 8 bytes bring the size to 19 and then 27.
    writer.write(std::string_view("{ \"batch\": ["));
    // The file is renamed while writer still holds it open.
    std::filesystem::rename(first, renamed);

    OutputFileStream other(platform::URL::fileURL(renamed.string()));
    other.open();
    EXPECT_EQ(other.size(), 12U);
    other.write(std::string_view("{\"a\":1}"));
    EXPECT_EQ(writer.size(), 19U);
    writer.write(std::string_view(",{\"b\":2}"));
    EXPECT_EQ(other.size(), 27U);
    // Truncating through one stream shrinks what the other reports: 27 back to 19.
    other.truncate(19);
    EXPECT_EQ(writer.size(), 19U);
    EXPECT_EQ(readFile(renamed), "{ \"batch\": [{\"a\":1}");

    OutputFileStream fresh(platform::URL::fileURL(first.string()));
    fresh.create();
    EXPECT_EQ(fresh.size(), 0U);
    fresh.write(std::string_view("x"));
    // fresh wrote one byte to a new file at the old path, yet writer, on the renamed file, still
    // reports 19.
    EXPECT_EQ(writer.size(), 19U);
    writer.close();
    // A closed stream has no size at all, while the other stream on the same file keeps reporting
    // it.
    EXPECT_FALSE(writer.size().has_value());
    EXPECT_EQ(other.size(), 19U);
}

}  // namespace
}  // namespace qor
