// How a GIMP 3 layer's pixels reach a module and come back. The module sees
// 8-bit samples of an 8-bit layer and 16-bit samples of every other precision
// (16-bit and 32-bit integer, half, float, double), always in the image's
// non-linear encoding (as an 8-bit layer holds it) and colour space, so that
// Image > Precision changes a result by rounding only. The result is written
// back in the layer's own format; a sample the module left as delivered, or set
// to what was delivered in another plane of the same pixel, keeps the layer's
// own value, so a float layer loses nothing the filter did not touch.
#pragma once

#include <libgimp/gimp.h>

#include <vector>

#include "imaging/layer_delivery.h"

namespace zevra::gimp3 {

struct LayerFormats {
    const Babl* own = nullptr;       // the layer's storage format
    const Babl* delivery = nullptr;  // non-linear, the layer's space, at the delivered depth
    const Babl* mask = nullptr;      // the layer mask as the modules read it: gamma-encoded gray
    const Babl* display = nullptr;   // what a preview draws: the delivery's model, 8 bits
    int depth = 8;                   // the delivered depth, 8 or 16
};

LayerFormats FormatsOf(GimpDrawable* drawable);

// A part of the layer as delivered, and the same part in the layer's own format.
struct ReadArea {
    GeglRectangle area{};
    imaging::Layer layer;
    std::vector<uint8_t> own;
};

// With wantsMask, the layer mask is the mask plane.
ReadArea ReadForModule(GimpDrawable* drawable, const GeglRectangle& area, const LayerFormats& formats,
                       bool wantsMask);

// The filtered samples in `format` (the layer's own, or one with an added
// alpha channel), with the exact-sample rule above.
std::vector<uint8_t> ResultInOwnFormat(const ReadArea& read, const std::vector<uint8_t>& output,
                                       const Babl* format, const Babl* deliveryFormat, bool keepAlpha);

// A part of the layer as the user sees it (the delivered format, at the
// delivered depth) and the same part in the layer's own format.
struct SeenArea {
    GeglRectangle area{};
    imaging::RasterImage picture;
    std::vector<uint8_t> own;
};

SeenArea ReadAsSeen(GimpDrawable* drawable, const GeglRectangle& area, const LayerFormats& formats);

// `result` (the picture's shape) in the layer's own format; a sample that is
// as it was seen keeps the layer's own value.
std::vector<uint8_t> OwnWhereUnchanged(const SeenArea& seen, const imaging::RasterImage& result,
                                       const LayerFormats& formats);

// The part (x, y, width, height) of an image.
imaging::RasterImage PartOf(const imaging::RasterImage& image, int x, int y, int width, int height);

// The samples into the layer through its shadow buffer: the selection and
// undo work as for GIMP's own filters.
void WriteThroughShadow(GimpDrawable* drawable, const GeglRectangle& area, const Babl* format,
                        const std::vector<uint8_t>& samples);

// The same samples converted to another format.
std::vector<uint8_t> Converted(const std::vector<uint8_t>& samples, const Babl* from, const Babl* to);

}  // namespace zevra::gimp3
