/*
 * Each run is a forked child whose standard output and standard error go to two unlinked temporary
 * files instead of pipes, so that a child that writes a lot never blocks on a reader. StartTool
 * opens the files and starts the child, HasEnded may be asked in between, and FinishTool reaps the
 * child, reads both files and closes them. The wait status kept in StartedTool ties these
 * together, as a child can be reaped only once. FinishTool is therefore called once for a run.
 */
#include "tests/support/tool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zevra::test {

namespace {

namespace fs = std::filesystem;

// A file that is gone from its folder once opened: the child writes into it.
int NamelessFile() {
    std::string name = (fs::temp_directory_path() / "zevra-test-stream-XXXXXX").string();
    const int fd = mkstemp(name.data());
    unlink(name.c_str());
    return fd;
}

// The pointers borrow the strings' storage, so the strings must outlive the result, unchanged. The
// null at the end marks the end of the array for exec.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& each : strings) pointers.push_back(const_cast<char*>(each.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// An exit with 3 gives 3, an end by signal 9 gives 137.
int ExitStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    // The child shares this descriptor's file offset, and its writes left it at the end: without
    // the rewind nothing would be read.
    lseek(fd, 0, SEEK_SET);  // fails harmlessly on a pipe
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

StartedTool StartTool(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::vector<char*> argv = Pointers(command);
    const std::vector<char*> envp = Pointers(options.environment);
    StartedTool started;
    started.errorsFd = NamelessFile();
    started.outputFd = NamelessFile();
    started.pid = fork();
    if (started.pid == 0) {
        // Child and parent both set the group, so that it exists before the program starts and
        // also before StartTool returns to a caller who may signal it.
        if (options.ownProcessGroup) setpgid(0, 0);
        dup2(started.errorsFd, STDERR_FILENO);
        dup2(started.outputFd, STDOUT_FILENO);
        if (options.noInput) dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
        if (options.beforeStart != nullptr) options.beforeStart();
        if (options.environment.empty()) {
            execvp(argv[0], argv.data());
        } else {
            execvpe(argv[0], argv.data(), envp.data());
        }
        // Reached only when exec failed. 127 is what a shell gives for a command not found, and
        // _exit skips the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    if (options.ownProcessGroup) setpgid(started.pid, started.pid);  // either side may get there first
    return started;
}

bool HasEnded(StartedTool& started) {
    if (started.waitStatus) return true;
    int waitStatus = 0;
    const pid_t ended = waitpid(started.pid, &waitStatus, WNOHANG);
    if (ended == 0) return false;
    started.waitStatus = ended == started.pid ? waitStatus : 0;  // not this program's child: nothing to wait for
    return true;
}

ToolRun FinishTool(StartedTool& started) {
    if (!started.waitStatus) {
        int waitStatus = 0;
        waitpid(started.pid, &waitStatus, 0);
        started.waitStatus = waitStatus;
    }
    ToolRun run;
    run.status = ExitStatus(*started.waitStatus);
    run.errors = ReadAll(started.errorsFd);
    run.output = ReadAll(started.outputFd);
    close(started.errorsFd);
    close(started.outputFd);
    return run;
}

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options) {
    StartedTool started = StartTool(program, arguments, options);
    return FinishTool(started);
}

ScratchFolder::ScratchFolder() {
    std::string name = (fs::temp_directory_path() / "zevra-test-XXXXXX").string();
    folder = mkdtemp(name.data());
}

// A test may have taken its own rights to the folder away.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // A folder without its owner's write and search rights cannot be emptied, so they come back
    // first. The error code keeps both calls from throwing in a destructor.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder, ignored);
}

}  // namespace zevra::test
