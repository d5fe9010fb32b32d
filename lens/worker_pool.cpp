/*
 * Runs numbered tasks on a fixed set of threads plus the calling one. A call publishes its task
 * and count under the mutex, raises the generation, wakes the workers and then takes indices
 * itself. Whichever thread finishes the last task signals the caller. The fields hold one call at
 * a time, so the next must not start before the first returns.
 */
#include "lens/worker_pool.h"

#include <algorithm>

namespace zevra::lens {

WorkerPool::WorkerPool(int threadCount) {
    // More threads than any machine has processors only cost their stacks.
    constexpr int kMostThreads = 256;
    // The calling thread works too: a count of 8 starts 7 threads, and 1 or less starts none.
    const int extra = std::clamp(threadCount, 1, kMostThreads) - 1;
    workers_.reserve(static_cast<size_t>(extra));
    for (int i = 0; i < extra; ++i) {
        workers_.emplace_back([this, i] { Work(i + 1); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void WorkerPool::ForEach(int count, const std::function<void(int)>& task) {
    ForEachOnThread(count, [&](int index, int) { task(index); });
}

void WorkerPool::ForEachOnThread(int count, const std::function<void(int, int)>& task) {
    if (count <= 0) {
        return;
    }
    if (workers_.empty() || count == 1) {
        for (int i = 0; i < count; ++i) {
            task(i, 0);
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        taskCount_ = count;
        nextTask_ = 0;
        unfinished_ = count;
        ++generation_;
    }
    wake_.notify_all();
    RunTasks(0);
    std::unique_lock lock(mutex_);
    // Waits for finished tasks, not for the last index to be handed out, since workers still use
    // the caller's `task` through a pointer.
    done_.wait(lock, [this] { return unfinished_ == 0; });
    task_ = nullptr;
}

void WorkerPool::ForRanges(int total, int minimum, const std::function<void(int, int)>& task) {
    // 1000 items on 4 threads with a minimum of 1 make chunks of 63 and 16 ranges, the last from
    // 945 to 1000.
    const int spread = 4 * ThreadCount();
    const int chunk = std::max({(total + spread - 1) / spread, minimum, 1});
    const int count = (total + chunk - 1) / chunk;
    ForEach(count, [&](int i) { task(i * chunk, std::min(total, (i + 1) * chunk)); });
}

void WorkerPool::RunTasks(int thread) {
    for (;;) {
        int index = 0;
        const std::function<void(int, int)>* task = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (task_ == nullptr || nextTask_ >= taskCount_) {
                return;
            }
            index = nextTask_++;
            task = task_;
        }
        (*task)(index, thread);
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --unfinished_ == 0;
        }
        if (last) {
            done_.notify_all();
        }
    }
}

void WorkerPool::Work(int thread) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The generation differs even if the notification came while this worker was busy, so
            // it cannot sleep through a call.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
        }
        RunTasks(thread);
    }
}

}  // namespace zevra::lens
