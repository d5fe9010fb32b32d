#include "worker_processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "atomic_output.h"
#include "command_line.h"

namespace zevra::tool {

namespace {

// The running workers, for the signal handler: a plain array it can read.
volatile pid_t gWorkers[kMostJobs] = {};

void StopWorkersAndEnd(int signalNumber) {
    for (const volatile pid_t& worker : gWorkers) {
        if (worker > 0) kill(worker, signalNumber);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void StopWorkersOnSignals() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, StopWorkersAndEnd);
}

void TrackWorker(pid_t worker, bool running) {
    for (volatile pid_t& slot : gWorkers) {
        if (running ? slot == 0 : slot == worker) {
            slot = running ? worker : 0;
            return;
        }
    }
}

}  // namespace

void SayOnStandardError(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

namespace {

[[noreturn]] void WorkOn(const FileTask& task, size_t index, const TaskRunner& run) {
    RemoveTemporaryFileOnSignals();
    const FileStatus status = run(task, index);
    _exit(static_cast<int>(status));
}

// What a worker's end says about its file.
FileStatus Judge(const FileTask& task, pid_t worker, int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        const int code = WEXITSTATUS(waitStatus);
        if (code == static_cast<int>(FileStatus::Written)) return FileStatus::Written;
        if (code == static_cast<int>(FileStatus::WrittenUnchanged)) return FileStatus::WrittenUnchanged;
        if (code != static_cast<int>(FileStatus::Failed)) SayOnStandardError("zevra: " + task.input + ": the worker ended with status " + std::to_string(code) + "\n");
        return FileStatus::Failed;
    }
    unlink(TemporaryNameFor(task.output, worker).c_str());
    const int signalNumber = WTERMSIG(waitStatus);
    SayOnStandardError("zevra: " + task.input + ": the filter crashed (" + strsignal(signalNumber) + "); no output written\n");
    return FileStatus::Failed;
}

void Count(BatchSummary& summary, FileStatus status) {
    if (status == FileStatus::Failed) {
        ++summary.failed;
        return;
    }
    ++summary.written;
    if (status == FileStatus::WrittenUnchanged) ++summary.unchanged;
}

}  // namespace

int ProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count < 1 ? 1 : static_cast<int>(std::min<long>(count, kMostJobs));
}

BatchSummary RunInWorkers(const std::vector<FileTask>& tasks, int jobs, const TaskRunner& run) {
    StopWorkersOnSignals();
    BatchSummary summary;
    std::map<pid_t, size_t> running;
    size_t next = 0;
    while (next < tasks.size() || !running.empty()) {
        while (next < tasks.size() && running.size() < static_cast<size_t>(jobs)) {
            std::fflush(nullptr);  // or buffered output would be written twice
            const pid_t worker = fork();
            if (worker == 0) WorkOn(tasks[next], next, run);
            if (worker < 0) {
                if (!running.empty()) break;  // try again once a worker has ended
                SayOnStandardError("zevra: " + tasks[next].input + ": cannot start a worker: " + std::strerror(errno) + "\n");
                Count(summary, FileStatus::Failed);
                ++next;
                continue;
            }
            TrackWorker(worker, true);
            running.emplace(worker, next++);
        }
        if (running.empty()) continue;
        int waitStatus = 0;
        const pid_t ended = waitpid(-1, &waitStatus, 0);
        if (ended < 0) {
            if (errno == EINTR) continue;
            break;  // no children left to wait for
        }
        const auto found = running.find(ended);
        if (found == running.end()) continue;
        TrackWorker(ended, false);
        Count(summary, Judge(tasks[found->second], ended, waitStatus));
        running.erase(found);
    }
    for (const auto& [worker, task] : running) {
        SayOnStandardError("zevra: " + tasks[task].input + ": lost track of its worker\n");
        Count(summary, FileStatus::Failed);
    }
    return summary;
}

}  // namespace zevra::tool
