// A batch of files run in worker processes, `jobs` at a time, one process per
// file. A module keeps the record of the call in progress in module-wide state
// and the host finds its call through a global, so one process can run only one
// Start call at a time: parallel files need processes of their own. A worker
// that crashes costs only its file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_filtering.h"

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

BatchSummary RunInWorkers(const std::vector<FileTask>& tasks, int jobs, const TaskRunner& run);

// One write, so that the reports of workers running side by side never mix.
void SayOnStandardError(const std::string& text);

// The number of processors, for the default number of jobs.
int ProcessorCount();

}  // namespace zevra::tool
