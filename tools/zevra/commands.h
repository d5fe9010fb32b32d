// The commands of `zevra`; each returns the exit status and reports on
// standard error (list and info print their findings on standard output).
#pragma once

#include <string>

#include "tools/zevra/command_line.h"

namespace zevra::tool {

int RunApply(const ApplyOptions& options);
int RunList(const std::string& folder);
int RunInfo(const std::string& module);
int RunVersion();

}  // namespace zevra::tool
