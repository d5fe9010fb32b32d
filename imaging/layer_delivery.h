// How an image file becomes the layer a host delivers to a filter, as an
// editor lays it out, and how the filtered layer becomes a file again.
//   - Planes in the host's order: the colour planes, the transparency (the
//     file's alpha, or an opaque plane the host adds), then the layer mask.
//   - 16-bit samples on the filters' scale (host_scale.h); an added opaque
//     plane holds full scale (255 or 32767).
//   - The mask, a gray image of the same size, converted to the image's depth.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/raster_image.h"

namespace zevra::imaging {

struct LayerRequest {
    bool addOpaqueTransparency = false;  // for an image without alpha
    const RasterImage* mask = nullptr;   // gray, no alpha, the image's size
};

struct Layer {
    int16_t imageMode = 0;
    int32_t depth = 8;
    int16_t planes = 0;
    int rows = 0;
    int columns = 0;
    int colourPlanes = 0;
    bool hasTransparency = false;
    bool transparencyAdded = false;
    bool hasMask = false;
    std::vector<uint8_t> samples;  // rows × columns × planes, tightly packed, host scale

    size_t RowBytes() const;
    uint16_t Sample(size_t index) const;
    uint16_t FullScale() const { return depth == 16 ? 32767 : 255; }
};

Layer MakeLayer(const RasterImage& image, const LayerRequest& request);

// True when the transparency plane of the filtered samples is full scale at
// every pixel, so that an added plane can be left out of the file again.
bool TransparencyStayedOpaque(const Layer& layer, const std::vector<uint8_t>& filtered);

// The file image of the filtered samples: colour planes and, when keepAlpha,
// the transparency plane; the mask plane is not part of the image.
RasterImage ImageFromLayer(const Layer& layer, const std::vector<uint8_t>& filtered, bool keepAlpha);

}  // namespace zevra::imaging
