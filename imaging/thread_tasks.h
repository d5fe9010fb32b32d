// Work shared among threads for the file writers and readers. Threads get
// small stacks and take no memory of their own, so that a process under an
// address-space limit still starts them; where one cannot start, its share
// runs in the calling thread. Nothing thrown.
#pragma once

#include <functional>

namespace zevra::imaging {

// The processors this process may run on: its affinity mask, which taskset
// and container limits narrow, not every processor the machine has online.
unsigned UsableProcessors();

// The threads worth starting for `tasks` tasks: one per usable processor, at
// most kMostThreads, never more than the tasks.
constexpr unsigned kMostThreads = 16;
unsigned ThreadsFor(unsigned tasks);

// Runs task(0) to task(count - 1) side by side, and returns when all are done.
void RunSideBySide(unsigned count, const std::function<void(unsigned)>& task);

}  // namespace zevra::imaging
