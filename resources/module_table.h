// What differs between the four modules' property lists. Everything else in a
// property list is the same in all eight modules (see property_list_builder.h).
#pragma once

#include <cstdint>

namespace zevra {

enum class ModuleId { Depth, White, Alpha, Black };

struct ModuleDescription {
    const char* menuName;          // 15 characters, the last a space
    const char* enableExpression;  // the host's enable rule for the menu item
    const char* uniqueString;      // scripting identity, shared by both builds
    bool hasNabo;                  // the Black modules' list begins with "kind"
    uint8_t filterCaseFlags;       // flags 1 of every filter-case entry
};

// Works with blank (fully transparent) data.
constexpr uint8_t kFilterCaseBlankData = 0x02;
// Asks the host to deliver the layer mask as an extra plane.
constexpr uint8_t kFilterCaseLayerMask = 0x04;

constexpr char kEnableRgbOr16[] = "in (PSHOP_ImageMode, RGBMode ) || PSHOP_ImageDepth == 16";
constexpr char kEnableRgbGrayOr16[] = "in (PSHOP_ImageMode, RGBMode, GrayScaleMode ) || PSHOP_ImageDepth == 16 ";

constexpr ModuleDescription kModules[] = {
    {"Depth or Zevra ", kEnableRgbOr16, "97b21469-1c4e-d53f-8f91-4b9143a9594d", true,
     kFilterCaseBlankData | kFilterCaseLayerMask},
    {"White or Zevra ", kEnableRgbGrayOr16, "97b21469-1c4e-d53f-8f91-4b9143a95943", true, kFilterCaseBlankData},
    {"Alpha or Zevra ", kEnableRgbOr16, "97b21469-1c4e-d53f-8f91-4b9143a9594a", true, kFilterCaseBlankData},
    {"Black or Zevra ", kEnableRgbGrayOr16, "97b21469-1c4e-d53f-8f91-4b9143a9594b", false, kFilterCaseBlankData},
};

constexpr const ModuleDescription& Module(ModuleId id) { return kModules[static_cast<int>(id)]; }

// kModules is indexed by ModuleId: each entry's menu name begins with its
// module's name, so a reordered enum or table does not build.
constexpr bool MenuNameBeginsWith(ModuleId id, const char* name) {
    const char* menu = Module(id).menuName;
    for (; *name != '\0'; ++name, ++menu) {
        if (*menu != *name) return false;
    }
    return true;
}
static_assert(sizeof(kModules) / sizeof(kModules[0]) == 4);
static_assert(MenuNameBeginsWith(ModuleId::Depth, "Depth "));
static_assert(MenuNameBeginsWith(ModuleId::White, "White "));
static_assert(MenuNameBeginsWith(ModuleId::Alpha, "Alpha "));
static_assert(MenuNameBeginsWith(ModuleId::Black, "Black "));

}  // namespace zevra
