// A few threads kept for the length of one render, so that the many short
// parallel steps of a render do not each pay for starting threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zevra::lens {

class WorkerPool {
public:
    explicit WorkerPool(int threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int ThreadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(i) for every i in [0, count) and returns when all have run.
    // Which thread runs which task varies; each task must write only its own
    // part of the output, so that the result does not depend on it.
    void ForEach(int count, const std::function<void(int)>& task);

    // The same, told also which of the ThreadCount() threads runs the task
    // (0 the calling one), so that a task can work in that thread's own
    // scratch space, kept from one task to the next.
    void ForEachOnThread(int count, const std::function<void(int task, int thread)>& task);

    // Runs task(first, end) over consecutive ranges of [0, total): about four
    // ranges a thread, each at least `minimum` items long where there are
    // that many.
    void ForRanges(int total, int minimum, const std::function<void(int, int)>& task);

private:
    void Work(int thread);
    void RunTasks(int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int, int)>* task_ = nullptr;
    int taskCount_ = 0;
    int nextTask_ = 0;
    int unfinished_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

}  // namespace zevra::lens
