// The dialog of an interactive run: the procedure's own arguments as controls,
// built by GimpProcedureDialog, above them a preview of the filter on the
// visible part of the layer, drawn again whenever a control changes.
#pragma once

#include <libgimp/gimpui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>


namespace zevra::gimp3 {

// The preview's picture of an area of the drawable (8-bit samples of its
// channels) with the controls as `config` holds them now.
using PreviewOfConfig = std::function<std::vector<uint8_t>(GimpProcedureConfig*, const GeglRectangle&)>;

// A point of the drawable the preview shows first, in the drawable's coordinates.
struct PreviewPoint {
    int x = 0, y = 0;
};

// What a zoomed preview shows: `width` x `height` pixels of the preview, whose
// top left is the drawable's pixel (x, y), at `factor` (2: twice the size).
struct ZoomedView {
    double x = 0, y = 0;
    double factor = 1.0;
    int width = 0, height = 0;
};

// The preview's picture of the view (8-bit samples of the drawable's
// channels) with the controls as `config` holds them now.
using ZoomedPreviewOfConfig = std::function<std::vector<uint8_t>(GimpProcedureConfig*, const ZoomedView&)>;

// True on OK, with the choice in `config`. The preview starts at the
// drawable's top left, or around `lookAt`. With a "focus" choice (Refocus), a
// click on the preview focuses at that point, which a ring marks.
bool RunFilterDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
                     const std::string& title, const PreviewOfConfig& previewOf, const char* hint,
                     std::optional<PreviewPoint> lookAt = std::nullopt);

// The same with a preview that zooms in and out as well as scrolls.
bool RunZoomedDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
                     const std::string& title, const ZoomedPreviewOfConfig& previewOf, PreviewPoint lookAt);

}  // namespace zevra::gimp3
