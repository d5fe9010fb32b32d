// The White module's binding into the shell.
#include "../../shell/module_binding.h"

namespace zevra {

namespace {

constexpr char kWhiteAboutText[] = "   White or Zevra\n  2026";

void WhitePixelPass(const ImageBuffers& buffers) { (void)buffers; }

}  // namespace

const ModuleBinding kModuleBinding = {kWhiteAboutText, WhitePixelPass, nullptr};

}  // namespace zevra
