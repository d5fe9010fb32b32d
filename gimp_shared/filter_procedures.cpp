#include "gimp_shared/filter_procedures.h"

namespace zevra::gimp {

namespace {

// Depth reads only RGB layers; the menu item of the others is offered for gray
// layers too. The PDB does not check these types, so a script can still call a
// procedure on any layer and gets the layer back unchanged or a message.
const FilterProcedure kProcedures[] = {
    {"plug-in-zevra-depth", "Depth", "RGB*",
     "Blur like a lens with a shallow depth of field, the layer mask as depth map",
     "Blurs an RGB layer as a lens with a shallow depth of field would. The layer mask is the depth map: white "
     "stays sharp, the darker the mask the larger the blur. Blurred pixels become fully opaque."},
    {"plug-in-zevra-white", "White", "RGB*, GRAY*",
     "Pure white whose opacity follows the first channel",
     "Turns a layer with an alpha channel into pure white whose opacity follows its first channel (gray, or "
     "red): full scale keeps the opacity, 0 makes the pixel transparent. On an RGB layer without alpha, makes "
     "a gray image of the red channel."},
    {"plug-in-zevra-alpha", "Alpha", "RGB*, GRAY*",
     "Make every pixel that is not fully transparent opaque",
     "Makes every pixel whose alpha is not 0 fully opaque."},
    {"plug-in-zevra-black", "Black", "RGB*, GRAY*",
     "Pure black whose opacity follows the darkness of the first channel",
     "Turns a layer with an alpha channel into pure black whose opacity follows the darkness of its first "
     "channel: 0 keeps the opacity, full scale makes the pixel transparent. On an RGB layer without alpha, "
     "makes a gray image of the red channel."},
};

}  // namespace

std::span<const FilterProcedure> FilterProcedures() { return kProcedures; }

const FilterProcedure* FindFilterProcedure(const std::string& procedureName) {
    for (const FilterProcedure& procedure : kProcedures) {
        if (procedureName == procedure.procedureName) return &procedure;
    }
    return nullptr;
}

}  // namespace zevra::gimp
