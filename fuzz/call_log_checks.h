// Checks on the host's log of the system calls a module made.
#pragma once

#include <cstddef>
#include <vector>

#include "host/platform_calls.h"

namespace zevra::fuzz {

size_t CountCalls(const std::vector<host::CallEvent>& log, host::PlatformCall call);

// Exactly `starts` thread starts; every one that succeeded was waited for and
// closed once and its worker ended; a failed start (handle 0) neither.
void RequireWorkersJoinedAndClosed(const std::vector<host::CallEvent>& log, size_t starts);

}  // namespace zevra::fuzz
