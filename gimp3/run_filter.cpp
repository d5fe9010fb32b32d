/*
 * Runs a filter module on a layer, for the final result and for the dialog's preview. A caller
 * first settles which drawable is meant and whether the filter must refuse it, then prepares the
 * layer once and passes that to each run. Both kinds of run read with ReadForModule and call
 * RunModuleOnLayer; the final one writes through the shadow buffer, while the preview returns
 * display samples and leaves the layer alone. The prepared formats hold only as long as the
 * layer's format stays the same.
 */
#include "gimp3/run_filter.h"

#include "gimp_shared/refusals.h"

namespace zevra::gimp3 {

namespace {

FilterOutcome Refusal(const std::string& message) {
    FilterOutcome outcome;
    outcome.status = GIMP_PDB_EXECUTION_ERROR;
    outcome.message = message;
    return outcome;
}

gimp_shared::LayerKind KindOf(GimpDrawable* drawable) {
    // The drawable must be a layer, which callers make sure of before calling.
    GimpLayer* layer = GIMP_LAYER(drawable);
    gimp_shared::LayerKind kind;
    kind.floatingSelection = gimp_layer_is_floating_sel(layer);
    kind.hasAlpha = gimp_drawable_has_alpha(drawable);
    kind.alphaLocked = gimp_layer_get_lock_alpha(layer);
    // Asked of the whole image: a selection counts even where it does not touch this layer.
    kind.hasSelection = !gimp_selection_is_empty(gimp_item_get_image(GIMP_ITEM(drawable)));
    return kind;
}

size_t CountOf(GimpDrawable** drawables) {
    size_t count = 0;
    while (drawables != nullptr && drawables[count] != nullptr) ++count;
    return count;
}

gimp_shared::FilterArea FilterAreaOf(GimpDrawable* drawable, const GeglRectangle& area) {
    // The area is in layer coordinates; the last two fields take the layer's offset in the image,
    // filled in by the next call.
    gimp_shared::FilterArea filterArea{area.x, area.y, area.width, area.height, 0, 0};
    gimp_drawable_get_offsets(drawable, &filterArea.layerX, &filterArea.layerY);
    return filterArea;
}

// One undo step, the alpha channel added only where the result needs it.
void WriteResult(const PreparedLayer& prepared, const ReadArea& read, const std::vector<uint8_t>& output) {
    GimpDrawable* drawable = prepared.drawable;
    GimpImage* image = gimp_item_get_image(GIMP_ITEM(drawable));
    const gimp_shared::AlphaOfResult alpha = gimp_shared::AlphaToWrite(read.layer, output);
    gimp_image_undo_group_start(image);
    // Inside the undo group, so that one undo takes back the new channel together with the pixels.
    if (alpha.addAlpha) gimp_layer_add_alpha(GIMP_LAYER(drawable));
    // Adding alpha changes the layer's format, so the prepared one no longer fits: an 8-bit RGB
    // pixel grows from 3 to 4 bytes. The samples in the read area are still those from before.
    const LayerFormats written = alpha.addAlpha ? FormatsOf(drawable) : prepared.formats;
    const std::vector<uint8_t> samples =
        ResultInOwnFormat(read, output, written.own, written.delivery, alpha.keepAlpha);
    WriteThroughShadow(drawable, read.area, written.own, samples);
    gimp_image_undo_group_end(image);
}

}  // namespace

gimp_shared::SelectedItem SelectedItemOf(GimpDrawable** drawables) {
    gimp_shared::SelectedItem selected;
    selected.count = CountOf(drawables);
    // For no item or several, only the count is filled in and the other fields keep their
    // defaults.
    if (selected.count != 1) return selected;
    GimpItem* item = GIMP_ITEM(drawables[0]);
    selected.isLayerMask = gimp_item_is_layer_mask(item);
    // Layer and layer mask exclude each other here, so a mask leaves at the check below with just
    // its owner's name.
    selected.isLayer = gimp_item_is_layer(item) && !selected.isLayerMask;
    if (selected.isLayerMask) {
        GimpLayer* owner = gimp_layer_from_mask(GIMP_LAYER_MASK(item));
        if (owner != nullptr) selected.ownerName = gimp_item_get_name(GIMP_ITEM(owner));
    }
    // The calls below cast to a layer, so anything else has to leave first.
    if (!selected.isLayer) return selected;
    selected.isGroup = gimp_item_is_group(item);
    selected.isIndexed = gimp_drawable_is_indexed(drawables[0]);
    selected.isGray = gimp_drawable_is_gray(drawables[0]);
    selected.hasLayerMask = gimp_layer_get_mask(GIMP_LAYER(item)) != nullptr;
    selected.kind = KindOf(drawables[0]);
    return selected;
}

GimpDrawable** DrawablesToFilter(const gimp_shared::FilterModule& module, GimpDrawable** drawables,
                                 GimpDrawable* (&owner)[2]) {
    // A selected layer mask is swapped for its layer if the module reads the mask as input.
    // Otherwise the selection is returned unchanged, and a mask is left for RefusalFor to judge.
    if (CountOf(drawables) != 1 || !gimp_item_is_layer_mask(GIMP_ITEM(drawables[0]))) return drawables;
    GimpLayer* layer = gimp_layer_from_mask(GIMP_LAYER_MASK(drawables[0]));
    if (layer == nullptr || !gimp_shared::WantsMask(module.summary, KindOf(GIMP_DRAWABLE(layer)))) return drawables;
    // The result may point into the caller's array, which must outlive it. The closing null is
    // needed because CountOf finds the length by it.
    owner[0] = GIMP_DRAWABLE(layer);
    owner[1] = nullptr;
    return owner;
}

std::optional<std::string> RefusalFor(const gimp_shared::FilterModule& module, bool needsRgb,
                                      GimpDrawable** drawables) {
    const gimp_shared::SelectedItem selected = SelectedItemOf(drawables);
    return gimp_shared::Refusal(module.menuName, selected,
                                gimp_shared::RulesOf(module, needsRgb, selected.kind));
}

PreparedLayer PrepareLayer(const gimp_shared::FilterModule& module, GimpDrawable* drawable) {
    return PreparedLayer{drawable, FormatsOf(drawable), gimp_shared::WantsMask(module.summary, KindOf(drawable))};
}

FilterOutcome RunFilterOnLayer(const gimp_shared::FilterModule& module, const PreparedLayer& layer,
                               const host::HeldKeys& keys) {
    GeglRectangle area{};
    // Gives the selection's bounds within the layer, in layer coordinates, or the whole layer if
    // nothing is selected.
    if (!gimp_drawable_mask_intersect(layer.drawable, &area.x, &area.y, &area.width, &area.height)) {
        return FilterOutcome{};  // the selection does not touch the layer
    }
    const gimp_shared::FilterArea filterArea = FilterAreaOf(layer.drawable, area);
    // Tested before the progress bar and the pixel read, so a refused area costs nothing.
    if (auto refusal = gimp_shared::AreaRefusal(module.menuName, filterArea)) return Refusal(*refusal);
    gimp_progress_init(module.menuName.c_str());
    const ReadArea read = ReadForModule(layer.drawable, area, layer.formats, layer.wantsMask);
    const gimp_shared::ModuleRun run = gimp_shared::RunModuleOnLayer(module, read.layer, filterArea, keys);

    FilterOutcome outcome;
    // Copied before the failure check, so that Finish can show the notices of a failed run as
    // well.
    outcome.notices = run.notices;
    if (run.failure) {
        outcome.status = GIMP_PDB_EXECUTION_ERROR;
        outcome.message = *run.failure;
        return outcome;
    }
    if (run.changed) WriteResult(layer, read, run.output);  // no undo step for nothing
    outcome.changed = run.changed;
    gimp_progress_update(1.0);
    return outcome;
}

std::vector<uint8_t> FilterForPreview(const gimp_shared::FilterModule& module, const PreparedLayer& layer,
                                      const GeglRectangle& area, const host::HeldKeys& keys) {
    const LayerFormats& formats = layer.formats;
    const ReadArea read = ReadForModule(layer.drawable, area, formats, layer.wantsMask);
    const gimp_shared::ModuleRun run =
        gimp_shared::RunModuleOnLayer(module, read.layer, FilterAreaOf(layer.drawable, area), keys);
    // The preview has no way to report a failure, so it shows the layer unfiltered, just as when
    // nothing changed.
    if (run.failure || !run.changed) return Converted(read.own, formats.own, formats.display);
    // A preview shows the layer's own channels: an alpha plane the host added stays out.
    const bool keepAlpha = read.layer.hasTransparency && !read.layer.transparencyAdded;
    // Passes through the layer's own format on its way to 8 bits, so the preview gets the same
    // rounding and the same kept samples as a written result.
    return Converted(ResultInOwnFormat(read, run.output, formats.own, formats.delivery, keepAlpha), formats.own,
                     formats.display);
}

std::vector<uint8_t> UnfilteredPreview(const PreparedLayer& layer, const GeglRectangle& area) {
    // The mask is not asked for, as only the layer's own samples are used.
    const ReadArea read = ReadForModule(layer.drawable, area, layer.formats, false);
    return Converted(read.own, layer.formats.own, layer.formats.display);
}

}  // namespace zevra::gimp3
