// zevra-gimp3: the GIMP 3 plug-in that hosts the native Zevra modules found
// beside it, one procedure per module, through the project's host library.
// Depth's strength and the channels Alpha keeps are procedure arguments, so
// scripts set them and the dialog shows them; White and Black have none.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <optional>
#include <string>

#include "gimp3/filter_dialog.h"
#include "gimp3/refocus.h"
#include "gimp3/run_filter.h"
#include "gimp_shared/filter_controls.h"
#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/plugin_folder.h"
#include "imaging/refocus/focus_mask.h"

namespace zevra::gimp3 {

namespace {

constexpr char kMenuPath[] = "<Image>/Filters/Zevra";
constexpr char kRefocusProcedure[] = "plug-in-zevra-refocus";
constexpr char kRefocusModule[] = "Depth";

enum class Controls { None, Strength, KeptChannels };

struct ControlsOfFilter {
    const char* moduleId;
    Controls controls;
    const char* help;  // how the controls work, after the filter's effect
    const char* hint;  // under the controls in the dialog, or null
};

const ControlsOfFilter kControls[] = {
    {"Depth", Controls::Strength,
     "Strength: the default blur, a fifth of it, half or double.", nullptr},
    {"White", Controls::None, "", nullptr},
    {"Alpha", Controls::KeptChannels,
     "Keep red, Keep green, Keep blue: on an RGB layer, only the chosen colour channels are kept and the others "
     "set to 0; with none or all three chosen, every channel is kept.",
     "With none or all three chosen, every colour channel is kept."},
    {"Black", Controls::None, "", nullptr},
};

const ControlsOfFilter& ControlsOf(const gimp::FilterProcedure& procedure) {
    for (const ControlsOfFilter& controls : kControls) {
        if (std::string(controls.moduleId) == procedure.moduleId) return controls;
    }
    return kControls[1];
}

void AddStrengthArgument(GimpProcedure* procedure) {
    GimpChoice* choice = gimp_choice_new();
    gint id = 0;
    for (const gimp::DepthStrength& strength : gimp::DepthStrengths()) {
        gimp_choice_add(choice, strength.nick, id++, strength.label, nullptr);
    }
    gimp_procedure_add_choice_argument(procedure, "strength", "_Strength", "How strong the blur is", choice,
                                       "default", G_PARAM_READWRITE);
}

void AddKeptChannelArguments(GimpProcedure* procedure) {
    gimp_procedure_add_boolean_argument(procedure, "keep-red", "Keep r_ed", "Keep the red channel", FALSE,
                                        G_PARAM_READWRITE);
    gimp_procedure_add_boolean_argument(procedure, "keep-green", "Keep _green", "Keep the green channel", FALSE,
                                        G_PARAM_READWRITE);
    gimp_procedure_add_boolean_argument(procedure, "keep-blue", "Keep _blue", "Keep the blue channel", FALSE,
                                        G_PARAM_READWRITE);
}

bool BooleanOf(GimpProcedureConfig* config, const char* name) {
    gboolean value = FALSE;
    g_object_get(config, name, &value, nullptr);
    return value != FALSE;
}

gimp::KeyChoice KeysOf(Controls controls, GimpProcedureConfig* config) {
    switch (controls) {
        case Controls::Strength: {
            gchar* nick = nullptr;
            g_object_get(config, "strength", &nick, nullptr);
            const std::optional<gimp::KeyChoice> keys = gimp::KeysForStrength(nick != nullptr ? nick : "");
            g_free(nick);
            return keys.value_or(gimp::KeyChoice{});
        }
        case Controls::KeptChannels:
            return gimp::KeysForKeptChannels(BooleanOf(config, "keep-red"), BooleanOf(config, "keep-green"),
                                             BooleanOf(config, "keep-blue"));
        case Controls::None: break;
    }
    return gimp::KeyChoice{};
}

GimpValueArray* Answer(GimpProcedure* procedure, GimpPDBStatusType status, const std::string& message) {
    GError* error = message.empty() ? nullptr : g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, message.c_str());
    return gimp_procedure_new_return_values(procedure, status, error);
}

// Messages, the display and the answer after a run.
GimpValueArray* Finish(GimpProcedure* procedure, GimpRunMode runMode, const gimp::FilterModule& module,
                       const FilterOutcome& outcome) {
    for (const std::string& notice : outcome.notices) gimp_message(notice.c_str());
    if (outcome.status != GIMP_PDB_SUCCESS) return Answer(procedure, outcome.status, outcome.message);
    if (runMode == GIMP_RUN_INTERACTIVE) {
        if (!outcome.changed) gimp_message((module.menuName + " left the layer as it was.").c_str());
        gimp_displays_flush();
    }
    return Answer(procedure, GIMP_PDB_SUCCESS, "");
}

GimpValueArray* RunProcedure(GimpProcedure* procedure, GimpRunMode runMode, GimpImage*, GimpDrawable** drawables,
                             GimpProcedureConfig* config, gpointer) {
    const gimp::FilterProcedure* filter = gimp::FindFilterProcedure(gimp_procedure_get_name(procedure));
    if (filter == nullptr) return Answer(procedure, GIMP_PDB_CALLING_ERROR, "");
    std::string error;
    const std::optional<gimp::FilterModule> module = gimp::FindModule(*filter, error);
    if (!module) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    // Refused before the dialog, not after the user chose for nothing.
    if (auto refusal = RefusalFor(*module, drawables)) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, *refusal);

    const ControlsOfFilter& controls = ControlsOf(*filter);
    GimpDrawable* drawable = drawables[0];
    const PreviewOfConfig previewOf = [&](GimpProcedureConfig* shown, const GeglRectangle& area) {
        return FilterForPreview(*module, drawable, area, KeysOf(controls.controls, shown));
    };
    if (runMode == GIMP_RUN_INTERACTIVE && controls.controls != Controls::None &&
        !RunFilterDialog(procedure, config, drawable, module->menuName, previewOf, controls.hint)) {
        return Answer(procedure, GIMP_PDB_CANCEL, "");
    }
    return Finish(procedure, runMode, *module,
                  RunFilterOnDrawable(*module, drawable, KeysOf(controls.controls, config)));
}

// ---- Refocus --------------------------------------------------------------

double DoubleOf(GimpProcedureConfig* config, const char* name) {
    gdouble value = 0.0;
    g_object_get(config, name, &value, nullptr);
    return value;
}

int IntOf(GimpProcedureConfig* config, const char* name) {
    gint value = 0;
    g_object_get(config, name, &value, nullptr);
    return value;
}

// The settings as the config holds them; the depth map's reference is the
// config's, which outlives the run.
RefocusSettings RefocusOf(GimpProcedureConfig* config) {
    RefocusSettings settings;
    GimpDrawable* map = nullptr;
    gchar* focus = nullptr;
    g_object_get(config, "depth-map", &map, "focus", &focus, nullptr);
    settings.depthMap = map;
    if (map != nullptr) g_object_unref(map);
    settings.focusAtPoint = focus != nullptr && std::string(focus) == "point";
    g_free(focus);
    settings.farIsBright = BooleanOf(config, "far-is-bright");
    settings.focusDepth = DoubleOf(config, "focus-depth");
    settings.focusX = IntOf(config, "focus-x");
    settings.focusY = IntOf(config, "focus-y");
    settings.inFocus = DoubleOf(config, "in-focus");
    settings.fullBlurAt = DoubleOf(config, "full-blur-at");
    return settings;
}

// Where the preview starts: around the focus point, when there is one.
std::optional<PreviewPoint> FocusPointOf(GimpDrawable* layer, GimpProcedureConfig* config) {
    const RefocusSettings settings = RefocusOf(config);
    if (!settings.focusAtPoint) return std::nullopt;
    gint offsetX = 0, offsetY = 0;
    gimp_drawable_get_offsets(layer, &offsetX, &offsetY);
    return PreviewPoint{settings.focusX - offsetX, settings.focusY - offsetY};
}

std::optional<gimp::FilterModule> RefocusModule(std::string& error) {
    for (const gimp::FilterProcedure& filter : gimp::FilterProcedures()) {
        if (std::string(filter.moduleId) != kRefocusModule) continue;
        std::optional<gimp::FilterModule> module = gimp::FindModule(filter, error);
        if (module) module->menuName = "Refocus";  // as the messages name it
        return module;
    }
    error = "no Depth module";
    return std::nullopt;
}

GimpValueArray* RunRefocus(GimpProcedure* procedure, GimpRunMode runMode, GimpImage*, GimpDrawable** drawables,
                           GimpProcedureConfig* config, gpointer) {
    std::string error;
    const std::optional<gimp::FilterModule> module = RefocusModule(error);
    if (!module) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    if (auto refusal = RefusalFor(*module, drawables, true)) {
        return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, *refusal);
    }
    GimpDrawable* layer = drawables[0];
    const int depth = DeliveredDepth(layer);
    // The preview's mask is made again only when a setting it depends on
    // changes, not when the preview scrolls or the strength changes.
    std::optional<RefocusSettings> maskSettings;
    std::optional<imaging::RasterImage> previewMask;
    const PreviewOfConfig previewOf = [&](GimpProcedureConfig* shown, const GeglRectangle& area) {
        const RefocusSettings settings = RefocusOf(shown);
        if (settings != maskSettings) {
            std::string problem;
            previewMask = RefocusMask(layer, settings, depth, problem);
            maskSettings = settings;
        }
        if (!previewMask) return UnfilteredPreview(layer, area);
        return FilterForPreview(*module, layer, area, KeysOf(Controls::Strength, shown), &*previewMask);
    };
    if (runMode == GIMP_RUN_INTERACTIVE &&
        !RunFilterDialog(procedure, config, layer, "Refocus", previewOf, nullptr, FocusPointOf(layer, config))) {
        return Answer(procedure, GIMP_PDB_CANCEL, "");
    }
    const std::optional<imaging::RasterImage> mask = RefocusMask(layer, RefocusOf(config), depth, error);
    if (!mask) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    return Finish(procedure, runMode, *module,
                  RunFilterOnDrawable(*module, layer, KeysOf(Controls::Strength, config), &*mask));
}

GimpProcedure* CreateRefocusProcedure(GimpPlugIn* plugIn) {
    GimpProcedure* procedure =
        gimp_image_procedure_new(plugIn, kRefocusProcedure, GIMP_PDB_PROC_TYPE_PLUGIN, RunRefocus, nullptr, nullptr);
    gimp_procedure_set_image_types(procedure, "RGB*");
    gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
    gimp_procedure_set_menu_label(procedure, "Refocus...");
    gimp_procedure_add_menu_path(procedure, kMenuPath);
    gimp_procedure_set_documentation(
        procedure, "Refocus a photograph from its depth map, with Depth's lens blur",
        "Blurs an RGB layer with Depth as a lens focused at one depth would, its mask made from a depth map of "
        "the image (a layer or a channel, bright is near; Far is bright for maps stored the other way). Depth "
        "within half of In focus from the focus stays sharp; beyond it the blur grows with the difference of "
        "depth and is full at Full blur at. The focus is a depth (0 farthest, 1 nearest) or a point of the "
        "image, whose depth is the median of the 9 x 9 pixels around it. Strength as for Depth.",
        kRefocusProcedure);
    gimp_procedure_set_attribution(procedure, "Zevra", "Zevra", "2024");
    const imaging::FocusBand defaults;
    gimp_procedure_add_drawable_argument(procedure, "depth-map", "Depth _map",
                                         "A layer or channel of the image: bright is near", TRUE, G_PARAM_READWRITE);
    gimp_procedure_add_boolean_argument(procedure, "far-is-bright", "Far is _bright",
                                        "The map is bright where the scene is far", FALSE, G_PARAM_READWRITE);
    GimpChoice* focus = gimp_choice_new();
    gimp_choice_add(focus, "depth", 0, "At a _depth", nullptr);
    gimp_choice_add(focus, "point", 1, "At a _point", nullptr);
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
    return procedure;
}

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
    if (std::string(name) == kRefocusProcedure) return CreateRefocusProcedure(plugIn);
    const gimp::FilterProcedure* filter = gimp::FindFilterProcedure(name);
    if (filter == nullptr) return nullptr;
    std::string error;
    const std::optional<gimp::FilterModule> module = gimp::FindModule(*filter, error);
    if (!module) {
        g_printerr("zevra-gimp3: %s not registered: %s\n", name, error.c_str());
        return nullptr;
    }
    const ControlsOfFilter& controls = ControlsOf(*filter);
    GimpProcedure* procedure =
        gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, RunProcedure, nullptr, nullptr);
    gimp_procedure_set_image_types(procedure, filter->imageTypes);
    gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
    // A menu item that opens a dialog ends in an ellipsis.
    const std::string label = module->menuName + (controls.controls == Controls::None ? "" : "...");
    gimp_procedure_set_menu_label(procedure, label.c_str());
    gimp_procedure_add_menu_path(procedure, kMenuPath);
    const std::string help = std::string(filter->effect) + (*controls.help != '\0' ? " " : "") + controls.help;
    gimp_procedure_set_documentation(procedure, filter->blurb, help.c_str(), name);
    gimp_procedure_set_attribution(procedure, "Zevra", "Zevra", "2024");
    if (controls.controls == Controls::Strength) AddStrengthArgument(procedure);
    if (controls.controls == Controls::KeptChannels) AddKeptChannelArguments(procedure);
    return procedure;
}

// Only the procedures whose module is in the folder.
GList* QueryProcedures(GimpPlugIn*) {
    GList* names = nullptr;
    for (const gimp::FilterProcedure& filter : gimp::FilterProcedures()) {
        std::string error;
        if (!gimp::FindModule(filter, error)) {
            g_printerr("zevra-gimp3: %s not registered: %s\n", filter.procedureName, error.c_str());
            continue;
        }
        names = g_list_append(names, g_strdup(filter.procedureName));
        // Refocus runs the Depth module.
        if (std::string(filter.moduleId) == kRefocusModule) names = g_list_append(names, g_strdup(kRefocusProcedure));
    }
    return names;
}

// The texts are not translated: no message catalogue to look for.
gboolean SetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

}  // namespace

}  // namespace zevra::gimp3

G_BEGIN_DECLS
#define ZEVRA_TYPE_PLUG_IN (zevra_plug_in_get_type())
G_DECLARE_FINAL_TYPE(ZevraPlugIn, zevra_plug_in, ZEVRA, PLUG_IN, GimpPlugIn)
G_END_DECLS

struct _ZevraPlugIn {
    GimpPlugIn parent_instance;
};

G_DEFINE_TYPE(ZevraPlugIn, zevra_plug_in, GIMP_TYPE_PLUG_IN)

static void zevra_plug_in_class_init(ZevraPlugInClass* klass) {
    GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
    plugInClass->query_procedures = zevra::gimp3::QueryProcedures;
    plugInClass->create_procedure = zevra::gimp3::CreateProcedure;
    plugInClass->set_i18n = zevra::gimp3::SetI18n;
}

static void zevra_plug_in_init(ZevraPlugIn*) {}

GIMP_MAIN(ZEVRA_TYPE_PLUG_IN)
