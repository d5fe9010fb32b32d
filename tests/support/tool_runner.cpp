#include "tests/support/tool_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace zevra::test {

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

// A file that is gone from its folder once opened: the child writes into it.
int NamelessFile() {
    char name[] = "/tmp/zevra-test-stream-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    return fd;
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int errorsFd = NamelessFile();
    const int outputFd = NamelessFile();
    const pid_t child = fork();
    if (child == 0) {
        dup2(errorsFd, STDERR_FILENO);
        dup2(outputFd, STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    ToolRun run;
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    run.errors = ReadAll(errorsFd);
    run.output = ReadAll(outputFd);
    close(errorsFd);
    close(outputFd);
    return run;
}

ScratchFolder::ScratchFolder() {
    char name[] = "/tmp/zevra-test-XXXXXX";
    folder = mkdtemp(name);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace zevra::test
