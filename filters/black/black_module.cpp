// The Black module's binding into the shell.
#include "../../shell/module_binding.h"

namespace zevra {

namespace {

constexpr char kBlackAboutText[] = "   Black or Zevra\n  2026";

void BlackPixelPass(const ImageBuffers& buffers) { (void)buffers; }

}  // namespace

const ModuleBinding kModuleBinding = {kBlackAboutText, BlackPixelPass, nullptr};

}  // namespace zevra
