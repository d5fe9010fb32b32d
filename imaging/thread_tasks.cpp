/*
 * Spreads numbered tasks over POSIX threads: task 0 runs in the calling thread, and the others are
 * joined before the call returns. Each thread gets a pointer into an array that is sized once and
 * stays until the last join. A task whose thread would not start runs in the caller after task 0.
 */
#include "imaging/thread_tasks.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace zevra::imaging {

namespace {

// The tasks here call compression and decoding libraries, which keep their
// state on the heap.
constexpr size_t kStackBytes = 512 * 1024;

struct Task {
    const std::function<void(unsigned)>* work;
    unsigned index;
};

void* RunTask(void* argument) {
    const auto* task = static_cast<const Task*>(argument);
    (*task->work)(task->index);
    return nullptr;
}

}  // namespace

unsigned UsableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // hardware_concurrency may give 0 when the number is unknown, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned ThreadsFor(unsigned tasks) {
    return std::max(1u, std::min({tasks, UsableProcessors(), kMostThreads}));
}

void RunSideBySide(unsigned count, const std::function<void(unsigned)>& task) {
    if (count == 0) return;
    std::vector<Task> tasks(count);
    std::vector<pthread_t> threads(count);
    std::vector<bool> started(count, false);
    pthread_attr_t attributes;
    // Without attributes the threads still start, with the default stack size.
    const bool small = pthread_attr_init(&attributes) == 0;
    if (small) pthread_attr_setstacksize(&attributes, kStackBytes);
    for (unsigned i = 1; i < count; ++i) {
        tasks[i] = {&task, i};
        started[i] = pthread_create(&threads[i], small ? &attributes : nullptr, RunTask, &tasks[i]) == 0;
    }
    if (small) pthread_attr_destroy(&attributes);
    task(0);
    for (unsigned i = 1; i < count; ++i) {
        // A pthread_t that was never created must not be joined.
        if (started[i]) {
            pthread_join(threads[i], nullptr);
        } else {
            task(i);
        }
    }
}

}  // namespace zevra::imaging
