#include "run_filter.h"

#include <gegl.h>

#include <limits>
#include <optional>

#include "host/filter_cases.h"
#include "host/module_host.h"
#include "host/platform_calls.h"
#include "imaging/image_files.h"
#include "imaging/layer_delivery.h"
#include "platform/key_bits.h"

namespace zevra::gimp {

namespace {

FilterOutcome Refusal(const std::string& message) {
    FilterOutcome outcome;
    outcome.status = GIMP_PDB_EXECUTION_ERROR;
    outcome.message = message;
    return outcome;
}

std::string PrecisionName(GimpPrecision precision) {
    const char* description = nullptr;
    if (gimp_enum_get_value(GIMP_TYPE_PRECISION, static_cast<gint>(precision), nullptr, nullptr, &description,
                            nullptr) &&
        description != nullptr) {
        return description;
    }
    return "an unknown precision";
}

// Bits per sample that the modules take, or nothing.
std::optional<int> IntegerDepth(GimpPrecision precision) {
    switch (precision) {
        case GIMP_PRECISION_U8_LINEAR:
        case GIMP_PRECISION_U8_GAMMA: return 8;
        case GIMP_PRECISION_U16_LINEAR:
        case GIMP_PRECISION_U16_GAMMA: return 16;
        default: return std::nullopt;
    }
}

host::FilterCase CaseOf(gint32 layer, bool hasSelection) {
    return host::CaseOfLayer(gimp_drawable_has_alpha(layer), gimp_layer_get_lock_alpha(layer), hasSelection,
                             gimp_layer_is_floating_sel(layer));
}

bool WantsMask(const host::ModuleSummary& summary, host::FilterCase filterCase) {
    return host::CaseWantsLayerMask(summary.filterCaseFlags, filterCase);
}

// Gamma-encoded samples at the layer's own bit depth, in the drawable's colour
// space, so that an 8-bit or 16-bit perceptual layer is read as it is stored.
const Babl* SampleFormat(gint32 drawable, const char* model, int depth) {
    const std::string name = std::string(model) + (depth == 16 ? " u16" : " u8");
    return babl_format_with_space(name.c_str(), gimp_drawable_get_format(drawable));
}

const char* LayerModel(const imaging::RasterImage& image) {
    if (image.colourChannels == 3) return image.hasAlpha ? "R'G'B'A" : "R'G'B'";
    return image.hasAlpha ? "Y'A" : "Y'";
}

std::vector<uint8_t> ReadSamples(gint32 drawable, const GeglRectangle& area, const Babl* format) {
    std::vector<uint8_t> samples(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) *
                                 static_cast<size_t>(babl_format_get_bytes_per_pixel(format)));
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, &area, 1.0, format, samples.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return samples;
}

void WriteThroughShadow(gint32 drawable, const GeglRectangle& area, const Babl* format,
                        const std::vector<uint8_t>& samples) {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    gegl_buffer_set(shadow, &area, 0, format, samples.data(), GEGL_AUTO_ROWSTRIDE);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, area.x, area.y, area.width, area.height);
}

bool FitsHostCoordinate(gint value) {
    return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

// The filter rectangle in image coordinates, as editors place it; where those
// do not fit the record's 16 bits, in the layer's own.
Rect16 FilterRectangle(gint32 layer, const GeglRectangle& area) {
    gint offsetX = 0, offsetY = 0;
    gimp_drawable_offsets(layer, &offsetX, &offsetY);
    gint left = offsetX + area.x, top = offsetY + area.y;
    if (!FitsHostCoordinate(left) || !FitsHostCoordinate(left + area.width) || !FitsHostCoordinate(top) ||
        !FitsHostCoordinate(top + area.height)) {
        left = area.x;
        top = area.y;
    }
    return Rect16{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + area.height),
                  static_cast<int16_t>(left + area.width)};
}

// The layer's samples in the area, with the mask as a fifth plane if asked for.
imaging::Layer ReadLayer(gint32 drawable, const GeglRectangle& area, int depth, bool wantsMask) {
    // GEGL's 8-bit and 16-bit samples are laid out as a file's are.
    imaging::RasterImage samples = imaging::BlankImage(area.width, area.height, gimp_drawable_is_rgb(drawable) ? 3 : 1,
                                                       gimp_drawable_has_alpha(drawable), depth);
    samples.samples = ReadSamples(drawable, area, SampleFormat(drawable, LayerModel(samples), depth));
    imaging::LayerRequest request;
    imaging::RasterImage mask = imaging::BlankImage(area.width, area.height, 1, false, depth);
    if (wantsMask) {
        const gint32 layerMask = gimp_layer_get_mask(drawable);
        mask.samples = ReadSamples(layerMask, area, SampleFormat(layerMask, "Y'", depth));
        request.mask = &mask;
    }
    return imaging::MakeLayer(samples, request);
}

std::optional<std::string> ModuleFailure(const FilterModule& module, const host::StartOutcome& start) {
    if (start.result != 0) {
        return module.menuName + " failed with the host's code " + std::to_string(start.result) +
               "; the layer is unchanged.";
    }
    if (!start.guardBytesUntouched || !start.inputUntouched) {
        return module.menuName + " wrote outside its output; the layer is unchanged.";
    }
    return std::nullopt;
}

// One undo step. A transparency plane the host added goes into the layer only
// if the module made some pixel less than opaque.
void WriteResult(gint32 drawable, const GeglRectangle& area, const imaging::Layer& layer,
                 const std::vector<uint8_t>& output) {
    const gint32 image = gimp_item_get_image(drawable);
    const bool addAlpha = layer.transparencyAdded && !imaging::TransparencyStayedOpaque(layer, output);
    const bool keepAlpha = (layer.hasTransparency && !layer.transparencyAdded) || addAlpha;
    gimp_image_undo_group_start(image);
    if (addAlpha) gimp_layer_add_alpha(drawable);
    const imaging::RasterImage result = imaging::ImageFromLayer(layer, output, keepAlpha);
    WriteThroughShadow(drawable, area, SampleFormat(drawable, LayerModel(result), layer.depth), result.samples);
    gimp_image_undo_group_end(image);
}

std::vector<std::string> MessageBoxTexts() {
    std::vector<std::string> texts;
    for (const host::CallEvent& event : host::TakeCallLog()) {
        if (event.call == host::PlatformCall::MessageBox) texts.push_back(event.caption + ": " + event.text);
    }
    return texts;
}

}  // namespace

std::optional<std::string> RefusalFor(const FilterModule& module, gint32 drawable) {
    const std::string& name = module.menuName;
    if (!gimp_item_is_layer(drawable) || gimp_item_is_layer_mask(drawable)) {
        return name + " works on layers: select the layer itself, not a channel or a layer mask.";
    }
    if (gimp_item_is_group(drawable)) {
        return name + " works on the pixels of one layer, and a layer group has none of its own: select a layer "
                      "in the group.";
    }
    if (gimp_drawable_is_indexed(drawable)) {
        return name + " does not work on indexed images: convert the image to RGB or grayscale first "
                      "(Image > Mode).";
    }
    const gint32 image = gimp_item_get_image(drawable);
    const GimpPrecision precision = gimp_image_get_precision(image);
    if (!IntegerDepth(precision)) {
        return name + " needs 8-bit or 16-bit integer precision, and this image is " + PrecisionName(precision) +
               ": convert it first (Image > Precision).";
    }
    if (WantsMask(module.summary, CaseOf(drawable, !gimp_selection_is_empty(image))) &&
        gimp_layer_get_mask(drawable) == -1) {
        return name + " needs a layer mask as its depth map (white stays sharp): add one with "
                      "Layer > Mask > Add Layer Mask.";
    }
    return std::nullopt;
}

FilterOutcome RunFilterOnDrawable(const FilterModule& module, gint32 drawable, const KeyChoice& keys) {
    if (auto refusal = RefusalFor(module, drawable)) return Refusal(*refusal);
    const gint32 image = gimp_item_get_image(drawable);
    GeglRectangle area{};
    if (!gimp_drawable_mask_intersect(drawable, &area.x, &area.y, &area.width, &area.height)) {
        return FilterOutcome{};  // the selection does not touch the layer
    }
    if (area.width > host::kLargestSide || area.height > host::kLargestSide) {
        return Refusal(module.menuName + " filters at most 32767 x 32767 pixels at once, and this area is " +
                       std::to_string(area.width) + " x " + std::to_string(area.height) +
                       ": select a smaller part.");
    }
    const int depth = *IntegerDepth(gimp_image_get_precision(image));
    const bool wantsMask = WantsMask(module.summary, CaseOf(drawable, !gimp_selection_is_empty(image)));
    const imaging::Layer layer = ReadLayer(drawable, area, depth, wantsMask);

    host::Delivery delivery;
    delivery.imageMode = layer.imageMode;
    delivery.depth = layer.depth;
    delivery.planes = layer.planes;
    delivery.filterRect = FilterRectangle(drawable, area);
    delivery.input = layer.samples;

    std::string error;
    const std::optional<host::LoadedModule> loaded = host::LoadModule(module.path, error);
    if (!loaded) return Refusal(error);
    host::ResetPlatformCalls();
    host::ScriptKeys(host::KeyScript{static_cast<uint16_t>(keys.shift ? kKeyHeldBit : 0),
                                     static_cast<uint16_t>(keys.ctrl ? kKeyHeldBit : 0),
                                     static_cast<uint16_t>(keys.space ? kKeyHeldBit : 0)});
    const host::StartOutcome start = host::RunStart(*loaded, delivery);

    FilterOutcome outcome;
    outcome.notices = MessageBoxTexts();
    if (auto failure = ModuleFailure(module, start)) {
        outcome.status = GIMP_PDB_EXECUTION_ERROR;
        outcome.message = *failure;
        return outcome;
    }
    if (start.output == delivery.input) return outcome;  // no undo step for nothing
    WriteResult(drawable, area, layer, start.output);
    outcome.changed = true;
    return outcome;
}

}  // namespace zevra::gimp
