/*
 * Runs programs, above all this test program, as child processes started with posix_spawn. Each
 * child gets the merged environment, with its standard output and error sent to one file in a
 * temporary folder. RunningProgram owns the child's pid. Its ended polls waitpid without blocking
 * and caches the status, so later calls and the destructor never wait on the child twice.
 * waitForLine and wait poll every 5 ms. runTestChildOnTmpfs runs the same child through unshare
 * and a shell that first mounts a tmpfs.
 */
#include "testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/FileHelpers.h"
#include "testing/TempDirectory.h"

extern char** environ;

namespace qor::testing {

// An unset variable gives nothing, while a variable set to empty gives an empty string.
std::optional<std::string> environmentVariable(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

namespace {

// The running executable's path, read through the Linux /proc link.
std::string thisProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::optional<std::filesystem::path> programOnPath(std::string_view name) {
    // The search falls back to "/usr/bin:/bin" when PATH is unset. It skips empty entries and
    // returns the first executable match.
    std::istringstream folders(environmentVariable("PATH").value_or("/usr/bin:/bin"));
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

ChildOutcome runTestChild(const std::string& filter, const std::map<std::string, std::string>& environment,
                          std::chrono::milliseconds timeout) {
    return runProgram({thisProgram(), "--gtest_filter=" + filter}, environment, timeout);
}

std::optional<ChildOutcome> runTestChildOnTmpfs(const std::string& filter, const std::filesystem::path& folder,
                                                std::uint64_t bytes,
                                                const std::map<std::string, std::string>& environment,
                                                std::string& refusal, std::chrono::milliseconds timeout) {
    const auto unshare = programOnPath("unshare");
    if (!unshare) {
        refusal = "no unshare program on the PATH";
        return std::nullopt;
    }
    // Private propagation keeps the mount inside the child's namespace.
    std::vector<std::string> arguments{unshare->string(), "--mount", "--propagation", "private"};
    // Without root, mounting needs a user namespace in which the child is mapped to root.
    if (::geteuid() != 0) arguments.push_back("--map-root-user");
    // The shell mounts inside the new namespace, then becomes the test program.
    arguments.insert(arguments.end(),
                     {"/bin/sh", "-c", R"(mount -t tmpfs -o size="$1" tmpfs "$2" && shift 2 && exec "$@")", "sh",
                      std::to_string(bytes), folder.string(), thisProgram(), "--gtest_filter=" + filter});
    auto outcome = runProgram(arguments, environment, timeout);
    // Success is judged by gtest's RUN banner for this filter. If the mount is refused, no banner
    // appears, and the whole output becomes the refusal.
    if (outcome.output.find("[ RUN      ] " + filter) != std::string::npos) return outcome;
    refusal = outcome.output;
    return std::nullopt;
}

RunningProgram::RunningProgram(const std::vector<std::string>& programArguments,
                               const std::map<std::string, std::string>& environment) {
    // The arguments are copied because argv needs non-const char pointers. These vectors must
    // outlive the posix_spawn call.
    std::vector<std::string> arguments = programArguments;
    const std::string program = arguments.at(0);

    // The parent's environment is parsed into a map, and entries without '=' are dropped. The
    // caller's values then override the parent's, and the variables reach the child sorted by
    // name.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> variables;
    for (const auto& [name, value] : merged) variables.push_back(name + "=" + value);

    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string outputPath = folder_.file("output").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the output file as its standard output, truncating it, and then duplicates
    // it onto standard error, so both streams interleave in one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno, and 0 means it started.
    if (spawned != 0) throw std::runtime_error("cannot start the child process");
}

RunningProgram::~RunningProgram() {
    // A child that still runs is killed and then reaped, so it leaves no zombie.
    if (ended()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string RunningProgram::output() const { return readFile(folder_.file("output")); }

bool RunningProgram::ended() {
    if (status_) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, and an EINTR failure also counts as
    // still running. The status is kept once it is collected.
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended < 0 && errno != EINTR) throw std::runtime_error("cannot wait for the child process");
    if (ended == pid_) status_ = status;
    return status_.has_value();
}

bool RunningProgram::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The end is noted before the output is read, so a line printed just before exit is still
        // found on the final pass.
        const bool over = ended() || std::chrono::steady_clock::now() >= deadline;
        // The leading newline lets a match on the very first line count. A last line without a
        // trailing newline never matches.
        const auto text = "\n" + output();
        if (text.find("\n" + line + "\n") != std::string::npos) return true;
        if (over) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void RunningProgram::signal(int number) {
    if (!ended()) ::kill(pid_, number);
}

ChildOutcome RunningProgram::wait(std::chrono::milliseconds timeout) {
    ChildOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended()) {
        // On time-out the child is killed and reaped with a blocking wait, so status_ is set on
        // both paths before it is read below.
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.timedOut = true;
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A status sets at most one of these: the exit code for a normal exit, or the signal number.
    if (WIFEXITED(*status_)) outcome.exitCode = WEXITSTATUS(*status_);
    if (WIFSIGNALED(*status_)) outcome.signal = WTERMSIG(*status_);
    outcome.output = output();
    return outcome;
}

ChildOutcome runProgram(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment, std::chrono::milliseconds timeout) {
    // By the time the temporary is destroyed, wait has collected the status, so its destructor
    // finds the child ended.
    return RunningProgram(arguments, environment).wait(timeout);
}

}  // namespace qor::testing
