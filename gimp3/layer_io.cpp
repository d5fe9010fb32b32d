/*
 * Carries samples between GIMP's buffers and the raster images the modules work on. Reading an
 * area keeps two versions of it: the layer's own bytes and the 8-bit or 16-bit non-linear delivery
 * converted from them. On the way back, the output is converted to the layer's format and the own
 * bytes are put back wherever the value was not changed, so that a float layer loses no precision
 * there. The formats from FormatsOf tie these steps together and must be the same for reading and
 * for restoring; WriteThroughShadow then puts the samples into the layer.
 */
#include "gimp3/layer_io.h"

#include <cstring>
#include <string>

namespace zevra::gimp3 {

namespace {

// GimpPrecision's values are the component type in hundreds (1 u8, 2 u16,
// 3 u32, 5 half, 6 float, 7 double) plus the encoding: 0 linear, 50
// non-linear, 75 perceptual. Only an 8-bit non-linear layer holds exactly the
// samples the modules take; every other precision is delivered at 16 bits.
bool IsEightBitNonLinear(GimpPrecision precision) { return precision == GIMP_PRECISION_U8_NON_LINEAR; }

// The babl model of the layer's channels in the image's non-linear encoding,
// whatever the precision stores: "R'G'B'A", "Y'".
std::string ModelName(bool rgb, bool alpha) {
    std::string name = rgb ? "R'G'B'" : "Y'";
    return alpha ? name + "A" : name;
}

// The space may be given as another format, whose colour space is then taken. FormatsOf passes the
// layer's own format, so converting to and from the delivery stays within one space.
const Babl* Format(const std::string& model, const char* type, const Babl* space) {
    return babl_format_with_space((model + " " + type).c_str(), space);
}

std::vector<uint8_t> ReadSamples(GimpDrawable* drawable, const GeglRectangle& area, const Babl* format) {
    // Rows are packed without padding, which is what GEGL_AUTO_ROWSTRIDE assumes below.
    std::vector<uint8_t> samples(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) *
                                 static_cast<size_t>(babl_format_get_bytes_per_pixel(format)));
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    // With GEGL_ABYSS_NONE, pixels of the area outside the buffer come back as zeros.
    gegl_buffer_get(buffer, &area, 1.0, format, samples.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return samples;
}

}  // namespace

LayerFormats FormatsOf(GimpDrawable* drawable) {
    const GimpPrecision precision = gimp_image_get_precision(gimp_item_get_image(GIMP_ITEM(drawable)));
    LayerFormats formats;
    formats.own = gimp_drawable_get_format(drawable);
    // A float RGBA layer, 16 bytes per pixel, is delivered as "R'G'B'A u16" with 8 bytes per
    // pixel.
    formats.depth = IsEightBitNonLinear(precision) ? 8 : 16;
    const std::string model = ModelName(gimp_drawable_is_rgb(drawable), gimp_drawable_has_alpha(drawable));
    formats.delivery = Format(model, formats.depth == 16 ? "u16" : "u8", formats.own);
    formats.display = Format(model, "u8", formats.own);
    // A mask has one channel and no alpha whatever the layer's model, but shares the delivery's
    // depth.
    formats.mask = babl_format(formats.depth == 16 ? "Y' u16" : "Y' u8");
    return formats;
}

ReadArea ReadForModule(GimpDrawable* drawable, const GeglRectangle& area, const LayerFormats& formats,
                       bool wantsMask) {
    ReadArea read;
    read.area = area;
    // The delivery is converted from these bytes instead of being read separately, so both
    // versions describe the same pixels when ResultInOwnFormat pairs them.
    read.own = ReadSamples(drawable, area, formats.own);
    // GEGL's 8-bit and 16-bit samples are laid out as a file's are.
    imaging::RasterImage samples = imaging::BlankImage(area.width, area.height, gimp_drawable_is_rgb(drawable) ? 3 : 1,
                                                       gimp_drawable_has_alpha(drawable), formats.depth);
    samples.samples = Converted(read.own, formats.own, formats.delivery);
    imaging::LayerRequest request;
    // Declared outside the condition because the request holds a pointer to it until MakeLayer has
    // run.
    imaging::RasterImage mask = imaging::BlankImage(area.width, area.height, 1, false, formats.depth);
    // Asking for the mask requires the drawable to be a layer that has one. A layer mask is as
    // large as its layer, so the same area fits both.
    if (wantsMask) {
        GimpLayerMask* layerMask = gimp_layer_get_mask(GIMP_LAYER(drawable));
        mask.samples = ReadSamples(GIMP_DRAWABLE(layerMask), area, formats.mask);
        request.mask = &mask;
    }
    read.layer = imaging::MakeLayer(samples, request);
    return read;
}

// `format` must have as many components as the result has channels, and the same component type as
// the layer's own format, because own values are copied into it as raw bytes.
std::vector<uint8_t> ResultInOwnFormat(const ReadArea& read, const std::vector<uint8_t>& output,
                                       const Babl* format, const Babl* deliveryFormat, bool keepAlpha) {
    const imaging::Layer& layer = read.layer;
    const imaging::RasterImage result = imaging::ConvertedImageFromLayer(layer, output, keepAlpha);
    std::vector<uint8_t> samples = Converted(result.samples, deliveryFormat, format);
    const int channels = result.Channels();
    const size_t sampleBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(format)) /
                               static_cast<size_t>(babl_format_get_n_components(format));
    // The result has an alpha channel the layer lacked only if one was added,
    // and an added alpha has no own value to keep.
    const int ownChannels = imaging::OwnChannels(layer);
    const size_t pixels = static_cast<size_t>(layer.rows) * static_cast<size_t>(layer.columns);
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        // With 3 own channels and 4 in the result, the loop stops before the added alpha, which
        // keeps its converted value.
        for (int channel = 0; channel < std::min(channels, ownChannels); ++channel) {
            // The own value may sit in another channel than the one being filled, so the copy
            // reads at `source` and writes at `channel`. Without an own value, the converted
            // output stays.
            const int source = imaging::OwnValueChannel(layer, output, pixel, channel);
            if (source == imaging::kNoOwnValue) continue;
            // The two sides step by their own channel counts: for 4-byte samples, pixel 2, channel
            // 1 is written at (2 * 4 + 1) * 4 = 36 in a 4-channel result and, with source 1, read
            // at (2 * 3 + 1) * 4 = 28 from 3 channels.
            std::memcpy(samples.data() + (pixel * static_cast<size_t>(channels) + static_cast<size_t>(channel)) * sampleBytes,
                        read.own.data() + (pixel * static_cast<size_t>(ownChannels) + static_cast<size_t>(source)) * sampleBytes,
                        sampleBytes);
        }
    }
    return samples;
}

SeenArea ReadAsSeen(GimpDrawable* drawable, const GeglRectangle& area, const LayerFormats& formats) {
    SeenArea seen;
    seen.area = area;
    seen.own = ReadSamples(drawable, area, formats.own);
    seen.picture = imaging::BlankImage(area.width, area.height, gimp_drawable_is_rgb(drawable) ? 3 : 1,
                                       gimp_drawable_has_alpha(drawable), formats.depth);
    seen.picture.samples = Converted(seen.own, formats.own, formats.delivery);
    return seen;
}

// `result` must match seen.picture in size, channels and depth, since one sample index serves the
// result, the picture and the own bytes.
std::vector<uint8_t> OwnWhereUnchanged(const SeenArea& seen, const imaging::RasterImage& result,
                                       const LayerFormats& formats) {
    std::vector<uint8_t> samples = Converted(result.samples, formats.delivery, formats.own);
    const size_t ownBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(formats.own)) /
                            static_cast<size_t>(babl_format_get_n_components(formats.own));
    const size_t count = result.samples.size() / result.BytesPerSample();
    for (size_t at = 0; at < count; ++at) {
        // Compared at the delivered depth: a float sample delivered as 32768 and returned as 32768
        // gets its exact float back, while any other value keeps the converted one.
        if (result.Sample(at) != seen.picture.Sample(at)) continue;
        std::memcpy(samples.data() + at * ownBytes, seen.own.data() + at * ownBytes, ownBytes);
    }
    return samples;
}

// The rectangle must lie within the image, as nothing is clipped.
imaging::RasterImage PartOf(const imaging::RasterImage& image, int x, int y, int width, int height) {
    imaging::RasterImage part = imaging::BlankImage(width, height, image.colourChannels, image.hasAlpha, image.bitDepth);
    const size_t pixelBytes = image.BytesPerSample() * static_cast<size_t>(image.Channels());
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    for (int row = 0; row < height; ++row) {
        // In an 8-bit RGB image 100 pixels wide, a part at (10, 5) starts at byte (5 * 100 + 10) *
        // 3 = 1530.
        const size_t from = (static_cast<size_t>(y + row) * static_cast<size_t>(image.width) +
                             static_cast<size_t>(x)) * pixelBytes;
        std::memcpy(part.samples.data() + static_cast<size_t>(row) * rowBytes, image.samples.data() + from, rowBytes);
    }
    return part;
}

void WriteThroughShadow(GimpDrawable* drawable, const GeglRectangle& area, const Babl* format,
                        const std::vector<uint8_t>& samples) {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    gegl_buffer_set(shadow, &area, 0, format, samples.data(), GEGL_AUTO_ROWSTRIDE);
    // Released before the merge, so that the written samples have reached GIMP when it takes over
    // the shadow buffer.
    g_object_unref(shadow);
    // The merge applies the selection, and TRUE records it as an undo step.
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, area.x, area.y, area.width, area.height);
}

std::vector<uint8_t> Converted(const std::vector<uint8_t>& samples, const Babl* from, const Babl* to) {
    const auto fromBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(from));
    // Counted in whole pixels of the source format, so `samples` must be packed without row
    // padding.
    const size_t pixels = samples.size() / fromBytes;
    std::vector<uint8_t> converted(pixels * static_cast<size_t>(babl_format_get_bytes_per_pixel(to)));
    // babl keeps one object per format, so comparing pointers is enough to skip a needless
    // conversion.
    if (from == to) return samples;
    babl_process(babl_fish(from, to), samples.data(), converted.data(), static_cast<long>(pixels));
    return converted;
}

}  // namespace zevra::gimp3
