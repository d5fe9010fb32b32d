// zevra-gimp3: the GIMP 3 plug-in that hosts the native Zevra modules found
// beside it, one procedure per module, through the project's host library,
// and Refocus (gimp3/refocus.cpp). Depth's strength and the channels Alpha
// keeps are procedure arguments, so scripts set them and the dialog shows
// them; White and Black have none.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <optional>
#include <string>

#include "gimp3/filter_dialog.h"
#include "gimp3/procedure_support.h"
#include "gimp3/refocus.h"
#include "gimp3/run_filter.h"
#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/plugin_folder.h"

namespace zevra::gimp3 {

namespace {

using gimp_shared::Controls;

GimpValueArray* RunProcedure(GimpProcedure* procedure, GimpRunMode runMode, GimpImage*, GimpDrawable** selected,
                             GimpProcedureConfig* config, gpointer) {
    const gimp_shared::FilterProcedure* filter = gimp_shared::FindFilterProcedure(gimp_procedure_get_name(procedure));
    if (filter == nullptr) return Answer(procedure, GIMP_PDB_CALLING_ERROR, "");
    std::string error;
    const std::optional<gimp_shared::FilterModule> module = gimp_shared::FindModule(*filter, error);
    if (!module) return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, error);
    GimpDrawable* owner[2] = {nullptr, nullptr};
    GimpDrawable** drawables = DrawablesToFilter(*module, selected, owner);
    // Refused before the dialog, not after the user chose for nothing.
    if (auto refusal = RefusalFor(*module, filter->needsRgb, drawables)) {
        return Answer(procedure, GIMP_PDB_EXECUTION_ERROR, *refusal);
    }

    const PreparedLayer layer = PrepareLayer(*module, drawables[0]);
    const PreviewOfConfig previewOf = [&](GimpProcedureConfig* shown, const GeglRectangle& area) {
        return FilterForPreview(*module, layer, area, KeysOf(filter->controls, shown));
    };
    if (runMode == GIMP_RUN_INTERACTIVE && filter->controls != Controls::None &&
        !RunFilterDialog(procedure, config, layer.drawable, module->menuName, previewOf, filter->hint)) {
        return Answer(procedure, GIMP_PDB_CANCEL, "");
    }
    return Finish(procedure, runMode, module->menuName, RunFilterOnLayer(*module, layer, KeysOf(filter->controls, config)));
}

GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name) {
    if (std::string(name) == kRefocusProcedure) return CreateRefocusProcedure(plugIn);
    const gimp_shared::FilterProcedure* filter = gimp_shared::FindFilterProcedure(name);
    if (filter == nullptr) return nullptr;
    std::string error;
    const std::optional<gimp_shared::FilterModule> module = gimp_shared::FindModule(*filter, error);
    if (!module) {
        g_printerr("zevra-gimp3: %s not registered: %s\n", name, error.c_str());
        return nullptr;
    }
    GimpProcedure* procedure =
        gimp_image_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, RunProcedure, nullptr, nullptr);
    gimp_procedure_set_image_types(procedure, filter->imageTypes);
    gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
    // A menu item that opens a dialog ends in an ellipsis.
    const std::string label = module->menuName + (filter->controls == Controls::None ? "" : "...");
    gimp_procedure_set_menu_label(procedure, label.c_str());
    gimp_procedure_add_menu_path(procedure, kMenuPath);
    gimp_procedure_set_documentation(procedure, filter->blurb, gimp_shared::ProcedureHelp(*filter).c_str(), name);
    gimp_procedure_set_attribution(procedure, "Zevra", "Zevra", "2024");
    if (filter->controls == Controls::Strength) AddStrengthArgument(procedure);
    if (filter->controls == Controls::KeptChannels) AddKeptChannelArguments(procedure);
    return procedure;
}

// Only the procedures whose module is in the folder.
GList* QueryProcedures(GimpPlugIn*) {
    GList* names = nullptr;
    for (const gimp_shared::FilterProcedure& filter : gimp_shared::FilterProcedures()) {
        std::string error;
        if (!gimp_shared::FindModule(filter, error)) {
            g_printerr("zevra-gimp3: %s not registered: %s\n", filter.procedureName, error.c_str());
            continue;
        }
        names = g_list_append(names, g_strdup(filter.procedureName));
        // Refocus runs the Depth module.
        if (&filter == &gimp_shared::Procedure(gimp_shared::FilterId::Depth)) names = g_list_append(names, g_strdup(kRefocusProcedure));
    }
    return names;
}

// The texts are not translated: no message catalogue to look for.
gboolean SetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

}  // namespace

}  // namespace zevra::gimp3

// The GObject class through which libgimp reaches the functions above. It holds no state of its
// own.
G_BEGIN_DECLS
#define ZEVRA_TYPE_PLUG_IN (zevra_plug_in_get_type())
G_DECLARE_FINAL_TYPE(ZevraPlugIn, zevra_plug_in, ZEVRA, PLUG_IN, GimpPlugIn)
G_END_DECLS

struct _ZevraPlugIn {
    // Must stay the first member: GObject casts between the instance and its parent by address.
    GimpPlugIn parent_instance;
};

// Defines zevra_plug_in_get_type and expects the class_init and init functions below under exactly
// these names.
G_DEFINE_TYPE(ZevraPlugIn, zevra_plug_in, GIMP_TYPE_PLUG_IN)

static void zevra_plug_in_class_init(ZevraPlugInClass* klass) {
    // The three overrides are the whole link to GIMP: which names exist, how one is built, and
    // that no translations are loaded.
    GimpPlugInClass* plugInClass = GIMP_PLUG_IN_CLASS(klass);
    plugInClass->query_procedures = zevra::gimp3::QueryProcedures;
    plugInClass->create_procedure = zevra::gimp3::CreateProcedure;
    plugInClass->set_i18n = zevra::gimp3::SetI18n;
}

// Empty because there is nothing to set up, but G_DEFINE_TYPE refers to it, so it has to exist.
static void zevra_plug_in_init(ZevraPlugIn*) {}

// Expands to the program's main function, which hands the type to libgimp.
GIMP_MAIN(ZEVRA_TYPE_PLUG_IN)
