#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/TempDirectory.h"

namespace qor::testing {

// How a child process ended.
struct ChildOutcome {
    std::optional<int> exitCode;  // when it exited
    std::optional<int> signal;    // when a signal ended it
    bool timedOut = false;        // killed by the parent after the time-out
    std::string output;           // its standard output and error, together

    bool killedBy(int number) const { return signal && *signal == number; }
};

// A program (arguments[0] is its path) running as a child process, with the parent's environment
// plus `environment` (which wins on equal names), its standard output and error gathered together.
// Going away kills it if it still runs.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // What it printed so far.
    std::string output() const;
    // Until it has printed a line that is exactly `line`, it ended, or the time passed; whether
    // it printed the line.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);
    // Sends it a signal, while it runs.
    void signal(int number);
    // Until it ends; kills it after `timeout`.
    ChildOutcome wait(std::chrono::milliseconds timeout);

private:
    // Whether it has ended, collecting its status when it has.
    bool ended();

    TempDirectory folder_{"qor-child"};
    pid_t pid_ = 0;
    std::optional<int> status_;
};

// Runs this very test program again as a child process, with only the test `filter` (a gtest
// filter), the parent's environment plus `environment` (which wins on equal names), and its
// output gathered. Waits until it ends, or kills it after `timeout`.
//
// The child test finds its orders in the environment and skips itself when they are absent,
// so that it does nothing in a normal run of the suite.
ChildOutcome runTestChild(const std::string& filter, const std::map<std::string, std::string>& environment,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs this very test program again as runTestChild does, on a small disk of its own: a tmpfs of
// `bytes` mounted on `folder` (which exists) in a mount namespace of the child's (made by
// unshare(1), as a mapped root when this process is not root), so that nobody else sees the mount
// and it goes away with the child. Nothing, and `refusal` says why, when this machine makes no
// such namespace or mount for this process.
std::optional<ChildOutcome> runTestChildOnTmpfs(const std::string& filter, const std::filesystem::path& folder,
                                                std::uint64_t bytes,
                                                const std::map<std::string, std::string>& environment,
                                                std::string& refusal,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs a program (arguments[0] is its path) with the parent's environment plus `environment`
// (which wins on equal names) and its output gathered; waits until it ends, or kills it after
// `timeout`.
ChildOutcome runProgram(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The value of an environment variable, or nothing.
std::optional<std::string> environmentVariable(const char* name);

}  // namespace qor::testing
