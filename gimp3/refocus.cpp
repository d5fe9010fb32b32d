#include "gimp3/refocus.h"

#include <optional>
#include <string>
#include <vector>

#include "gimp3/filter_dialog.h"
#include "gimp3/procedure_support.h"
#include "gimp3/run_filter.h"
#include "gimp_shared/filter_procedures.h"
#include "imaging/refocus/focus_mask.h"

namespace zevra::gimp3 {

namespace {

using gimp_shared::RefocusChoice;

// The map as the gray the user sees, whatever the image's precision or the
// map's kind (a channel, which GIMP stores linear, or a layer): non-linear
// luma at 16 bits, as a gray file holds it and `zevra` reads it.
imaging::RasterImage ReadMap(GimpDrawable* map) {
    const int width = gimp_drawable_get_width(map), height = gimp_drawable_get_height(map);
    imaging::RasterImage image = imaging::BlankImage(width, height, 1, false, 16);
    const GeglRectangle area{0, 0, width, height};
    GeglBuffer* buffer = gimp_drawable_get_buffer(map);
    gegl_buffer_get(buffer, &area, 1.0, babl_format_with_space("Y' u16", gimp_drawable_get_format(map)),
                    image.samples.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return image;
}

gimp_shared::LayerPlace PlaceOf(GimpDrawable* layer) {
    gimp_shared::LayerPlace place;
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
    RefocusChoice choice;
    gchar* focus = nullptr;
    g_object_get(config, "focus", &focus, nullptr);
    choice.focusAtPoint = focus != nullptr && std::string(focus) == "point";
    g_free(focus);
    choice.farIsBright = BooleanOf(config, "far-is-bright");
    choice.focusDepth = DoubleOf(config, "focus-depth");
    choice.focusX = IntOf(config, "focus-x");
    choice.focusY = IntOf(config, "focus-y");
    choice.inFocus = DoubleOf(config, "in-focus");
    choice.fullBlurAt = DoubleOf(config, "full-blur-at");
    return choice;
}

// What the mask depends on: the map and the choice, not the strength.
struct MaskInputs {
    GimpDrawable* map = nullptr;
    RefocusChoice choice;
    bool operator==(const MaskInputs&) const = default;
};

std::optional<imaging::RasterImage> MaskFor(const PreparedLayer& layer, const MaskInputs& inputs,
                                            std::string& problem) {
    if (inputs.map == nullptr) {
        problem = gimp_shared::kNeedsDepthMap;
        return std::nullopt;
    }
    return gimp_shared::RefocusMask(ReadMap(inputs.map), inputs.choice, PlaceOf(layer.drawable),
                                    layer.formats.depth, problem);
}

// Every layer and channel of the image but the photograph itself.
std::vector<GimpDrawable*> MapCandidates(GimpImage* image, GimpDrawable* photograph) {
    std::vector<GimpDrawable*> candidates;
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
    if (gimp_item_is_channel(GIMP_ITEM(drawable)) || gimp_drawable_is_gray(drawable)) return true;
    gint width = 0, height = 0, bytesPerPixel = 0;
    GBytes* thumbnail = gimp_drawable_get_thumbnail_data(drawable, 64, 64, &width, &height, &bytesPerPixel);
    if (thumbnail == nullptr) return false;
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(thumbnail, &size));
    const bool gray = gimp_shared::AllGray(std::span<const uint8_t>(data, size), bytesPerPixel);
    g_bytes_unref(thumbnail);
    return gray;
}

// The map of the last run in this session (the config keeps its item's id,
// which a drawable argument's saved value does not), or a likely one.
void PreselectMap(GimpProcedureConfig* config, GimpImage* image, GimpDrawable* photograph) {
    if (MapOf(config) != nullptr) return;
    const std::vector<GimpDrawable*> candidates = MapCandidates(image, photograph);
    const int lastId = IntOf(config, "depth-map-id");
    for (GimpDrawable* candidate : candidates) {
        if (gimp_item_get_id(GIMP_ITEM(candidate)) == lastId) {
            g_object_set(config, "depth-map", candidate, nullptr);
            return;
        }
    }
    std::vector<gimp_shared::MapCandidate> described;
    for (GimpDrawable* candidate : candidates) {
        described.push_back({gimp_item_get_name(GIMP_ITEM(candidate)), LooksGray(candidate)});
    }
    if (auto likely = gimp_shared::LikelyDepthMap(described)) {
        g_object_set(config, "depth-map", candidates[*likely], nullptr);
    }
}

std::optional<gimp_shared::FilterModule> RefocusModule(std::string& error) {
    std::optional<gimp_shared::FilterModule> module =
        gimp_shared::FindModule(gimp_shared::Procedure(gimp_shared::FilterId::Depth), error);
    if (module) module->menuName = gimp_shared::kRefocusName;  // as the messages name it
    return module;
}

// Where the preview starts: around the focus point, or the layer's centre.
PreviewPoint LookAt(const PreparedLayer& layer, const RefocusChoice& choice) {
    const gimp_shared::LayerPlace place = PlaceOf(layer.drawable);
    if (!choice.focusAtPoint) return PreviewPoint{place.width / 2, place.height / 2};
    return PreviewPoint{choice.focusX - place.offsetX, choice.focusY - place.offsetY};
}

GimpValueArray* RunRefocus(GimpProcedure* procedure, GimpRunMode runMode, GimpImage* image, GimpDrawable** drawables,
                           GimpProcedureConfig* config, gpointer) {
    std::string error;
    const std::optional<gimp_shared::FilterModule> module = RefocusModule(error);
    if (!module) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    if (auto refusal = RefusalFor(*module, true, drawables, true)) {
        return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, *refusal);
    }
    const PreparedLayer layer = PrepareLayer(*module, drawables[0]);
    if (runMode != GIMP_RUN_NONINTERACTIVE) PreselectMap(config, image, layer.drawable);
    // The preview's mask is made again only when a setting it depends on
    // changes, not when the preview scrolls or the strength changes.
    std::optional<MaskInputs> maskInputs;
    std::optional<imaging::RasterImage> previewMask;
    const PreviewOfConfig previewOf = [&](GimpProcedureConfig* shown, const GeglRectangle& area) {
        const MaskInputs inputs{MapOf(shown), ChoiceOf(shown)};
        if (inputs != maskInputs) {
            std::string problem;
            previewMask = MaskFor(layer, inputs, problem);
            maskInputs = inputs;
        }
        if (!previewMask) return UnfilteredPreview(layer, area);
        return FilterForPreview(*module, layer, area, KeysOf(gimp_shared::Controls::Strength, shown), &*previewMask);
    };
    if (runMode == GIMP_RUN_INTERACTIVE &&
        !RunFilterDialog(procedure, config, layer.drawable, gimp_shared::kRefocusName, previewOf, nullptr,
                         LookAt(layer, ChoiceOf(config)))) {
        return Answer(procedure, GIMP_PDB_CANCEL, "");
    }
    const MaskInputs inputs{MapOf(config), ChoiceOf(config)};
    if (inputs.map != nullptr) g_object_set(config, "depth-map-id", gimp_item_get_id(GIMP_ITEM(inputs.map)), nullptr);
    const std::optional<imaging::RasterImage> mask = MaskFor(layer, inputs, error);
    if (!mask) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    return Finish(procedure, runMode, *module,
                  RunFilterOnLayer(*module, layer, KeysOf(gimp_shared::Controls::Strength, config), &*mask));
}

}  // namespace

GimpProcedure* CreateRefocusProcedure(GimpPlugIn* plugIn) {
    GimpProcedure* procedure =
        gimp_image_procedure_new(plugIn, kRefocusProcedure, GIMP_PDB_PROC_TYPE_PLUGIN, RunRefocus, nullptr, nullptr);
    gimp_procedure_set_image_types(procedure, "RGB*");
    gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
    gimp_procedure_set_menu_label(procedure, "Refocus...");
    gimp_procedure_add_menu_path(procedure, kMenuPath);
    gimp_procedure_set_documentation(procedure, gimp_shared::kRefocusBlurb, gimp_shared::kRefocusHelp,
                                     kRefocusProcedure);
    gimp_procedure_set_attribution(procedure, "Zevra", "Zevra", "2024");
    const imaging::FocusBand defaults;
    gimp_procedure_add_drawable_argument(procedure, "depth-map", "Depth _map",
                                         "A layer or channel of the image: bright is near", TRUE, G_PARAM_READWRITE);
    gimp_procedure_add_boolean_argument(procedure, "far-is-bright", "Far is _bright",
                                        "The map is bright where the scene is far", FALSE, G_PARAM_READWRITE);
    GimpChoice* focus = gimp_choice_new();
    gimp_choice_add(focus, "depth", 0, "At a _depth", nullptr);
    gimp_choice_add(focus, "point", 1, "At a _point (click the preview)", nullptr);
    gimp_procedure_add_choice_argument(procedure, "focus", "Focus", "Focus at a depth or at a point of the image",
                                       focus, "depth", G_PARAM_READWRITE);
    gimp_procedure_add_double_argument(procedure, "focus-depth", "Focus d_epth",
                                       "The depth in focus: 0 farthest, 1 nearest", 0.0, 1.0, defaults.focus,
                                       G_PARAM_READWRITE);
    gimp_procedure_add_int_argument(procedure, "focus-x", "Focus _x", "The point in focus, in image coordinates",
                                    -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE, 0, G_PARAM_READWRITE);
    gimp_procedure_add_int_argument(procedure, "focus-y", "Focus _y", "The point in focus, in image coordinates",
                                    -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE, 0, G_PARAM_READWRITE);
    gimp_procedure_add_double_argument(procedure, "in-focus", "_In focus",
                                       "The width of the band of depth kept sharp", 0.0, 1.0, defaults.inFocus,
                                       G_PARAM_READWRITE);
    gimp_procedure_add_double_argument(procedure, "full-blur-at", "_Full blur at",
                                       "How far beyond the band the blur is full", 0.0, 1.0, defaults.fullBlurAt,
                                       G_PARAM_READWRITE);
    AddStrengthArgument(procedure);
    // Kept with the last values, so Re-Show and Repeat find the map again.
    gimp_procedure_add_int_aux_argument(procedure, "depth-map-id", "Depth map's item", "The last run's depth map",
                                        -1, G_MAXINT, -1, G_PARAM_READWRITE);
    return procedure;
}

}  // namespace zevra::gimp3
