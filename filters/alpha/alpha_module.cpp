// The Alpha module's binding into the shell.
#include "shell/module_binding.h"
#include "filters/alpha/alpha_pass.h"
#include "platform/modifier_keys.h"

namespace zevra {

namespace {

constexpr char kAlphaAboutText[] = "   Alpha or Zevra\n  2026";

// The keys are read once per delivered pass, whatever the view holds.
void AlphaModulePass(const ImageBuffers& buffers) { AlphaPass(buffers, ReadModifierKeys()); }

}  // namespace

const ModuleBinding kModuleBinding = {kAlphaAboutText, AlphaModulePass, nullptr};

}  // namespace zevra
