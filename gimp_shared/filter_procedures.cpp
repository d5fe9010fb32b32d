#include "gimp_shared/filter_procedures.h"

namespace zevra::gimp_shared {

namespace {

// Depth reads only RGB layers; the menu item of the others is offered for gray
// layers too. The PDB does not check these types, so a script can still call a
// procedure on any layer, and Depth on a gray one is refused with a message.
constexpr FilterProcedure kProcedures[] = {
    {"plug-in-zevra-depth", "Depth", "RGB*", true, Controls::Strength,
     "Blur like a lens with a shallow depth of field, the layer mask as sharpness mask",
     "Blurs an RGB layer as a lens with a shallow depth of field would. The layer mask is the sharpness mask: "
     "white stays sharp, the darker the mask the larger the blur. Blurred pixels become fully opaque.",
     "Strength: the default blur, a fifth of it, half or double.", nullptr},
    {"plug-in-zevra-white", "White", "RGB*, GRAY*", false, Controls::None,
     "Pure white whose opacity follows the first channel",
     "Turns a layer with an alpha channel into pure white whose opacity follows its first channel (gray, or "
     "red): full scale keeps the opacity, 0 makes the pixel transparent. On an RGB layer without alpha, makes "
     "a gray image of the red channel.",
     "", nullptr},
    {"plug-in-zevra-alpha", "Alpha", "RGB*, GRAY*", false, Controls::KeptChannels,
     "Make every pixel that is not fully transparent opaque",
     "Makes every pixel whose alpha is not 0 fully opaque.",
     "Keep red, Keep green, Keep blue: on an RGB layer, only the chosen colour channels are kept and the others "
     "set to 0; with none or all three chosen, every channel is kept.",
     "With none or all three chosen, every colour channel is kept."},
    {"plug-in-zevra-black", "Black", "RGB*, GRAY*", false, Controls::None,
     "Pure black whose opacity follows the darkness of the first channel",
     "Turns a layer with an alpha channel into pure black whose opacity follows the darkness of its first "
     "channel: 0 keeps the opacity, full scale makes the pixel transparent. On an RGB layer without alpha, "
     "makes a gray image of the red channel.",
     "", nullptr},
};

// kProcedures is indexed by FilterId: a reordered enum or table does not build.
constexpr bool IsAt(FilterId id, const char* moduleId) {
    const char* name = kProcedures[static_cast<int>(id)].moduleId;
    for (; *moduleId != '\0'; ++moduleId, ++name) {
        if (*name != *moduleId) return false;
    }
    return *name == '\0';
}
static_assert(sizeof(kProcedures) / sizeof(kProcedures[0]) == 4);
static_assert(IsAt(FilterId::Depth, "Depth"));
static_assert(IsAt(FilterId::White, "White"));
static_assert(IsAt(FilterId::Alpha, "Alpha"));
static_assert(IsAt(FilterId::Black, "Black"));

}  // namespace

std::span<const FilterProcedure> FilterProcedures() { return kProcedures; }

const FilterProcedure& Procedure(FilterId id) { return kProcedures[static_cast<int>(id)]; }

const FilterProcedure* FindFilterProcedure(const std::string& procedureName) {
    for (const FilterProcedure& procedure : kProcedures) {
        if (procedureName == procedure.procedureName) return &procedure;
    }
    return nullptr;
}

std::string ProcedureHelp(const FilterProcedure& procedure) {
    const std::string controls = procedure.controlsHelp;
    return std::string(procedure.effect) + (controls.empty() ? "" : " " + controls);
}

}  // namespace zevra::gimp_shared
