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
    // After MakeLayerFrom of a 16-bit image: two bits an own sample (its
    // colour channels and own alpha, pixel by pixel, four to a byte) that
    // bring its host value back to the file's own value exactly.
    std::vector<uint8_t> ownSteps;

    size_t RowBytes() const;
    uint16_t Sample(size_t index) const;
    uint16_t FullScale() const { return depth == 16 ? 32767 : 255; }
};

Layer MakeLayer(const RasterImage& image, const LayerRequest& request);

// MakeLayer for a caller that holds the image only for its layer from then
// on, so that the picture is not held twice: the image gives up its samples
// to the layer (turned to the host's scale in their own storage where the
// planes are the same) or once the layer is made. At 16 bits the layer keeps
// in ownSteps what the 15-bit scale cannot give back of the own values.
Layer MakeLayerFrom(RasterImage& image, const LayerRequest& request);

// The image's samples again after MakeLayerFrom, for a filter that changed
// nothing: taken back from the layer, exactly as they were read.
void RestoreFromLayer(RasterImage& image, Layer& layer);

// True when the transparency plane of the filtered samples is full scale at
// every pixel, so that an added plane can be left out of the file again.
bool TransparencyStayedOpaque(const Layer& layer, const std::vector<uint8_t>& filtered);

// Exact samples. A filtered sample that repeats a value the host delivered in
// the same pixel takes the layer's own value of that delivered sample, not the
// 15-bit scale's round trip: the own value at the same place where the filter
// left the sample as delivered; for a colour sample, else, the own value of
// the first other colour plane delivered with that value (White and Black
// copy red into green and blue, so a gray of red stays gray). Own values are
// those of the image's colour channels and its own alpha; an added
// transparency and the mask have none. Where two planes of a pixel were
// delivered with the same value from different own values, the same place
// wins, so a sample a filter left alone is always exactly as it was.
//
// The own channel of `pixel` whose own value filtered sample `plane` takes,
// or kNoOwnValue where the filter made a value of its own. The own values
// may be stored in any form: 16-bit file samples (ImageFromLayer), or the
// editor's own layer format, such as floats delivered as 16-bit samples.
constexpr int kNoOwnValue = -1;
int OwnValueChannel(const Layer& layer, const std::vector<uint8_t>& filtered, size_t pixel, int plane);

// The channels of the image the layer was made from: its colour channels and
// its own alpha, if it has one.
int OwnChannels(const Layer& layer);

// The file image of the filtered samples: colour planes and, when keepAlpha,
// the transparency plane; the mask plane is not part of the image. `original`
// is the image the layer was made from (MakeLayer), whose own 16-bit values
// exact samples take; every other sample comes back through the 15-bit scale.
RasterImage ImageFromLayer(const Layer& layer, const std::vector<uint8_t>& filtered, bool keepAlpha,
                           const RasterImage& original);

// ImageFromLayer after MakeLayerFrom, made in the filtered samples' own
// storage, which it takes: no further copy of the picture.
RasterImage ImageFromFilteredLayer(const Layer& layer, std::vector<uint8_t>&& filtered, bool keepAlpha);

// The same with every sample through the scale, for a caller that puts the
// exact samples back itself (OwnValueChannel) from own values of another form.
RasterImage ConvertedImageFromLayer(const Layer& layer, const std::vector<uint8_t>& filtered, bool keepAlpha);

}  // namespace zevra::imaging
