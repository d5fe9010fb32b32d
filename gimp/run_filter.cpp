/*
 * Runs one module on the selected part of one layer and puts the result back as a single undo
 * step. RunFilterOnDrawable turns away what RefusalFor objects to, reads the area's samples
 * through GEGL, has the module work on a copy in memory, and hands changed output to WriteResult.
 * The layer is not touched before that last step, so a refusal, a failure or an unchanged result
 * leaves it as it was. Later steps rely on RefusalFor having passed: it establishes that the
 * precision has an integer depth and that a wanted mask exists.
 */
#include "run_filter.h"

#include <gegl.h>

#include <optional>

#include "gimp_shared/module_run.h"
#include "imaging/layer_delivery.h"

namespace zevra::gimp {

namespace {

FilterOutcome Refusal(const std::string& message) {
    FilterOutcome outcome;
    outcome.status = GIMP_PDB_EXECUTION_ERROR;
    outcome.message = message;
    return outcome;
}

// The name is for the refusal message; a value GIMP's enum does not know gets the fallback text.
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
    // Linear and gamma variants count alike, since SampleFormat has GEGL convert to gamma-encoded
    // samples anyway. 32-bit integer and floating-point precisions fall to the default and are
    // refused.
    switch (precision) {
        case GIMP_PRECISION_U8_LINEAR:
        case GIMP_PRECISION_U8_GAMMA: return 8;
        case GIMP_PRECISION_U16_LINEAR:
        case GIMP_PRECISION_U16_GAMMA: return 16;
        default: return std::nullopt;
    }
}

gimp::LayerKind KindOf(gint32 layer) {
    gimp::LayerKind kind;
    kind.floatingSelection = gimp_layer_is_floating_sel(layer);
    kind.hasAlpha = gimp_drawable_has_alpha(layer);
    kind.alphaLocked = gimp_layer_get_lock_alpha(layer);
    // The selection belongs to the image, not to the layer, so it counts even where it misses this
    // layer.
    kind.hasSelection = !gimp_selection_is_empty(gimp_item_get_image(layer));
    return kind;
}

// Gamma-encoded samples at the layer's own bit depth, in the drawable's colour
// space, so that an 8-bit or 16-bit perceptual layer is read as it is stored.
const Babl* SampleFormat(gint32 drawable, const char* model, int depth) {
    // Model and depth make up babl's format name: "R'G'B'A" at depth 16 gives "R'G'B'A u16", four
    // samples of two bytes.
    const std::string name = std::string(model) + (depth == 16 ? " u16" : " u8");
    return babl_format_with_space(name.c_str(), gimp_drawable_get_format(drawable));
}

// The primes are babl's mark for gamma-encoded components. The model must match the image's
// planes, because the size and layout of each pixel follow from it.
const char* LayerModel(const imaging::RasterImage& image) {
    if (image.colourChannels == 3) return image.hasAlpha ? "R'G'B'A" : "R'G'B'";
    return image.hasAlpha ? "Y'A" : "Y'";
}

std::vector<uint8_t> ReadSamples(gint32 drawable, const GeglRectangle& area, const Babl* format) {
    // Rows are packed without padding, as GEGL_AUTO_ROWSTRIDE expects. The product is taken in
    // size_t because it can pass the range of int: 32767 x 32767 pixels of 8 bytes are 8589410312
    // bytes.
    std::vector<uint8_t> samples(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) *
                                 static_cast<size_t>(babl_format_get_bytes_per_pixel(format)));
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, &area, 1.0, format, samples.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    // The call above handed out a reference of our own, which has to be given back.
    g_object_unref(buffer);
    return samples;
}

void WriteThroughShadow(gint32 drawable, const GeglRectangle& area, const Babl* format,
                        const std::vector<uint8_t>& samples) {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    gegl_buffer_set(shadow, &area, 0, format, samples.data(), GEGL_AUTO_ROWSTRIDE);
    // Dropping the reference sends the written tiles to GIMP, so it must come before the merge,
    // which would otherwise miss them.
    g_object_unref(shadow);
    // The merge goes through the selection: the area is a bounding rectangle, and pixels in it
    // that are not selected keep their old values. TRUE records the change for undo.
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, area.x, area.y, area.width, area.height);
}

// The layer's own samples in the area, as a file's are laid out: GEGL's 8-bit
// and 16-bit samples are.
imaging::RasterImage ReadOwnSamples(gint32 drawable, const GeglRectangle& area, int depth) {
    imaging::RasterImage samples = imaging::BlankImage(area.width, area.height, gimp_drawable_is_rgb(drawable) ? 3 : 1,
                                                       gimp_drawable_has_alpha(drawable), depth);
    // The blank image supplies the channel count and alpha flag from which LayerModel picks the
    // format; its samples are then replaced by the layer's.
    samples.samples = ReadSamples(drawable, area, SampleFormat(drawable, LayerModel(samples), depth));
    return samples;
}

// The layer made of the own samples, with the mask as a fifth plane if asked for.
imaging::Layer ReadLayer(gint32 drawable, const GeglRectangle& area, const imaging::RasterImage& samples, int depth,
                         bool wantsMask) {
    imaging::LayerRequest request;
    // Declared outside the branch because the request holds a pointer to it, which must stay valid
    // until MakeLayer has returned.
    imaging::RasterImage mask = imaging::BlankImage(area.width, area.height, 1, false, depth);
    if (wantsMask) {
        const gint32 layerMask = gimp_layer_get_mask(drawable);
        // A layer mask has the size of its layer, so the same area addresses the same pixels in
        // both.
        mask.samples = ReadSamples(layerMask, area, SampleFormat(layerMask, "Y'", depth));
        request.mask = &mask;
    }
    return imaging::MakeLayer(samples, request);
}

// One undo step. A transparency plane the host added goes into the layer only
// if the module made some pixel less than opaque.
void WriteResult(gint32 drawable, const GeglRectangle& area, const imaging::Layer& layer,
                 const imaging::RasterImage& own, const std::vector<uint8_t>& output) {
    const gint32 image = gimp_item_get_image(drawable);
    // For example, an RGB layer given a transparency plane gets an alpha channel if one output
    // pixel is less than opaque; if all stayed opaque, it remains RGB.
    const bool addAlpha = layer.transparencyAdded && !imaging::TransparencyStayedOpaque(layer, output);
    // A layer's own transparency is kept whatever the output holds; an added plane is kept just
    // when the layer gains the alpha channel for it.
    const bool keepAlpha = (layer.hasTransparency && !layer.transparencyAdded) || addAlpha;
    gimp_image_undo_group_start(image);
    // Must come before the write: the shadow buffer and the sample format are taken from the
    // drawable, which by then needs its alpha channel.
    if (addAlpha) gimp_layer_add_alpha(drawable);
    const imaging::RasterImage result = imaging::ImageFromLayer(layer, output, keepAlpha, own);
    WriteThroughShadow(drawable, area, SampleFormat(drawable, LayerModel(result), layer.depth), result.samples);
    gimp_image_undo_group_end(image);
}

}  // namespace

std::optional<std::string> RefusalFor(const FilterModule& module, gint32 drawable) {
    const std::string& name = module.menuName;
    // Comes first because the checks below ask questions that make sense for layers alone.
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
    // GIMP answers -1 for a layer without a mask. ReadLayer fetches the mask without asking again,
    // so both places must decide with the same WantsMask question.
    if (gimp::WantsMask(module.summary, KindOf(drawable)) && gimp_layer_get_mask(drawable) == -1) {
        return name + " needs a layer mask as its depth map (white stays sharp): add one with "
                      "Layer > Mask > Add Layer Mask.";
    }
    return std::nullopt;
}

FilterOutcome RunFilterOnDrawable(const FilterModule& module, gint32 drawable, const StoredKeys& keys) {
    // Repeated here although an interactive run has already asked, because the other run modes
    // come straight to this point.
    if (auto refusal = RefusalFor(module, drawable)) return Refusal(*refusal);
    const gint32 image = gimp_item_get_image(drawable);
    GeglRectangle area{};
    // Gives the bounds in the layer's own coordinates; with no selection they cover the whole
    // layer.
    if (!gimp_drawable_mask_intersect(drawable, &area.x, &area.y, &area.width, &area.height)) {
        return FilterOutcome{};  // the selection does not touch the layer
    }
    gimp::FilterArea filterArea{area.x, area.y, area.width, area.height, 0, 0};
    // The layer's position in the image, which the area lacks because it counts from the layer's
    // corner.
    gimp_drawable_offsets(drawable, &filterArea.layerX, &filterArea.layerY);
    // Tested before any samples are read, so an oversized area is refused before its memory is
    // allocated.
    if (!gimp::FitsTheRecord(filterArea)) {
        return Refusal(module.menuName + " filters at most 32767 x 32767 pixels at once, and this area is " +
                       std::to_string(area.width) + " x " + std::to_string(area.height) +
                       ": select a smaller part.");
    }
    // Has a value here, because RefusalFor turned away every precision without one.
    const int depth = *IntegerDepth(gimp_image_get_precision(image));
    const imaging::RasterImage own = ReadOwnSamples(drawable, area, depth);
    const imaging::Layer layer =
        ReadLayer(drawable, area, own, depth, gimp::WantsMask(module.summary, KindOf(drawable)));
    const gimp::ModuleRun run = gimp::RunModuleOnLayer(
        module, layer, filterArea, gimp::KeyChoice{keys.shift != 0, keys.ctrl != 0, keys.space != 0});

    FilterOutcome outcome;
    // Copied ahead of the failure check so that the caller can show them in either case.
    outcome.notices = run.notices;
    if (run.failure) {
        outcome.status = GIMP_PDB_EXECUTION_ERROR;
        outcome.message = *run.failure;
        return outcome;
    }
    if (!run.changed) return outcome;  // no undo step for nothing
    WriteResult(drawable, area, layer, own, run.output);
    outcome.changed = true;
    return outcome;
}

}  // namespace zevra::gimp
