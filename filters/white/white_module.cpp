// The White module's binding into the shell.
#include "shell/module_binding.h"
#include "filters/white/white_pass.h"

namespace zevra {

namespace {

constexpr char kWhiteAboutText[] = "   White or Zevra\n  2026";

}  // namespace

const ModuleBinding kModuleBinding = {kWhiteAboutText, WhitePass, nullptr};

}  // namespace zevra
