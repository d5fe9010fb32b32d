// The Alpha module's binding into the shell.
#include "../../shell/module_binding.h"

namespace zevra {

namespace {

constexpr char kAlphaAboutText[] = "   Alpha or Zevra\n  2026";

void AlphaPixelPass(const ImageBuffers& buffers) { (void)buffers; }

}  // namespace

const ModuleBinding kModuleBinding = {kAlphaAboutText, AlphaPixelPass, nullptr};

}  // namespace zevra
