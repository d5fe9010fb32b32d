/*
 * Checks whether a module can work on a drawable, runs it on the selected part and writes the
 * result back, or returns the result as preview pixels. Both paths read the samples with
 * ReadForModule, run the module on that copy and convert its output with ResultInOwnFormat; only
 * the full run touches the layer, inside one undo group. RefusalFor comes first in both, because
 * the later steps count on a single ordinary layer.
 */
#include "gimp3/run_filter.h"

#include "gimp3/layer_io.h"

namespace zevra::gimp3 {

namespace {

FilterOutcome Refusal(const std::string& message) {
    FilterOutcome outcome;
    outcome.status = GIMP_PDB_EXECUTION_ERROR;
    outcome.message = message;
    return outcome;
}

// The cast needs a real layer, so call this only after channels have been ruled out, as RefusalFor
// does before its own use of it.
gimp::LayerKind KindOf(GimpDrawable* drawable) {
    GimpLayer* layer = GIMP_LAYER(drawable);
    gimp::LayerKind kind;
    kind.floatingSelection = gimp_layer_is_floating_sel(layer);
    kind.hasAlpha = gimp_drawable_has_alpha(drawable);
    kind.alphaLocked = gimp_layer_get_lock_alpha(layer);
    kind.hasSelection = !gimp_selection_is_empty(gimp_item_get_image(GIMP_ITEM(drawable)));
    return kind;
}

// The area is in the layer's coordinates; the last two fields receive the layer's offsets in the
// image.
gimp::FilterArea FilterAreaOf(GimpDrawable* drawable, const GeglRectangle& area) {
    gimp::FilterArea filterArea{area.x, area.y, area.width, area.height, 0, 0};
    gimp_drawable_get_offsets(drawable, &filterArea.layerX, &filterArea.layerY);
    return filterArea;
}

std::string Count(size_t count) { return std::to_string(count); }

// One undo step. A transparency plane the host added goes into the layer only
// if the module made some pixel less than opaque.
void WriteResult(GimpDrawable* drawable, const ReadArea& read, const LayerFormats& formats,
                 const std::vector<uint8_t>& output) {
    const imaging::Layer& layer = read.layer;
    GimpImage* image = gimp_item_get_image(GIMP_ITEM(drawable));
    // Three cases follow. A layer with its own alpha keeps it; an added plane that stayed opaque
    // is dropped and the layer's format is unchanged; an added plane with some transparency makes
    // the layer gain alpha.
    const bool addAlpha = layer.transparencyAdded && !imaging::TransparencyStayedOpaque(layer, output);
    const bool keepAlpha = (layer.hasTransparency && !layer.transparencyAdded) || addAlpha;
    // Adding alpha and writing the pixels would otherwise be two undo steps.
    gimp_image_undo_group_start(image);
    if (addAlpha) gimp_layer_add_alpha(GIMP_LAYER(drawable));
    // Adding alpha changes the layer's format, so the formats are asked again. The old ones would
    // describe pixels with one component too few.
    const LayerFormats written = addAlpha ? FormatsOf(drawable) : formats;
    const std::vector<uint8_t> samples =
        ResultInOwnFormat(read, output, written.own, written.delivery, keepAlpha);
    WriteThroughShadow(drawable, read.area, written.own, samples);
    gimp_image_undo_group_end(image);
}

}  // namespace

std::optional<std::string> RefusalFor(const gimp::FilterModule& module, GimpDrawable** drawables,
                                      bool maskGiven) {
    const std::string& name = module.menuName;
    size_t count = 0;
    while (drawables != nullptr && drawables[count] != nullptr) ++count;
    // The array ends with a null pointer, and a null array counts as none.
    if (count != 1) {
        return name + " works on one layer at a time, and " + (count == 0 ? "none" : Count(count)) +
               " are selected: select one layer.";
    }
    GimpItem* item = GIMP_ITEM(drawables[0]);
    // This must precede the casts to GimpLayer below.
    if (!gimp_item_is_layer(item) || gimp_item_is_layer_mask(item)) {
        return name + " works on layers: select the layer itself, not a channel or a layer mask.";
    }
    if (gimp_item_is_group(item)) {
        return name + " works on the pixels of one layer, and a layer group has none of its own: select a layer "
                      "in the group.";
    }
    if (gimp_drawable_is_indexed(drawables[0])) {
        return name + " does not work on indexed images: convert the image to RGB or grayscale first "
                      "(Image > Mode).";
    }
    // A mask given by the caller replaces the layer mask, so the layer then needs none.
    if (!maskGiven && gimp::WantsMask(module.summary, KindOf(drawables[0])) &&
        gimp_layer_get_mask(GIMP_LAYER(item)) == nullptr) {
        return name + " needs a layer mask as its depth map (white stays sharp): add one with "
                      "Layer > Mask > Add Layer Mask.";
    }
    return std::nullopt;
}

FilterOutcome RunFilterOnDrawable(const gimp::FilterModule& module, GimpDrawable* drawable,
                                  const gimp::KeyChoice& keys, const imaging::RasterImage* mask) {
    // RefusalFor expects a null-terminated list, so the single drawable is wrapped in one.
    GimpDrawable* drawables[] = {drawable, nullptr};
    if (auto refusal = RefusalFor(module, drawables, mask != nullptr)) return Refusal(*refusal);
    GeglRectangle area{};
    // Limits the work to the selection's bounds within the layer, or the whole layer when nothing
    // is selected.
    if (!gimp_drawable_mask_intersect(drawable, &area.x, &area.y, &area.width, &area.height)) {
        return FilterOutcome{};  // the selection does not touch the layer
    }
    const gimp::FilterArea filterArea = FilterAreaOf(drawable, area);
    // Tested before any pixels are read, so an oversized area is refused at no cost.
    if (!gimp::FitsTheRecord(filterArea)) {
        return Refusal(module.menuName + " filters at most 32767 x 32767 pixels at once, and this area is " +
                       std::to_string(area.width) + " x " + std::to_string(area.height) +
                       ": select a smaller part.");
    }
    gimp_progress_init(module.menuName.c_str());
    const LayerFormats formats = FormatsOf(drawable);
    const ReadArea read =
        ReadForModule(drawable, area, formats, gimp::WantsMask(module.summary, KindOf(drawable)), mask);
    const gimp::ModuleRun run = gimp::RunModuleOnLayer(module, read.layer, filterArea, keys);

    FilterOutcome outcome;
    // Taken over before the failure test, so notices reach the user even when the module failed.
    outcome.notices = run.notices;
    if (run.failure) {
        outcome.status = GIMP_PDB_EXECUTION_ERROR;
        outcome.message = *run.failure;
        return outcome;
    }
    if (run.changed) WriteResult(drawable, read, formats, run.output);  // no undo step for nothing
    outcome.changed = run.changed;
    gimp_progress_update(1.0);
    return outcome;
}

// Follows the full run but writes nothing. A refusal, a failure or an unchanged result shows the
// layer's own pixels, so the caller always gets an image to draw and no message.
std::vector<uint8_t> FilterForPreview(const gimp::FilterModule& module, GimpDrawable* drawable,
                                      const GeglRectangle& area, const gimp::KeyChoice& keys,
                                      const imaging::RasterImage* mask) {
    const LayerFormats formats = FormatsOf(drawable);
    GimpDrawable* drawables[] = {drawable, nullptr};
    const bool refused = RefusalFor(module, drawables, mask != nullptr).has_value();
    // A refused layer may be one that lacks its layer mask, so no mask is asked for then.
    const ReadArea read = ReadForModule(drawable, area, formats,
                                        !refused && gimp::WantsMask(module.summary, KindOf(drawable)), mask);
    if (refused) return Converted(read.own, formats.own, formats.display);
    const gimp::ModuleRun run = gimp::RunModuleOnLayer(module, read.layer, FilterAreaOf(drawable, area), keys);
    if (run.failure || !run.changed) return Converted(read.own, formats.own, formats.display);
    // A preview shows the layer's own channels: an alpha plane the host added stays out.
    const bool keepAlpha = read.layer.hasTransparency && !read.layer.transparencyAdded;
    return Converted(ResultInOwnFormat(read, run.output, formats.own, formats.delivery, keepAlpha), formats.own,
                     formats.display);
}

// For a caller that has no mask to filter with. No module runs; the pixels are only converted for
// display.
std::vector<uint8_t> UnfilteredPreview(GimpDrawable* drawable, const GeglRectangle& area) {
    const LayerFormats formats = FormatsOf(drawable);
    const ReadArea read = ReadForModule(drawable, area, formats, false);
    return Converted(read.own, formats.own, formats.display);
}

// Lets a caller build a mask that matches the samples ReadForModule will deliver.
int DeliveredDepth(GimpDrawable* drawable) { return FormatsOf(drawable).depth; }

}  // namespace zevra::gimp3
