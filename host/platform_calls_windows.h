// The host's hooks for a Windows module's system calls, patched into the
// module's import table when it is loaded.
#pragma once

#include <string>

namespace zevra::host {

// The hook for an imported function, or null when the host leaves it alone.
void* HookFor(const std::string& dll, const std::string& function);

}  // namespace zevra::host
