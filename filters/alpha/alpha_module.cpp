// The Alpha module's binding into the shell.
#include "shell/module_binding.h"
#include "alpha_pass.h"

namespace zevra {

namespace {

constexpr char kAlphaAboutText[] = "   Alpha or Zevra\n  2026";

}  // namespace

const ModuleBinding kModuleBinding = {kAlphaAboutText, AlphaPass, nullptr};

}  // namespace zevra
