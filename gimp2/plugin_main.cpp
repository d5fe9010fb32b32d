// zevra-gimp: the GIMP 2.10 plug-in that hosts the native Zevra modules found
// beside it, one procedure per module, through the project's host library,
// and Refocus (gimp2/refocus.cpp). Depth's strength and the channels Alpha
// keeps are procedure arguments, as in the GIMP 3 plug-in, so scripts set
// them and the dialog shows them; White and Black have none and no dialog.
#include <libgimp/gimp.h>

#include <gegl.h>

#include <string>
#include <vector>

#include "gimp2/filter_dialog.h"
#include "gimp2/refocus.h"
#include "gimp2/run_filter.h"
#include "gimp_shared/filter_controls.h"
#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/plugin_folder.h"
#include "gimp_shared/refusals.h"

namespace zevra::gimp2 {

namespace {

using gimp_shared::Controls;
using gimp_shared::FilterModule;
using gimp_shared::FilterProcedure;

constexpr char kMenuPath[] = "<Image>/Filters/Zevra";

std::vector<GimpParamDef> FilterArguments(Controls controls) {
    std::vector<GimpParamDef> arguments = CommonArguments();
    if (controls == Controls::Strength) {
        arguments.push_back(Argument(GIMP_PDB_INT32, "strength",
                                     "The blur { default (0), a fifth of it (1), half (2), double (3) }"));
    }
    if (controls == Controls::KeptChannels) {
        arguments.push_back(Argument(GIMP_PDB_INT32, "keep-red", "Keep the red channel (0 or 1)"));
        arguments.push_back(Argument(GIMP_PDB_INT32, "keep-green", "Keep the green channel (0 or 1)"));
        arguments.push_back(Argument(GIMP_PDB_INT32, "keep-blue", "Keep the blue channel (0 or 1)"));
    }
    return arguments;
}

void Query() {
    for (const FilterProcedure& procedure : gimp_shared::FilterProcedures()) {
        std::string error;
        const std::optional<FilterModule> module = gimp_shared::FindModule(procedure, error);
        if (!module) {
            g_printerr("zevra-gimp: %s not registered: %s\n", procedure.procedureName, error.c_str());
            continue;
        }
        const std::vector<GimpParamDef> arguments = FilterArguments(procedure.controls);
        // A menu item that opens a dialog ends in an ellipsis.
        const std::string label = module->menuName + (procedure.controls == Controls::None ? "" : "...");
        gimp_install_procedure(procedure.procedureName, procedure.blurb, gimp_shared::ProcedureHelp(procedure).c_str(),
                               "Zevra", "Zevra", "2024", label.c_str(), procedure.imageTypes, GIMP_PLUGIN,
                               static_cast<gint>(arguments.size()), 0, arguments.data(), nullptr);
        gimp_plugin_menu_register(procedure.procedureName, kMenuPath);
        if (&procedure == &gimp_shared::Procedure(gimp_shared::FilterId::Depth)) {
            InstallRefocus(kMenuPath);
        }
    }
}

bool IsKnownRunMode(gint32 value) {
    return value == GIMP_RUN_INTERACTIVE || value == GIMP_RUN_NONINTERACTIVE || value == GIMP_RUN_WITH_LAST_VALS;
}

// The choice of the last run of this procedure in this GIMP session, if any.
// GIMP copies as many bytes as were stored: only a choice of our own size is read.
FilterChoice LastChoice(const FilterProcedure& procedure) {
    FilterChoice choice;
    if (gimp_get_data_size(procedure.procedureName) != sizeof(FilterChoice)) return choice;
    gimp_get_data(procedure.procedureName, &choice);
    return choice;
}

// The choice a script passed, or nothing and why.
std::optional<FilterChoice> ChoiceOfArguments(const FilterProcedure& procedure, gint count, const GimpParam* arguments,
                                              std::string& callingError) {
    const std::vector<GimpParamDef> expected = FilterArguments(procedure.controls);
    if (count != static_cast<gint>(expected.size())) {
        callingError = std::string(procedure.procedureName) + " takes " + ArgumentNames(expected);
        return std::nullopt;
    }
    FilterChoice choice;
    if (procedure.controls == Controls::Strength) {
        choice.strength = arguments[3].data.d_int32;
        if (choice.strength < 0 || static_cast<size_t>(choice.strength) >= gimp_shared::DepthStrengths().size()) {
            callingError = std::string(procedure.procedureName) + ": strength is 0, 1, 2 or 3";
            return std::nullopt;
        }
    }
    if (procedure.controls == Controls::KeptChannels) {
        choice.keepRed = arguments[3].data.d_int32;
        choice.keepGreen = arguments[4].data.d_int32;
        choice.keepBlue = arguments[5].data.d_int32;
        if (!IsFlag(choice.keepRed) || !IsFlag(choice.keepGreen) || !IsFlag(choice.keepBlue)) {
            callingError = std::string(procedure.procedureName) + ": keep-red, keep-green and keep-blue are each 0 or 1";
            return std::nullopt;
        }
    }
    return choice;
}

// The choice of this run, by run mode; nothing when the user cancelled or the
// call was wrong (then with callingError).
std::optional<FilterChoice> ChoiceForRun(const FilterProcedure& procedure, const FilterModule& module,
                                         GimpRunMode runMode, gint32 drawable, gint count, const GimpParam* arguments,
                                         std::string& callingError) {
    FilterChoice choice = LastChoice(procedure);
    switch (runMode) {
        case GIMP_RUN_INTERACTIVE: {
            if (procedure.controls == Controls::None) return choice;
            const PreviewOfChoice previewOf = [&](const GeglRectangle& area, const FilterChoice& shown) {
                return FilterForPreview(module, drawable, area, KeysOf(procedure.controls, shown));
            };
            if (!AskForFilterChoice(module.menuName, procedure, drawable, choice, previewOf)) return std::nullopt;
            return choice;
        }
        case GIMP_RUN_WITH_LAST_VALS: return choice;
        case GIMP_RUN_NONINTERACTIVE: break;
    }
    return ChoiceOfArguments(procedure, count, arguments, callingError);
}

void Run(const gchar* name, gint count, const GimpParam* arguments, gint* returnCount, GimpParam** returnValues) {
    static GimpParam values[2];
    static std::string message;
    *returnValues = values;
    *returnCount = 1;
    values[0].type = GIMP_PDB_STATUS;
    const auto answer = [&](GimpPDBStatusType status, const std::string& text) {
        values[0].data.d_status = status;
        if (text.empty()) return;
        message = text;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(message.c_str());
        *returnCount = 2;
    };
    if (count < 3) return answer(GIMP_PDB_CALLING_ERROR, "");
    if (!IsKnownRunMode(arguments[0].data.d_int32)) {
        return answer(GIMP_PDB_CALLING_ERROR, std::string(name) + ": unknown run mode " +
                                                  std::to_string(arguments[0].data.d_int32) +
                                                  " (0 interactive, 1 non-interactive, 2 with the last values)");
    }
    const auto runMode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
    // The plug-in moves pixels through GEGL buffers and runs no operation:
    // with no operation modules to load, GEGL starts in a fraction of the time.
    g_setenv("GEGL_PATH", (gimp_shared::PluginFolder() + "/no-gegl-operations").c_str(), TRUE);
    gegl_init(nullptr, nullptr);

    const auto finish = [&](const std::string& filterName, const FilterOutcome& outcome) {
        for (const std::string& notice : outcome.notices) gimp_message(notice.c_str());
        if (outcome.status != GIMP_PDB_SUCCESS) return answer(outcome.status, outcome.message);
        if (runMode == GIMP_RUN_INTERACTIVE) {
            if (!outcome.changed) gimp_message(gimp_shared::UnchangedNotice(filterName).c_str());
            gimp_displays_flush();
        }
        answer(GIMP_PDB_SUCCESS, "");
    };
    if (std::string(name) == gimp_shared::kRefocusProcedure) {
        return finish(gimp_shared::kRefocusName, RunRefocus(runMode, count, arguments));
    }

    const FilterProcedure* procedure = gimp_shared::FindFilterProcedure(name);
    if (procedure == nullptr) return answer(GIMP_PDB_CALLING_ERROR, "");
    std::string error;
    const std::optional<FilterModule> module = gimp_shared::FindModule(*procedure, error);
    if (!module) return answer(GIMP_PDB_EXECUTION_ERROR, error);
    const gint32 drawable = DrawableToFilter(*module, arguments[2].data.d_drawable);
    // Refused before the dialog, not after the user chose for nothing.
    if (auto refusal = RefusalFor(*module, procedure->needsRgb, drawable)) {
        return answer(GIMP_PDB_EXECUTION_ERROR, *refusal);
    }
    std::string callingError;
    const std::optional<FilterChoice> choice =
        ChoiceForRun(*procedure, *module, runMode, drawable, count, arguments, callingError);
    if (!choice) {
        return callingError.empty() ? answer(GIMP_PDB_CANCEL, "") : answer(GIMP_PDB_CALLING_ERROR, callingError);
    }
    const FilterOutcome outcome =
        RunFilterOnDrawable(*module, procedure->needsRgb, drawable, KeysOf(procedure->controls, *choice));
    if (outcome.status == GIMP_PDB_SUCCESS) gimp_set_data(procedure->procedureName, &*choice, sizeof(FilterChoice));
    finish(module->menuName, outcome);
}

}  // namespace

}  // namespace zevra::gimp2

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, zevra::gimp2::Query, zevra::gimp2::Run};

MAIN()
