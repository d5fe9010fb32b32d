// A batch of files run in worker processes, `jobs` at a time, one process per
// file. A module keeps the record of the call in progress in module-wide state
// and the host finds its call through a global, so one process can run only one
// Start call at a time: parallel files need processes of their own. A worker
// that crashes costs only its file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/zevra/file_filtering.h"

namespace zevra::tool {

struct FileTask {
    std::string input;
    std::string output;
};

struct BatchSummary {
    size_t written = 0;    // unchanged ones included
    size_t unchanged = 0;
    size_t failed = 0;
};

// Runs in each worker, which has standard error to itself for its report.
using TaskRunner = std::function<FileStatus(const FileTask& task, size_t index)>;

// What a task needs before its worker starts: its memory at the peak (0 when
// not known beforehand), or the line that refuses it.
struct Admission {
    uint64_t memory = 0;
    std::optional<std::string> refusal;
};
using TaskAdmission = std::function<Admission(const FileTask& task, size_t index)>;

// At most `jobs` workers at a time, and no more than fit in `memory`
// together: a task that does not fit waits for running ones to end, and one
// alone always runs.
struct WorkerLimits {
    int jobs = 1;
    uint64_t memory = UINT64_MAX;
};

BatchSummary RunInWorkers(const std::vector<FileTask>& tasks, const WorkerLimits& limits, const TaskAdmission& admit,
                          const TaskRunner& run);

// One write, so that the reports of workers running side by side never mix.
void SayOnStandardError(const std::string& text);

// Where progress lines are drawn (a terminal): each report then starts by
// erasing the line, so that none lands after another worker's progress.
void EraseProgressBeforeReports();

// The number of processors, for the default number of jobs.
int ProcessorCount();

}  // namespace zevra::tool
