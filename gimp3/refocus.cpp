/*
 * Blurs a photograph layer by a depth map, for the dialog's preview and for the final run.
 * RunRefocus leads: it settles a map and a starting blur, shows the dialog, then refocuses the
 * whole layer and writes it back as one undo step if a sample changed. The config is the shared
 * state, so preview and run take map and choice from the same settings through MapOf and ChoiceOf.
 * The preview reads just the part it needs at the view's scale, and keeps its prepared map between
 * draws.
 */
#include "gimp3/refocus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gimp3/filter_dialog.h"
#include "gimp3/layer_io.h"
#include "gimp3/procedure_support.h"
#include "gimp3/run_filter.h"
#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/refusals.h"
#include "imaging/refocus/refocus.h"

namespace zevra::gimp3 {

namespace {

using gimp_shared::RefocusChoice;

// The map as the gray the user sees, whatever the image's precision or the
// map's kind (a channel, which GIMP stores linear, or a layer): non-linear
// luma at 16 bits, as a gray file holds it and `zevra` reads it.
imaging::RasterImage ReadMap(GimpDrawable* map) {
    const int width = gimp_drawable_get_width(map), height = gimp_drawable_get_height(map);
    // One channel, no alpha, 16 bits: this shape must match the "Y' u16" read below, which fills
    // the samples row after row without gaps.
    imaging::RasterImage image = imaging::BlankImage(width, height, 1, false, 16);
    const GeglRectangle area{0, 0, width, height};
    GeglBuffer* buffer = gimp_drawable_get_buffer(map);
    // babl takes the space from the map's own format, so the gray is encoded with the map's tone
    // curve and not with the default sRGB one.
    gegl_buffer_get(buffer, &area, 1.0, babl_format_with_space("Y' u16", gimp_drawable_get_format(map)),
                    image.samples.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return image;
}

gimp_shared::LayerPlace PlaceOf(GimpDrawable* layer) {
    gimp_shared::LayerPlace place;
    // Offsets place the layer in the image and can be negative, when the layer starts left of or
    // above it.
    gimp_drawable_get_offsets(layer, &place.offsetX, &place.offsetY);
    place.width = gimp_drawable_get_width(layer);
    place.height = gimp_drawable_get_height(layer);
    return place;
}

// The map the config holds; the reference is the config's, which outlives the run.
GimpDrawable* MapOf(GimpProcedureConfig* config) {
    GimpDrawable* map = nullptr;
    g_object_get(config, "depth-map", &map, nullptr);
    if (map != nullptr) g_object_unref(map);
    return map;
}

RefocusChoice ChoiceOf(GimpProcedureConfig* config) {
    // Each name and each reader's type must match an argument of CreateRefocusProcedure. A name
    // that is not registered only logs a warning and leaves the reader's zero or false.
    RefocusChoice choice;
    gchar* focus = nullptr;
    g_object_get(config, "focus", &focus, nullptr);
    // Any nick but "point" means focus at a depth. The null test comes first because a std::string
    // cannot be built from null.
    choice.focusAtPoint = focus != nullptr && std::string(focus) == "point";
    g_free(focus);
    choice.farIsBright = BooleanOf(config, "far-is-bright");
    choice.focusDepth = DoubleOf(config, "focus-depth");
    choice.focusX = IntOf(config, "focus-x");
    choice.focusY = IntOf(config, "focus-y");
    choice.inFocus = DoubleOf(config, "in-focus");
    choice.blur = DoubleOf(config, "blur");
    choice.blades = IntOf(config, "blades");
    choice.rotation = DoubleOf(config, "rotation");
    choice.highlights = BooleanOf(config, "highlights");
    return choice;
}

// Every layer and channel of the image but the photograph itself.
std::vector<GimpDrawable*> MapCandidates(GimpImage* image, GimpDrawable* photograph) {
    std::vector<GimpDrawable*> candidates;
    // The array ends in a null pointer, and only the array is the caller's: it is freed, the
    // layers in it are not. The same holds for the channels below.
    GimpLayer** layers = gimp_image_get_layers(image);
    for (GimpLayer** layer = layers; layer != nullptr && *layer != nullptr; ++layer) {
        if (GIMP_DRAWABLE(*layer) != photograph && !gimp_item_is_group(GIMP_ITEM(*layer))) {
            candidates.push_back(GIMP_DRAWABLE(*layer));
        }
    }
    g_free(layers);
    GimpChannel** channels = gimp_image_get_channels(image);
    for (GimpChannel** channel = channels; channel != nullptr && *channel != nullptr; ++channel) {
        candidates.push_back(GIMP_DRAWABLE(*channel));
    }
    g_free(channels);
    return candidates;
}

bool LooksGray(GimpDrawable* drawable) {
    // A channel or a grayscale drawable is gray by its type. An RGB layer may still hold a gray
    // picture, so its pixels decide, on a thumbnail of at most 64 by 64 to keep this quick for
    // large layers. Small coloured details can get lost in the scaling, which is acceptable for a
    // hint that only preselects a map.
    if (gimp_item_is_channel(GIMP_ITEM(drawable)) || gimp_drawable_is_gray(drawable)) return true;
    gint width = 0, height = 0, bytesPerPixel = 0;
    GBytes* thumbnail = gimp_drawable_get_thumbnail_data(drawable, 64, 64, &width, &height, &bytesPerPixel);
    if (thumbnail == nullptr) return false;
    gsize size = 0;
    // The data belongs to the thumbnail, so the unref has to wait until AllGray has read it.
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(thumbnail, &size));
    const bool gray = gimp_shared::AllGray(std::span<const uint8_t>(data, size), bytesPerPixel);
    g_bytes_unref(thumbnail);
    return gray;
}

// The map of the last run in this session (the config keeps its item's id,
// which a drawable argument's saved value does not), or a likely one.
void PreselectMap(GimpProcedureConfig* config, GimpImage* image, GimpDrawable* photograph) {
    // The order of preference is a map already in the config, then the item of the last run, then
    // a guess from names and grayness.
    if (MapOf(config) != nullptr) return;
    const std::vector<GimpDrawable*> candidates = MapCandidates(image, photograph);
    // The argument's default of -1 is no item's id, so a first run falls through to the guess.
    const int lastId = IntOf(config, "depth-map-id");
    for (GimpDrawable* candidate : candidates) {
        if (gimp_item_get_id(GIMP_ITEM(candidate)) == lastId) {
            g_object_set(config, "depth-map", candidate, nullptr);
            return;
        }
    }
    // Built in the order of the candidates, since the index LikelyDepthMap returns is used on that
    // list. Skipping an entry here would select the wrong drawable.
    std::vector<gimp_shared::MapCandidate> described;
    for (GimpDrawable* candidate : candidates) {
        described.push_back({gimp_item_get_name(GIMP_ITEM(candidate)), LooksGray(candidate)});
    }
    if (auto likely = gimp_shared::LikelyDepthMap(described)) {
        g_object_set(config, "depth-map", candidates[*likely], nullptr);
    }
}

// Where the preview starts: around the focus point, or the layer's centre.
PreviewPoint LookAt(GimpDrawable* layer, const RefocusChoice& choice) {
    const gimp_shared::LayerPlace place = PlaceOf(layer);
    if (!choice.focusAtPoint) return PreviewPoint{place.width / 2, place.height / 2};
    // The focus point is in image coordinates, the preview's in the layer's. With the layer at
    // offset (100, 50), a focus at (340, 210) gives (240, 160). The result is not clamped, so a
    // point outside the layer stays outside.
    return PreviewPoint{choice.focusX - place.offsetX, choice.focusY - place.offsetY};
}

// The layer's samples within `area` of the layer seen at `scale`, as the user
// sees them.
imaging::RasterImage ReadScaled(GimpDrawable* layer, const GeglRectangle& area, double scale,
                                const LayerFormats& formats) {
    // Widened before multiplying: 16384 by 16384 pixels of 16 bytes are 4294967296 bytes, more
    // than an int holds.
    std::vector<uint8_t> own(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) *
                             static_cast<size_t>(babl_format_get_bytes_per_pixel(formats.own)));
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    // GEGL takes the rectangle in scaled coordinates: at scale 0.5 a layer 4000 pixels wide spans
    // 0 to 2000. Clamping repeats the edge pixels where the area reaches past the layer, so no
    // transparent or black border gets into the picture.
    gegl_buffer_get(buffer, &area, scale, formats.own, own.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_CLAMP);
    g_object_unref(buffer);
    imaging::RasterImage picture = imaging::BlankImage(area.width, area.height, gimp_drawable_is_rgb(layer) ? 3 : 1,
                                                       gimp_drawable_has_alpha(layer), formats.depth);
    // The blank image sets shape and depth, and its samples are replaced whole. Channels, alpha
    // and depth given above must therefore agree with the delivery format.
    picture.samples = Converted(own, formats.own, formats.delivery);
    return picture;
}

// What the preview draws of the view: the part it needs refocused (or as
// it is, without a preview to render), drawn at the view's scale.
std::vector<uint8_t> RefocusedView(GimpDrawable* layer, const LayerFormats& formats,
                                   const gimp_shared::RefocusPreview* preview, const ZoomedView& zoomed) {
    const gimp_shared::PreviewView view{zoomed.x, zoomed.y, zoomed.factor, zoomed.width, zoomed.height};
    // Works out which part to read, and at what scale, before any pixel is fetched. The same part
    // goes to ViewOf, which needs it to place the view within the picture.
    const gimp_shared::ScaledPart part = gimp_shared::PartForView(preview, view, PlaceOf(layer));
    const imaging::RasterImage seen =
        ReadScaled(layer, GeglRectangle{part.x, part.y, part.width, part.height}, part.scale, formats);
    // Render may also return nothing; the view then shows the picture as read.
    const std::optional<imaging::RasterImage> refocused =
        preview != nullptr ? preview->Render(seen, part.x, part.y, part.scale) : std::nullopt;
    return Converted(gimp_shared::ViewOf(refocused ? *refocused : seen, part, view).samples, formats.delivery,
                     formats.display);
}

GimpValueArray* RunRefocus(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image, GimpDrawable** drawables,
                           GimpProcedureConfig* config, gpointer) {
    const std::string name = gimp_shared::kRefocusName;
    const gimp_shared::SelectedItem selected = SelectedItemOf(drawables);
    // Checked before drawables[0] is used, since the selection may be empty or hold several items.
    if (auto refusal = gimp_shared::Refusal(name, selected, gimp_shared::RefusalRules{true, false})) {
        return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, *refusal);
    }
    GimpDrawable* layer = drawables[0];
    const LayerFormats formats = FormatsOf(layer);
    // A script has to name its map; without one it gets the error below. Both the dialog and a
    // repeated run may have one filled in.
    if (runMode != GIMP_RUN_NONINTERACTIVE) PreselectMap(config, image, layer);
    // A blur of 0 stands for a radius that suits the photograph's size. The dialog replaces it
    // with the actual number in whole pixels, 12.4 becoming 12, so the user has a value to adjust.
    // Other run modes pass the 0 on.
    if (DoubleOf(config, "blur") == 0.0 && runMode == GIMP_RUN_INTERACTIVE) {
        const gimp_shared::LayerPlace place = PlaceOf(layer);
        g_object_set(config, "blur", std::round(gimp_shared::DefaultBlur(place.width, place.height)), nullptr);
    }
    // The preview's map, focus and blur are found again only when a setting
    // changes, not when the preview scrolls.
    struct Inputs {
        // The map is compared by pointer, the choice by value. Whatever the prepared preview
        // depends on belongs in here, or a change to it would go on showing the old one.
        GimpDrawable* map;
        RefocusChoice choice;
        bool operator==(const Inputs&) const = default;
    };
    // Empty at first, so the first draw differs from it and prepares the preview. The lambda holds
    // these variables by reference and must not be used after this function returns.
    std::optional<Inputs> previewInputs;
    std::unique_ptr<gimp_shared::RefocusPreview> preview;
    const ZoomedPreviewOfConfig previewOf = [&](GimpProcedureConfig* shown, const ZoomedView& view) {
        const Inputs inputs{MapOf(shown), ChoiceOf(shown)};
        if (inputs != previewInputs) {
            // Dropped before the map is looked at, so that clearing the map leaves no preview of
            // the old one.
            preview.reset();
            if (inputs.map != nullptr) {
                preview = std::make_unique<gimp_shared::RefocusPreview>(ReadMap(inputs.map), inputs.choice,
                                                                        PlaceOf(layer));
            }
            // Remembered even when there is no map or the preview has a problem, so the same
            // inputs are not prepared again at each draw.
            previewInputs = inputs;
        }
        // A preview with a problem is treated like none: the view shows the layer unrefocused, and
        // the dialog stays usable.
        const bool renders = preview && preview->Problem().empty();
        return RefocusedView(layer, formats, renders ? preview.get() : nullptr, view);
    };
    if (runMode == GIMP_RUN_INTERACTIVE &&
        !RunZoomedDialog(procedure, config, layer, name, previewOf, LookAt(layer, ChoiceOf(config)))) {
        return Answer(procedure, GIMP_PDB_CANCEL, "");
    }

    // Asked again after the dialog, in which the user may have chosen another map.
    GimpDrawable* map = MapOf(config);
    if (map == nullptr) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, gimp_shared::kNeedsDepthMap);
    // Stored before the work starts, so a run that fails later still leaves its map for
    // PreselectMap to find.
    g_object_set(config, "depth-map-id", gimp_item_get_id(GIMP_ITEM(map)), nullptr);
    const gimp_shared::LayerPlace place = PlaceOf(layer);
    gimp_progress_init(name.c_str());
    // The whole layer is read and refocused even when there is a selection, which takes effect
    // only when the shadow buffer is merged.
    const SeenArea seen = ReadAsSeen(layer, GeglRectangle{0, 0, place.width, place.height}, formats);
    std::string problem;
    const std::optional<imaging::RasterImage> refocused = gimp_shared::RefocusLayer(
        seen.picture, ReadMap(map), ChoiceOf(config), place, [](double done) { gimp_progress_update(done); },
        problem);
    // Nothing has been written at this point, so a failure leaves the layer as it was and opens no
    // undo group.
    if (!refocused) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, problem);
    FilterOutcome outcome;
    // Compared as delivered, at 8 or 16 bits, before any conversion back. If all samples are
    // equal, the layer is not written and no undo step appears.
    outcome.changed = refocused->samples != seen.picture.samples;
    if (outcome.changed) {
        GimpImage* owner = gimp_item_get_image(GIMP_ITEM(layer));
        gimp_image_undo_group_start(owner);
        WriteThroughShadow(layer, seen.area, formats.own, OwnWhereUnchanged(seen, *refocused, formats));
        gimp_image_undo_group_end(owner);
    }
    gimp_progress_update(1.0);
    return Finish(procedure, runMode, name, outcome);
}

}  // namespace

// The argument names are read back by ChoiceOf, MapOf and PreselectMap, and RunRefocus also sets
// some of them, so renaming one or changing its type means changing those too.
GimpProcedure* CreateRefocusProcedure(GimpPlugIn* plugIn) {
    GimpProcedure* procedure =
        gimp_image_procedure_new(plugIn, kRefocusProcedure, GIMP_PDB_PROC_TYPE_PLUGIN, RunRefocus, nullptr, nullptr);
    // RGB with or without alpha; GIMP greys the menu item out for grayscale and indexed images.
    gimp_procedure_set_image_types(procedure, "RGB*");
    gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
    gimp_procedure_set_menu_label(procedure, "Refocus...");
    gimp_procedure_add_menu_path(procedure, kMenuPath);
    gimp_procedure_set_documentation(procedure, gimp_shared::kRefocusBlurb, gimp_shared::kRefocusHelp,
                                     kRefocusProcedure);
    gimp_procedure_set_attribution(procedure, "Zevra", "Zevra", "2024");
    // Supplies the defaults for focus depth and in-focus width; the other arguments have theirs
    // written out below.
    const RefocusChoice defaults;
    // TRUE allows an empty map, so the procedure can start without one and RunRefocus can suggest
    // a map or answer that it needs one.
    gimp_procedure_add_drawable_argument(procedure, "depth-map", "Depth _map",
                                         "A layer or channel of the image: bright is near", TRUE, G_PARAM_READWRITE);
    gimp_procedure_add_boolean_argument(procedure, "far-is-bright", "Far is _bright",
                                        "The map is bright where the scene is far", FALSE, G_PARAM_READWRITE);
    // ChoiceOf compares the nick, not the id, so "point" must stay spelled the same in both
    // places.
    GimpChoice* focus = gimp_choice_new();
    gimp_choice_add(focus, "depth", 0, "At a _depth", nullptr);
    gimp_choice_add(focus, "point", 1, "At a _point (click the preview)", nullptr);
    gimp_procedure_add_choice_argument(procedure, "focus", "Focus", "Focus at a depth or at a point of the image",
                                       focus, "depth", G_PARAM_READWRITE);
    gimp_procedure_add_double_argument(procedure, "focus-depth", "Focus d_epth",
                                       "The depth in focus: 0 farthest, 1 nearest", 0.0, 1.0, defaults.focusDepth,
                                       G_PARAM_READWRITE);
    // The range goes below zero because a layer, and so a point on it, may lie left of or above
    // the image's origin.
    gimp_procedure_add_int_argument(procedure, "focus-x", "Focus _x", "The point in focus, in image coordinates",
                                    -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE, 0, G_PARAM_READWRITE);
    gimp_procedure_add_int_argument(procedure, "focus-y", "Focus _y", "The point in focus, in image coordinates",
                                    -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE, 0, G_PARAM_READWRITE);
    gimp_procedure_add_double_argument(procedure, "in-focus", "_In focus",
                                       "The width of the band of depth kept sharp", 0.0, 1.0, defaults.inFocus,
                                       G_PARAM_READWRITE);
    gimp_procedure_add_double_argument(procedure, "blur", "B_lur (px)",
                                       "The blur's radius in pixels at a depth difference of 1; 0: as the "
                                       "photograph's size suggests",
                                       0.0, imaging::kMostBlur, 0.0, G_PARAM_READWRITE);
    gimp_procedure_add_int_argument(procedure, "blades", "Bl_ades",
                                    "The aperture's blades: 0 round, else 3 to 16", 0, 16, 0, G_PARAM_READWRITE);
    gimp_procedure_add_double_argument(procedure, "rotation", "_Rotation",
                                       "The blades' rotation in degrees", -360.0, 360.0, 0.0, G_PARAM_READWRITE);
    gimp_procedure_add_boolean_argument(procedure, "highlights", "_Highlights",
                                        "Small bright lights spread into bright discs", TRUE, G_PARAM_READWRITE);
    // Kept with the last values, so Re-Show and Repeat find the map again.
    gimp_procedure_add_int_aux_argument(procedure, "depth-map-id", "Depth map's item", "The last run's depth map",
                                        -1, G_MAXINT, -1, G_PARAM_READWRITE);
    return procedure;
}

}  // namespace zevra::gimp3
