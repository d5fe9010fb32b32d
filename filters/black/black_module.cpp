// The Black module's binding into the shell.
#include "shell/module_binding.h"
#include "filters/black/black_pass.h"

namespace zevra {

namespace {

constexpr char kBlackAboutText[] = "   Black or Zevra\n  2026";

}  // namespace

const ModuleBinding kModuleBinding = {kBlackAboutText, BlackPass, nullptr};

}  // namespace zevra
