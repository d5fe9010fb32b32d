// The Depth module's binding into the shell.
#include "shell/module_binding.h"
#include "platform/platform.h"
#include "filters/depth/depth_pixel_pass.h"

namespace zevra {

namespace {

constexpr char kDepthAboutText[] = "   Depth\n  2026";
constexpr char kDepthFailureNotice[] = "   De";

void ShowDepthFailureNotice() { MessageBoxA(nullptr, kDepthFailureNotice, kMessageCaption, MB_OK); }

}  // namespace

const ModuleBinding kModuleBinding = {kDepthAboutText, DepthPixelPass, ShowDepthFailureNotice};

}  // namespace zevra
