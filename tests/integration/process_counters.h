// What this process holds of the system: open handles (Windows builds only),
// threads and committed memory. A soak compares them before and after; each
// is trusted only once a deliberate leak of its own kind has moved it.
#pragma once

#include <cstdint>
#include <optional>

namespace zevra::test {

struct ProcessCounters {
    std::optional<int64_t> handles;  // none natively: a native thread handle is host memory
    int64_t threads = 0;
    int64_t memoryBytes = 0;  // committed memory under Windows, mapped memory natively
};

ProcessCounters ReadProcessCounters();

}  // namespace zevra::test
