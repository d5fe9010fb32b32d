/*
 * Runs filter modules on GIMP layers and holds the reading, writing and checking that the refocus
 * code uses as well. RunFilterOnDrawable refuses what cannot be filtered, reads the selected area
 * at the layer's own depth, runs the module and writes its output back as one undo step.
 * FilterForPreview takes the same path from reading to running, but returns 8-bit samples for
 * display and leaves the layer alone. Samples are gamma-encoded integers of 8 or 16 bits
 * throughout, so other precisions are refused before a run reads anything.
 */
#include "gimp2/run_filter.h"

#include <gegl.h>

#include <cstring>
#include <optional>

#include "gimp_shared/module_run.h"
#include "gimp_shared/refusals.h"
#include "imaging/layer_delivery.h"

namespace zevra::gimp2 {

namespace {

// Wraps a finished message in a failed outcome; gimp_shared::Refusal, of the same name, is what
// makes the message.
FilterOutcome Refusal(const std::string& message) {
    FilterOutcome outcome;
    outcome.status = GIMP_PDB_EXECUTION_ERROR;
    outcome.message = message;
    return outcome;
}

// An empty text stands for no item or no name. The name is copied before g_free, which accepts
// null.
std::string ItemName(gint32 item) {
    gchar* name = item == -1 ? nullptr : gimp_item_get_name(item);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

std::string PrecisionName(GimpPrecision precision) {
    const char* description = nullptr;
    // The description belongs to the enum's type and is not freed; returning it copies it into the
    // string.
    if (gimp_enum_get_value(GIMP_TYPE_PRECISION, static_cast<gint>(precision), nullptr, nullptr, &description,
                            nullptr) &&
        description != nullptr) {
        return description;
    }
    return "an unknown precision";
}

// Bits per sample that the modules take, or nothing.
std::optional<int> IntegerDepth(GimpPrecision precision) {
    // Linear and gamma precisions share a depth because SampleFormat asks for gamma-encoded
    // samples either way, and babl converts the linear ones.
    switch (precision) {
        case GIMP_PRECISION_U8_LINEAR:
        case GIMP_PRECISION_U8_GAMMA: return 8;
        case GIMP_PRECISION_U16_LINEAR:
        case GIMP_PRECISION_U16_GAMMA: return 16;
        default: return std::nullopt;
    }
}

// Takes a layer, not a mask. The selection is the whole image's, whether or not it touches this
// layer.
gimp_shared::LayerKind KindOf(gint32 layer) {
    gimp_shared::LayerKind kind;
    kind.floatingSelection = gimp_layer_is_floating_sel(layer);
    kind.hasAlpha = gimp_drawable_has_alpha(layer);
    kind.alphaLocked = gimp_layer_get_lock_alpha(layer);
    kind.hasSelection = !gimp_selection_is_empty(gimp_item_get_image(layer));
    return kind;
}

// Gamma-encoded samples at the layer's own bit depth, in the drawable's colour
// space, so that an 8-bit or 16-bit perceptual layer is read as it is stored.
const Babl* SampleFormat(gint32 drawable, const char* model, int depth) {
    // "R'G'B'A" at 16 becomes "R'G'B'A u16"; any other depth gives u8.
    const std::string name = std::string(model) + (depth == 16 ? " u16" : " u8");
    // babl accepts a format where it wants a space and uses that format's space.
    return babl_format_with_space(name.c_str(), gimp_drawable_get_format(drawable));
}

// The primes are babl's mark for gamma-encoded components. Anything but three colour channels is
// taken as gray.
const char* LayerModel(const imaging::RasterImage& image) {
    if (image.colourChannels == 3) return image.hasAlpha ? "R'G'B'A" : "R'G'B'";
    return image.hasAlpha ? "Y'A" : "Y'";
}

// Rows are packed without padding, which the automatic row stride matches: 200 by 100 pixels of
// "R'G'B'A u16" at 8 bytes each make 160000 bytes.
std::vector<uint8_t> ReadSamples(gint32 drawable, const GeglRectangle& area, const Babl* format) {
    std::vector<uint8_t> samples(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) *
                                 static_cast<size_t>(babl_format_get_bytes_per_pixel(format)));
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, &area, 1.0, format, samples.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return samples;
}

// Merging, rather than writing to the layer directly, gives the undo step and keeps the change
// within the selection.
void WriteThroughShadow(gint32 drawable, const GeglRectangle& area, const Babl* format,
                        const std::vector<uint8_t>& samples) {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    gegl_buffer_set(shadow, &area, 0, format, samples.data(), GEGL_AUTO_ROWSTRIDE);
    // Released before the merge, so that what was written has reached GIMP by then.
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    // Tells GIMP to redraw the area; the merge alone does not refresh the display.
    gimp_drawable_update(drawable, area.x, area.y, area.width, area.height);
}

// The layer's own samples in the area, as a file's are laid out: GEGL's 8-bit
// and 16-bit samples are.
imaging::RasterImage ReadOwnSamples(gint32 drawable, const GeglRectangle& area, int depth) {
    // The blank image settles channels and alpha first, because LayerModel reads them to choose
    // the format for the real samples.
    imaging::RasterImage samples = imaging::BlankImage(area.width, area.height, gimp_drawable_is_rgb(drawable) ? 3 : 1,
                                                       gimp_drawable_has_alpha(drawable), depth);
    samples.samples = ReadSamples(drawable, area, SampleFormat(drawable, LayerModel(samples), depth));
    return samples;
}

// The layer made of the own samples, with the layer mask as a fifth plane if asked for.
imaging::Layer ReadLayer(gint32 drawable, const GeglRectangle& area, const imaging::RasterImage& samples, int depth,
                         bool wantsMask) {
    imaging::LayerRequest request;
    // Declared outside the branch because request holds a pointer to it until MakeLayer has run.
    imaging::RasterImage mask = imaging::BlankImage(area.width, area.height, 1, false, depth);
    if (wantsMask) {
        const gint32 layerMask = gimp_layer_get_mask(drawable);
        // A layer mask has its layer's size, so the same area fits both; the depth matches the
        // colour samples.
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
    const gimp_shared::AlphaOfResult alpha = gimp_shared::AlphaToWrite(layer, output);
    // Groups the added alpha channel and the merged samples, so one undo takes back both.
    gimp_image_undo_group_start(image);
    // Has to come before the shadow buffer is fetched, so that the buffer already has the alpha
    // channel the result may carry.
    if (alpha.addAlpha) gimp_layer_add_alpha(drawable);
    const imaging::RasterImage result = imaging::ImageFromLayer(layer, output, alpha.keepAlpha, own);
    WriteThroughShadow(drawable, area, SampleFormat(drawable, LayerModel(result), layer.depth), result.samples);
    gimp_image_undo_group_end(image);
}

// The area is in the layer's coordinates; the two zeros are then filled with the layer's offset in
// the image.
gimp_shared::FilterArea FilterAreaOf(gint32 drawable, const GeglRectangle& area) {
    gimp_shared::FilterArea filterArea{area.x, area.y, area.width, area.height, 0, 0};
    gimp_drawable_offsets(drawable, &filterArea.layerX, &filterArea.layerY);
    return filterArea;
}

}  // namespace

namespace {

// A mask is told apart first and does not count as a layer. The layer queries run only for real
// layers; for a channel both flags stay false.
gimp_shared::SelectedItem SelectedItemOf(gint32 drawable) {
    gimp_shared::SelectedItem selected;
    selected.isLayerMask = gimp_item_is_layer_mask(drawable);
    selected.isLayer = gimp_item_is_layer(drawable) && !selected.isLayerMask;
    if (selected.isLayerMask) selected.ownerName = ItemName(gimp_layer_from_mask(drawable));
    if (selected.isLayer) {
        selected.isGroup = gimp_item_is_group(drawable);
        selected.isIndexed = gimp_drawable_is_indexed(drawable);
        selected.isGray = gimp_drawable_is_gray(drawable);
        selected.hasLayerMask = gimp_layer_get_mask(drawable) != -1;
        selected.kind = KindOf(drawable);
    }
    return selected;
}

// The shared refusals, and the precision after the item's kind: GIMP 2.10's
// floating-point images have no samples the modules take.
std::optional<std::string> Refused(const std::string& name, const gimp_shared::SelectedItem& selected,
                                   const gimp_shared::RefusalRules& rules, gint32 drawable) {
    // A group in a floating-point image is thus refused for being a group, which converting the
    // precision would not cure. For ordinary layers the precision comes ahead of the remaining
    // shared rules.
    if (!selected.isLayer || selected.isGroup || selected.isIndexed) {
        return gimp_shared::Refusal(name, selected, rules);
    }
    const GimpPrecision precision = gimp_image_get_precision(gimp_item_get_image(drawable));
    if (!IntegerDepth(precision)) {
        return name + " needs 8-bit or 16-bit integer precision, and this image is " + PrecisionName(precision) +
               ": convert it first (Image > Precision).";
    }
    return gimp_shared::Refusal(name, selected, rules);
}

}  // namespace

// The rules depend on the layer's kind as well as the module, so the item is described first.
// Nothing returned means the filter may run.
std::optional<std::string> RefusalFor(const gimp_shared::FilterModule& module, bool needsRgb, gint32 drawable) {
    const gimp_shared::SelectedItem selected = SelectedItemOf(drawable);
    return Refused(module.menuName, selected, gimp_shared::RulesOf(module, needsRgb, selected.kind),
                   drawable);
}

// Refocus is no module, so its rules are fixed here instead of coming from RulesOf.
std::optional<std::string> RefusalForRefocus(gint32 drawable) {
    return Refused(gimp_shared::kRefocusName, SelectedItemOf(drawable), gimp_shared::RefusalRules{true, false},
                   drawable);
}

// A selected layer mask leads to its layer if the module wants the mask along with it. Otherwise
// the mask itself is returned, and RefusalFor then judges it as a mask.
gint32 DrawableToFilter(const gimp_shared::FilterModule& module, gint32 drawable) {
    if (!gimp_item_is_layer_mask(drawable)) return drawable;
    const gint32 layer = gimp_layer_from_mask(drawable);
    if (layer == -1 || !gimp_shared::WantsMask(module.summary, KindOf(layer))) return drawable;
    return layer;
}

// Everything that can refuse comes before the progress bar and the reading of samples, and the
// layer is written only once the module has succeeded.
FilterOutcome RunFilterOnDrawable(const gimp_shared::FilterModule& module, bool needsRgb, gint32 drawable,
                                  const host::HeldKeys& keys) {
    if (auto refusal = RefusalFor(module, needsRgb, drawable)) return Refusal(*refusal);
    GeglRectangle area{};
    // Fills area with the selection's bounds within the layer, in layer coordinates, or with the
    // whole layer if nothing is selected.
    if (!gimp_drawable_mask_intersect(drawable, &area.x, &area.y, &area.width, &area.height)) {
        return FilterOutcome{};  // the selection does not touch the layer
    }
    const gimp_shared::FilterArea filterArea = FilterAreaOf(drawable, area);
    if (auto refusal = gimp_shared::AreaRefusal(module.menuName, filterArea)) return Refusal(*refusal);
    gimp_progress_init(module.menuName.c_str());
    const int depth = DeliveredDepth(drawable);
    const imaging::RasterImage own = ReadOwnSamples(drawable, area, depth);
    const imaging::Layer layer =
        ReadLayer(drawable, area, own, depth, gimp_shared::WantsMask(module.summary, KindOf(drawable)));
    const gimp_shared::ModuleRun run = gimp_shared::RunModuleOnLayer(module, layer, filterArea, keys);

    FilterOutcome outcome;
    // Copied before the failure test, so notices reach the user from a failed run too.
    outcome.notices = run.notices;
    if (run.failure) {
        outcome.status = GIMP_PDB_EXECUTION_ERROR;
        outcome.message = *run.failure;
        return outcome;
    }
    if (!run.changed) return outcome;  // no undo step for nothing
    WriteResult(drawable, area, layer, own, run.output);
    outcome.changed = true;
    gimp_progress_update(1.0);
    return outcome;
}

// The caller chooses the area, so the selection plays no part in it.
std::vector<uint8_t> FilterForPreview(const gimp_shared::FilterModule& module, gint32 drawable,
                                      const GeglRectangle& area, const host::HeldKeys& keys) {
    const int depth = DeliveredDepth(drawable);
    const imaging::RasterImage own = ReadOwnSamples(drawable, area, depth);
    const imaging::Layer layer =
        ReadLayer(drawable, area, own, depth, gimp_shared::WantsMask(module.summary, KindOf(drawable)));
    const gimp_shared::ModuleRun run = gimp_shared::RunModuleOnLayer(module, layer, FilterAreaOf(drawable, area), keys);
    // A failure shows the layer as it is; its message is dropped here and appears only from a real
    // run.
    if (run.failure || !run.changed) return ForDisplay(drawable, own);
    // A preview shows the layer's own channels: an alpha plane the host added stays out.
    const bool keepAlpha = layer.hasTransparency && !layer.transparencyAdded;
    return ForDisplay(drawable, imaging::ImageFromLayer(layer, run.output, keepAlpha, own));
}

// Reads and converts just as FilterForPreview does, so switching between the two shows only the
// module's effect.
std::vector<uint8_t> UnfilteredPreview(gint32 drawable, const GeglRectangle& area) {
    return ForDisplay(drawable, ReadOwnSamples(drawable, area, DeliveredDepth(drawable)));
}

// 8-bit samples of the drawable's channels, as its preview draws them.
std::vector<uint8_t> ForDisplay(gint32 drawable, const imaging::RasterImage& image) {
    const char* model = LayerModel(image);
    const Babl* from = SampleFormat(drawable, model, image.bitDepth);
    const Babl* to = SampleFormat(drawable, model, 8);
    // babl keeps one object per format, so comparing pointers is enough. An 8-bit image needs no
    // conversion.
    if (from == to) return image.samples;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    std::vector<uint8_t> shown(pixels * static_cast<size_t>(babl_format_get_bytes_per_pixel(to)));
    // The count is in pixels, not bytes.
    babl_process(babl_fish(from, to), image.samples.data(), shown.data(), static_cast<long>(pixels));
    return shown;
}

// The image of 0 by 0 holds no samples; it only carries the shape LayerModel needs. Changing this
// means changing the buffer ReadScaled prepares as well.
const Babl* SeenFormat(gint32 drawable) {
    const imaging::RasterImage shape = imaging::BlankImage(0, 0, gimp_drawable_is_rgb(drawable) ? 3 : 1,
                                                           gimp_drawable_has_alpha(drawable), DeliveredDepth(drawable));
    return SampleFormat(drawable, LayerModel(shape), shape.bitDepth);
}

// The area is in layer coordinates, and the result has the layer's own channels and depth, as
// WriteAsSeen expects it back.
imaging::RasterImage ReadAsSeen(gint32 drawable, const GeglRectangle& area) {
    return ReadOwnSamples(drawable, area, DeliveredDepth(drawable));
}

// Writes from the layer's upper left corner, so the image has to start there, as one read by
// ReadAsSeen over the whole layer does.
void WriteAsSeen(gint32 drawable, const imaging::RasterImage& image) {
    const gint32 owner = gimp_item_get_image(drawable);
    gimp_image_undo_group_start(owner);
    WriteThroughShadow(drawable, GeglRectangle{0, 0, image.width, image.height},
                       SampleFormat(drawable, LayerModel(image), image.bitDepth), image.samples);
    gimp_image_undo_group_end(owner);
}

// The fallback of 8 covers precisions the modules do not take. RunFilterOnDrawable and RunRefocus
// refuse those layers before asking.
int DeliveredDepth(gint32 drawable) {
    return IntegerDepth(gimp_image_get_precision(gimp_item_get_image(drawable))).value_or(8);
}

// Any map becomes one gray channel of 16 bits, whatever its own depth, and its alpha is dropped: a
// gamma-encoded 8-bit 128 arrives as 32896. It is read whole, in its own coordinates.
imaging::RasterImage ReadMap(gint32 map) {
    const int width = gimp_drawable_width(map), height = gimp_drawable_height(map);
    imaging::RasterImage image = imaging::BlankImage(width, height, 1, false, 16);
    image.samples = ReadSamples(map, GeglRectangle{0, 0, width, height}, SampleFormat(map, "Y'", 16));
    return image;
}

// GimpParamDef wants pointers to non-const text, hence the casts. The text is not copied, so it
// must outlive the definition, as string literals do.
GimpParamDef Argument(GimpPDBArgType type, const char* name, const char* description) {
    return GimpParamDef{type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// These stay first and in this order: RunRefocus takes the layer from index 2, and
// ChoiceOfArguments counts on from 3.
std::vector<GimpParamDef> CommonArguments() {
    return {
        Argument(GIMP_PDB_INT32, "run-mode",
                 "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }"),
        Argument(GIMP_PDB_IMAGE, "image", "Input image"),
        Argument(GIMP_PDB_DRAWABLE, "drawable", "Input layer"),
    };
}

// Joins with commas and a last "and": the three common ones give "run-mode, image and drawable". A
// single name stands alone, and an empty list gives an empty text.
std::string ArgumentNames(const std::vector<GimpParamDef>& arguments) {
    std::string names;
    for (size_t at = 0; at < arguments.size(); ++at) {
        names += at == 0 ? "" : at + 1 == arguments.size() ? " and " : ", ";
        names += arguments[at].name;
    }
    return names;
}

// The offsets are the layer's place in its image and can be negative; adding them turns layer
// coordinates into image coordinates.
gimp_shared::LayerPlace PlaceOf(gint32 layer) {
    gimp_shared::LayerPlace place;
    gimp_drawable_offsets(layer, &place.offsetX, &place.offsetY);
    place.width = gimp_drawable_width(layer);
    place.height = gimp_drawable_height(layer);
    return place;
}

}  // namespace zevra::gimp2
