// zevra-gimp3: the GIMP 3 plug-in that hosts the native Zevra modules found
// beside it, one procedure per module, through the project's host library.
// Depth's strength and the channels Alpha keeps are procedure arguments, so
// scripts set them and the dialog shows them; White and Black have none.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <optional>
#include <string>

#include "gimp3/filter_dialog.h"
#include "gimp3/run_filter.h"
#include "gimp_shared/filter_controls.h"
#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/plugin_folder.h"

namespace zevra::gimp3 {

namespace {

constexpr char kMenuPath[] = "<Image>/Filters/Zevra";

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
    const KeysOfConfig keysOf = [&controls](GimpProcedureConfig* c) { return KeysOf(controls.controls, c); };
    if (runMode == GIMP_RUN_INTERACTIVE && controls.controls != Controls::None &&
        !RunFilterDialog(procedure, config, drawables[0], *module, keysOf, controls.hint)) {
        return Answer(procedure, GIMP_PDB_CANCEL, "");
    }
    const FilterOutcome outcome = RunFilterOnDrawable(*module, drawables[0], keysOf(config));
    for (const std::string& notice : outcome.notices) gimp_message(notice.c_str());
    if (outcome.status != GIMP_PDB_SUCCESS) return Answer(procedure, outcome.status, outcome.message);
    if (runMode == GIMP_RUN_INTERACTIVE) {
        if (!outcome.changed) gimp_message((module->menuName + " left the layer as it was.").c_str());
        gimp_displays_flush();
    }
    return Answer(procedure, GIMP_PDB_SUCCESS, "");
}

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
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
