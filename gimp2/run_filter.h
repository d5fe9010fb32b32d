// One run of a module on a GIMP layer: what GIMP hands over becomes the host's
// delivery as an editor makes it, and the module's output goes back through the
// layer's shadow buffer, so that the selection and undo work as for GIMP's own
// filters.
#pragma once

#include <libgimp/gimp.h>

#include <optional>
#include <string>
#include <vector>

#include <gegl.h>

#include "gimp_shared/module_run.h"
#include "gimp_shared/refocus_choice.h"
#include "imaging/raster_image.h"

namespace zevra::gimp2 {

struct FilterOutcome {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;               // why the filter was refused or failed
    std::vector<std::string> notices;  // what the module told the user
    bool changed = false;              // false: the layer was left as it was, with no undo step
};

// Why the module cannot run on this drawable (asked before the dialog), or nothing.
std::optional<std::string> RefusalFor(const gimp_shared::FilterModule& module, bool needsRgb, gint32 drawable);

// Why Refocus, which reads no layer mask, cannot run on this drawable, or nothing.
std::optional<std::string> RefusalForRefocus(gint32 drawable);

// The drawable a filter runs on: a layer mask stands for its layer when the
// module reads the layer mask (Depth's sharpness mask), so that Depth runs
// right after Layer > Mask > Add Layer Mask, which makes the mask active.
gint32 DrawableToFilter(const gimp_shared::FilterModule& module, gint32 drawable);

// The module on the selected part of the drawable, in one undo step.
FilterOutcome RunFilterOnDrawable(const gimp_shared::FilterModule& module, bool needsRgb, gint32 drawable,
                                  const host::HeldKeys& keys);

// The module on `area` of the drawable alone, as its preview draws it (8-bit
// samples of the drawable's channels); the layer is not changed. The area's
// own samples when the module fails.
std::vector<uint8_t> FilterForPreview(const gimp_shared::FilterModule& module, gint32 drawable,
                                      const GeglRectangle& area, const host::HeldKeys& keys);

// The area's own samples as the preview draws them.
std::vector<uint8_t> UnfilteredPreview(gint32 drawable, const GeglRectangle& area);

// The area's samples as the user sees them: non-linear, at the delivered depth.
imaging::RasterImage ReadAsSeen(gint32 drawable, const GeglRectangle& area);

// The format ReadAsSeen reads in.
const Babl* SeenFormat(gint32 drawable);

// Samples read as ReadAsSeen reads them, as the preview draws them.
std::vector<uint8_t> ForDisplay(gint32 drawable, const imaging::RasterImage& image);

// The whole layer's samples from ReadAsSeen's format, in one undo step.
void WriteAsSeen(gint32 drawable, const imaging::RasterImage& image);

// The depth the module sees of this drawable's samples: 8 or 16.
int DeliveredDepth(gint32 drawable);

// A depth map as the gray the user sees: non-linear luma at 16 bits, whether
// it is a channel (which GIMP stores linear) or a layer, as `zevra` reads a
// gray file.
imaging::RasterImage ReadMap(gint32 map);

gimp_shared::LayerPlace PlaceOf(gint32 layer);

// A procedure argument's definition. GIMP's table takes non-const strings it
// never writes.
GimpParamDef Argument(GimpPDBArgType type, const char* name, const char* description);

// run-mode, image and drawable, which every procedure takes first.
std::vector<GimpParamDef> CommonArguments();

// "run-mode, image, drawable and strength", for a calling error.
std::string ArgumentNames(const std::vector<GimpParamDef>& arguments);

inline bool IsFlag(gint32 value) { return value == 0 || value == 1; }

}  // namespace zevra::gimp2
