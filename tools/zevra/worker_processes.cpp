#include "tools/zevra/worker_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "tools/zevra/atomic_output.h"
#include "tools/zevra/command_line.h"
#include "imaging/thread_tasks.h"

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

// What a worker sends its parent once its file is done, after the output is
// in place: an exit status alone proves nothing, since a module may end the
// process itself (exit(0) inside PluginMain) before anything is written.
struct Confirmation {
    uint32_t mark = 0;
    uint32_t status = 0;
};
constexpr uint32_t kConfirmationMark = 0x5A565231;  // "ZVR1"

// Exit status of a worker whose parent went away before it could be told to
// end with it.
constexpr int kParentGone = 70;

// A worker the parent does not outlive: killed with it, even by SIGKILL, so
// that no output appears after the command has ended. The parent may have
// died before the request took effect; then its pid is no longer ours.
void EndWithParent(pid_t parent) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(kParentGone);
}

void Confirm(int fd, FileStatus status) {
    const Confirmation confirmation{kConfirmationMark, static_cast<uint32_t>(status)};
    // Smaller than PIPE_BUF: written whole or not at all.
    while (write(fd, &confirmation, sizeof confirmation) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void WorkOn(const FileTask& task, size_t index, const TaskRunner& run, int confirmFd, pid_t parent) {
    EndWithParent(parent);
    RemoveTemporaryFileOnSignals();
    const FileStatus status = run(task, index);
    Confirm(confirmFd, status);
    _exit(0);
}

struct RunningWorker {
    size_t task = 0;
    int confirmations = -1;  // read end of the worker's pipe
    uint64_t memory = 0;
};

std::optional<FileStatus> ReadConfirmation(int fd) {
    Confirmation confirmation;
    ssize_t got;
    while ((got = read(fd, &confirmation, sizeof confirmation)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof confirmation) || confirmation.mark != kConfirmationMark) return std::nullopt;
    for (const FileStatus known : {FileStatus::Written, FileStatus::WrittenUnchanged, FileStatus::Failed}) {
        if (confirmation.status == static_cast<uint32_t>(known)) return known;
    }
    return std::nullopt;
}

std::string HowItEnded(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int signalNumber = WTERMSIG(waitStatus);
        if (signalNumber == SIGKILL) return "the worker was killed (perhaps for want of memory)";
        return std::string("the filter crashed (") + strsignal(signalNumber) + ")";
    }
    const int code = WEXITSTATUS(waitStatus);
    if (code == kParentGone) return "the worker lost its parent";
    return "the worker ended with exit status " + std::to_string(code) + " before confirming its output";
}

// What a worker's end says about its file: only its confirmation counts.
FileStatus Judge(const FileTask& task, pid_t worker, int waitStatus, const std::optional<FileStatus>& confirmed) {
    if (confirmed) return *confirmed;
    unlink(TemporaryNameFor(task.output, worker).c_str());
    SayOnStandardError("zevra: " + task.input + ": " + HowItEnded(waitStatus) + "; no output written\n");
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

namespace {

bool gEraseProgress = false;

}  // namespace

void EraseProgressBeforeReports() { gEraseProgress = true; }

void SayOnStandardError(const std::string& said) {
    const std::string text = gEraseProgress && !said.empty() && said[0] != '\r' ? "\r\x1B[K" + said : said;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

int ProcessorCount() {
    return static_cast<int>(std::min<unsigned>(imaging::UsableProcessors(), static_cast<unsigned>(kMostJobs)));
}

namespace {

// Starts the worker of one task; false (with errno) when it cannot.
bool StartWorker(const std::vector<FileTask>& tasks, size_t next, uint64_t memory, const TaskRunner& run,
                 std::map<pid_t, RunningWorker>& running) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    std::fflush(nullptr);  // or buffered output would be written twice
    const pid_t parent = getpid();
    const pid_t worker = fork();
    if (worker == 0) {
        close(pipeEnds[0]);
        WorkOn(tasks[next], next, run, pipeEnds[1], parent);
    }
    const int forkErrno = errno;
    close(pipeEnds[1]);
    if (worker < 0) {
        close(pipeEnds[0]);
        errno = forkErrno;
        return false;
    }
    // Read once the worker has ended, without waiting on a process the
    // module may have started that holds the pipe.
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    TrackWorker(worker, true);
    running.emplace(worker, RunningWorker{next, pipeEnds[0], memory});
    return true;
}

uint64_t MemoryOf(const std::map<pid_t, RunningWorker>& running) {
    uint64_t total = 0;
    for (const auto& [worker, state] : running) total += state.memory;
    return total;
}

}  // namespace

BatchSummary RunInWorkers(const std::vector<FileTask>& tasks, const WorkerLimits& limits, const TaskAdmission& admit,
                          const TaskRunner& run) {
    StopWorkersOnSignals();
    BatchSummary summary;
    std::map<pid_t, RunningWorker> running;
    size_t next = 0;
    std::optional<Admission> admitted;  // of tasks[next]
    while (next < tasks.size() || !running.empty()) {
        while (next < tasks.size() && running.size() < static_cast<size_t>(limits.jobs)) {
            if (!admitted) admitted = admit(tasks[next], next);
            if (admitted->refusal) {
                SayOnStandardError(*admitted->refusal);
                Count(summary, FileStatus::Failed);
                admitted.reset();
                ++next;
                continue;
            }
            const uint64_t inUse = MemoryOf(running);
            if (!running.empty() && (inUse > limits.memory || admitted->memory > limits.memory - inUse)) break;
            if (StartWorker(tasks, next, admitted->memory, run, running)) {
                admitted.reset();
                ++next;
                continue;
            }
            if (!running.empty()) break;  // try again once a worker has ended
            SayOnStandardError("zevra: " + tasks[next].input + ": cannot start a worker: " + std::strerror(errno) + "\n");
            Count(summary, FileStatus::Failed);
            admitted.reset();
            ++next;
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
        const std::optional<FileStatus> confirmed = ReadConfirmation(found->second.confirmations);
        close(found->second.confirmations);
        Count(summary, Judge(tasks[found->second.task], ended, waitStatus, confirmed));
        running.erase(found);
    }
    for (const auto& [worker, state] : running) {
        SayOnStandardError("zevra: " + tasks[state.task].input + ": lost track of its worker\n");
        Count(summary, FileStatus::Failed);
    }
    return summary;
}

}  // namespace zevra::tool
