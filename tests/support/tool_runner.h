// Runs a built or installed program as a user would and keeps what it said,
// and a scratch folder of a test's own that goes when the test ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevra::test {

struct ToolRun {
    int status = -1;     // the exit status, or 128 + the signal that ended it
    std::string errors;  // standard error
    std::string output;  // standard output
};

// How a run is started. The defaults: this process's environment and
// standard input, and its process group.
struct RunOptions {
    std::vector<std::string> environment;  // the whole environment; this process's when empty
    bool noInput = false;                  // standard input from /dev/null
    bool ownProcessGroup = false;          // a group of its own, which killpg ends with its workers
    void (*beforeStart)() = nullptr;       // called in the child just before the program starts
};

// A run started and not yet waited for. Its two streams go to files of
// their own, read when it is finished.
struct StartedTool {
    pid_t pid = -1;
    int errorsFd = -1;
    int outputFd = -1;
    std::optional<int> waitStatus;  // once the run is seen to have ended
};

// The program is found on this process's PATH when its name has no slash.
StartedTool StartTool(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options = {});

// Whether the run has ended, without waiting for it.
bool HasEnded(StartedTool& started);

// Waits for the run to end, unless it has been seen to, and takes what it said.
ToolRun FinishTool(StartedTool& started);

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                const RunOptions& options = {});

// A wait status as a shell gives it: the exit status, or 128 + the signal.
int ExitStatus(int waitStatus);

// Everything in a file descriptor, from its start where it has one.
std::string ReadAll(int fd);

// A whole file's bytes; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& file);

struct ScratchFolder {
    std::filesystem::path folder;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return (folder / name).string(); }
};

}  // namespace zevra::test
