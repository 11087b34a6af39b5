/*
 * Checks FileManager's default manager, the app directory lookup and FileHandle against a
 * temporary folder per test, asserting each failure by the PlatformError code it throws.
 * failureCode runs an operation, requires a PlatformError with a nonempty message, and returns its
 * code for comparison. The tests pin the rules callers rely on: moves never replace a target,
 * listings are sorted and skip hidden entries, created files are private to the owner, and
 * appended bytes show in the file's size as soon as write returns.
 */
#include "Platform/Foundation/FileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Foundation/AppDirectories.h"
#include "Platform/Foundation/FileHandle.h"
#include "Platform/Foundation/PlatformError.h"
#include "testing/FileHelpers.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDirectory.h"
#include "testing/TestAppHome.h"

namespace qor::platform {
namespace {

using qor::testing::readFile;
using qor::testing::ScopedEnvironment;
using qor::testing::TempDirectory;
using qor::testing::TestAppHome;

template <class F>
PlatformError::Code failureCode(F&& operation) {
    // An exception other than PlatformError is not caught here and ends the test as an error.
    try {
        operation();
    } catch (const PlatformError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
        return error.code();
    }
    // Reached only when the operation returned normally; the test is marked failed whatever code
    // the caller then compares.
    ADD_FAILURE() << "no PlatformError thrown";
    return PlatformError::Code::fileReadFailed;
}

FileManager& files() { return FileManager::defaultManager(); }

TEST(AppDirectories, FollowTheAppHomeVariableAtEveryCall) {
    TestAppHome home;
    // The home is looked up at each call, so a nested TestAppHome changes what documentsDirectory
    // returns.
    EXPECT_EQ(applicationHomeDirectory(), home.path());
    EXPECT_EQ(files().urls(SearchPathDirectory::documentDirectory, SearchPathDomainMask::userDomainMask),
              std::vector<std::filesystem::path>{home.path() / "Documents"});
    {
        TestAppHome other;
        EXPECT_EQ(documentsDirectory(), other.path() / "Documents");
    }
    // Without QOR_APP_HOME the home sits under an absolute XDG_DATA_HOME; a relative one is
    // ignored and HOME/.local/share is used instead.
    ScopedEnvironment unset("QOR_APP_HOME", std::nullopt);
    ScopedEnvironment xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(applicationHomeDirectory().parent_path(), "/srv/data");
    ScopedEnvironment relativeXdg("XDG_DATA_HOME", "relative/data");
    ScopedEnvironment userHome("HOME", "/home/someone");
    EXPECT_EQ(applicationHomeDirectory().parent_path(), "/home/someone/.local/share");
}

TEST(FileManager, CreatesFoldersWithOrWithoutIntermediates) {
    TempDirectory dir;
    const auto deep = dir.file("a/b/c");
    // Without intermediates a missing parent gives fileNoSuchFile.
    EXPECT_EQ(failureCode([&] { files().createDirectory(deep, false); }), PlatformError::Code::fileNoSuchFile);
    files().createDirectory(deep, true);
    files().createDirectory(deep, true);  // already there: fine with intermediates
    bool isDirectory = false;
    EXPECT_TRUE(files().fileExists(deep, isDirectory));
    EXPECT_TRUE(isDirectory);
    // Without intermediates an existing folder is an error, though with them it was accepted.
    EXPECT_EQ(failureCode([&] { files().createDirectory(deep, false); }), PlatformError::Code::fileExists);

    const auto file = dir.write("plain", "x");
    // A plain file in the way is fileExists even with intermediates.
    EXPECT_EQ(failureCode([&] { files().createDirectory(file, true); }), PlatformError::Code::fileExists);
    EXPECT_TRUE(files().fileExists(file, isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_FALSE(files().fileExists(dir.file("none"), isDirectory));
}

TEST(FileManager, MoveNeverReplacesAnExistingTarget) {
    TempDirectory dir;
    const auto source = dir.write("0-events", "new");
    const auto target = dir.write("0-events.temp", "old");
    // The move fails and both files keep their contents.
    EXPECT_EQ(failureCode([&] { files().moveItem(source, target); }), PlatformError::Code::fileExists);
    EXPECT_EQ(readFile(source), "new");
    EXPECT_EQ(readFile(target), "old");

    // Once the target is gone the same move succeeds and the source name disappears.
    files().removeItem(target);
    files().moveItem(source, target);
    EXPECT_FALSE(files().fileExists(source));
    EXPECT_EQ(readFile(target), "new");

    EXPECT_EQ(failureCode([&] { files().moveItem(dir.file("gone"), dir.file("elsewhere")); }),
              PlatformError::Code::fileNoSuchFile);

    // To another file system (where /dev/shm is one) a folder is copied whole, then removed: the
    // bytes and mode of its file and its link arrive.
    struct stat here {};
    struct stat there {};
    // The cross-file-system part runs only when /dev/shm exists on a different device from the
    // temporary folder; otherwise the test ends here as passed.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        return;
    std::filesystem::create_directory(dir.file("folder"));
    const auto file = dir.write("folder/1-events", "batch");
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    std::filesystem::create_symlink("1-events", dir.file("folder/link"));
    // The process id keeps concurrent test runs from sharing one target.
    const std::filesystem::path moved = "/dev/shm/qor-moved-" + std::to_string(::getpid());
    files().moveItem(dir.file("folder"), moved);
    EXPECT_FALSE(files().fileExists(dir.file("folder")));
    EXPECT_EQ(readFile(moved / "1-events"), "batch");
    EXPECT_EQ(std::filesystem::status(moved / "1-events").permissions(), std::filesystem::perms(0640));
    // The link arrives as a link with its relative target, not as a copy of the file.
    EXPECT_EQ(std::filesystem::read_symlink(moved / "link"), "1-events");
    // Removed by hand because it lies outside the temporary folder.
    std::filesystem::remove_all(moved);
}

TEST(FileManager, ListsSortedEntriesWithoutHiddenOnes) {
    TempDirectory dir;
    dir.write("2-events.temp", "");
    dir.write("10-events.temp", "");
    dir.write(".hidden", "");
    files().createDirectory(dir.file(".cache"), false);
    files().createDirectory(dir.file("sub"), false);

    // Sorted by bytes, so 10- precedes 2-; the hidden file and hidden folder are left out and the
    // visible folder is kept.
    EXPECT_EQ(
        files().contentsOfDirectory(dir.path()),
        (std::vector<std::filesystem::path>{dir.file("10-events.temp"), dir.file("2-events.temp"), dir.file("sub")}));
    // With false, hidden entries are included too: all 5.
    EXPECT_EQ(files().contentsOfDirectory(dir.path(), false).size(), 5u);
    EXPECT_EQ(failureCode([&] { files().contentsOfDirectory(dir.file("missing")); }),
              PlatformError::Code::fileNoSuchFile);
}

TEST(FileManager, RemovesFoldersWholeAndReportsMissingItems) {
    TempDirectory dir;
    dir.write("folder/inner/file", "x");
    files().removeItem(dir.file("folder"));
    EXPECT_FALSE(files().fileExists(dir.file("folder")));
    // Removing what is already gone is an error, not a no-op; an empty path gives fileInvalidName.
    EXPECT_EQ(failureCode([&] { files().removeItem(dir.file("folder")); }), PlatformError::Code::fileNoSuchFile);
    EXPECT_EQ(failureCode([&] { files().removeItem(""); }), PlatformError::Code::fileInvalidName);
}

TEST(FileManager, CreateFileReplacesContentsAndReportsFailure) {
    TempDirectory dir;
    const auto file = dir.file("f");
    EXPECT_TRUE(files().createFile(file, dataFromString("first")));
    // A second create replaces the contents rather than appending, so the size drops to 3.
    EXPECT_TRUE(files().createFile(file, dataFromString("2nd")));
    EXPECT_EQ(readFile(file), "2nd");
    EXPECT_EQ(files().attributesOfItem(file).size, 3u);
    // Created files are readable and writable by the owner only.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // This failure is reported as false, not as a PlatformError.
    EXPECT_FALSE(files().createFile(dir.file("no/such/folder/f")));
    // Only f is listed: no create left a temporary file beside it.
    EXPECT_EQ(files().contentsOfDirectory(dir.path()).size(), 1u) << "no temporary file left behind";
    EXPECT_EQ(failureCode([&] { files().attributesOfItem(dir.file("none")); }), PlatformError::Code::fileNoSuchFile);
}

TEST(FileHandle, AppendedBytesAreOnDiskAsSoonAsWriteReturns) {
    TempDirectory dir;
    const auto file = dir.file("batch");
    const auto handle = FileHandle::forAppending(file);  // creates the file
    EXPECT_EQ(files().attributesOfItem(file).size, 0u);
    handle->write(dataFromString("{ \"batch\": ["));
    // Size is read right after write with no synchronize: 12 bytes for the opening text, then
    // 1012.
    EXPECT_EQ(files().attributesOfItem(file).size, 12u);
    handle->write(Data(1000, 'x'));
    EXPECT_EQ(files().attributesOfItem(file).size, 1012u);
    // An empty write changes nothing.
    handle->write(Data{});
    handle->close();
    handle->close();  // closing twice is harmless
    EXPECT_FALSE(handle->isOpen());
    // Writing after close throws fileNotOpen.
    EXPECT_EQ(failureCode([&] { handle->write(dataFromString("late")); }), PlatformError::Code::fileNotOpen);

    // Reopening an existing file appends at its end.
    const auto again = FileHandle::forAppending(file);
    again->write(dataFromString("]}"));
    // The 2 new bytes land after the 1012 already there.
    EXPECT_EQ(files().attributesOfItem(file).size, 1014u);
    EXPECT_TRUE(readFile(file).ends_with("x]}"));
}

TEST(FileHandle, WritingHandleSeeksTruncatesAndRefusesMissingFiles) {
    TempDirectory dir;
    // The AtPath form reports a missing file as null, while forWriting throws fileNoSuchFile.
    EXPECT_FALSE(FileHandle::forWritingAtPath(dir.file("missing")));
    EXPECT_EQ(failureCode([&] { FileHandle::forWriting(dir.file("missing")); }), PlatformError::Code::fileNoSuchFile);

    const auto file = dir.write("f", "hello");
    const auto handle = FileHandle::forWriting(file);
    // A writing handle starts at offset 0, unlike an appending one; seeking to the end returns the
    // length of hello, 5.
    EXPECT_EQ(handle->offset(), 0u);
    EXPECT_EQ(handle->seekToEndOfFile(), 5u);
    handle->write(dataFromString(" world"));
    handle->synchronize();
    EXPECT_EQ(readFile(file), "hello world");
    // The next write lands at offset 4, giving hell!, so truncate also moves the offset to the new
    // end.
    handle->truncate(4);
    handle->write(dataFromString("!"));
    EXPECT_EQ(readFile(file), "hell!");
}

}  // namespace
}  // namespace qor::platform
