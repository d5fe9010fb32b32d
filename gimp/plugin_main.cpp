// zevra-gimp: the GIMP 2.10 plug-in that hosts the native Zevra modules found
// beside it, one procedure per module, through the project's host library.
#include <libgimp/gimp.h>

#include <gegl.h>

#include <string>

#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/plugin_folder.h"
#include "keys_dialog.h"
#include "run_filter.h"

namespace zevra::gimp {

namespace {

constexpr char kMenuPath[] = "<Image>/Filters/Zevra";
// The size of the table in Query and the exact count a non-interactive call must pass; KeysForRun
// reads up to index 5.
constexpr gint kArgumentCount = 6;

// GIMP's argument table takes non-const strings it never writes.
GimpParamDef Argument(GimpPDBArgType type, const char* name, const char* description) {
    return GimpParamDef{type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// What the modifier keys do, by module: after the filter's effect in the
// procedure's help, and in the dialog.
struct KeysText {
    const char* moduleId;
    const char* help;
    const char* hint;
};

const KeysText kKeysTexts[] = {
    {"Depth", "The keys choose the strength: Space a fifth of the default blur, Ctrl half, Shift double.",
     "Space: a fifth of the default blur; Ctrl: half; Shift: double\n(Space wins over Ctrl, Ctrl over Shift)"},
    {"White", "The keys have no effect.", "The keys have no effect on this filter."},
    {"Alpha",
     "With keys held it also keeps only some colour channels of an RGB layer and sets the others to 0: Shift "
     "keeps red, Ctrl green, Space blue.",
     "Shift keeps red, Ctrl green, Space blue;\nthe other colour channels become 0."},
    {"Black", "The keys have no effect.", "The keys have no effect on this filter."},
};

// Compares the characters of the ids, not their pointers. An id without an entry gets the second
// one, which says that the keys have no effect.
const KeysText& KeysTextOf(const FilterProcedure& procedure) {
    for (const KeysText& text : kKeysTexts) {
        if (std::string(text.moduleId) == procedure.moduleId) return text;
    }
    return kKeysTexts[1];
}

void Query() {
    const GimpParamDef arguments[kArgumentCount] = {
        Argument(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                                             "RUN-WITH-LAST-VALS (2) }"),
        Argument(GIMP_PDB_IMAGE, "image", "Input image"),
        Argument(GIMP_PDB_DRAWABLE, "drawable", "Input layer"),
        Argument(GIMP_PDB_INT32, "shift", "Shift held while the filter runs (0 or 1)"),
        Argument(GIMP_PDB_INT32, "ctrl", "Ctrl held while the filter runs (0 or 1)"),
        Argument(GIMP_PDB_INT32, "space", "Space held while the filter runs (0 or 1)"),
    };
    // A module that cannot be found costs its own procedure but not the others: the reason goes to
    // stderr and the loop goes on. The menu label comes from the module itself, so there is
    // nothing to register without it.
    for (const FilterProcedure& procedure : FilterProcedures()) {
        std::string error;
        const std::optional<FilterModule> module = FindModule(procedure, error);
        if (!module) {
            g_printerr("zevra-gimp: %s not registered: %s\n", procedure.procedureName, error.c_str());
            continue;
        }
        const std::string help = std::string(procedure.effect) + " " + KeysTextOf(procedure).help;
        gimp_install_procedure(procedure.procedureName, procedure.blurb, help.c_str(), "Zevra", "Zevra", "2024",
                               module->menuName.c_str(), procedure.imageTypes, GIMP_PLUGIN, kArgumentCount, 0,
                               arguments, nullptr);
        gimp_plugin_menu_register(procedure.procedureName, kMenuPath);
    }
}

bool IsKeyFlag(gint32 value) { return value == 0 || value == 1; }

// Checked on the raw integer before it is cast to the enum, so that the switch in KeysForRun meets
// just the three modes it handles.
bool IsKnownRunMode(gint32 value) {
    return value == GIMP_RUN_INTERACTIVE || value == GIMP_RUN_NONINTERACTIVE || value == GIMP_RUN_WITH_LAST_VALS;
}

// The keys of the last run of this procedure in this GIMP session, if any.
// GIMP copies as many bytes as were stored: only a choice of our own size is read.
StoredKeys LastKeys(const FilterProcedure& procedure) {
    StoredKeys keys;
    // On a first run nothing is stored and the size is 0, so the default-constructed keys are
    // returned.
    if (gimp_get_data_size(procedure.procedureName) != sizeof(StoredKeys)) return keys;
    gimp_get_data(procedure.procedureName, &keys);
    // Brings each flag to 0 or 1: a stored 5 comes back as 1.
    return StoredKeys{keys.shift != 0, keys.ctrl != 0, keys.space != 0};
}

// The keys of this run, by run mode; nothing when the user cancelled.
std::optional<StoredKeys> KeysForRun(const FilterProcedure& procedure, const FilterModule& module,
                                    GimpRunMode runMode, gint argumentCount, const GimpParam* arguments,
                                    std::string& callingError) {
    // Presets the dialog in an interactive run and is the whole answer in a run with the last
    // values; a non-interactive run replaces it with its arguments.
    StoredKeys keys = LastKeys(procedure);
    switch (runMode) {
        case GIMP_RUN_INTERACTIVE:
            if (!AskForKeys(module.menuName, procedure.procedureName, KeysTextOf(procedure).hint, keys)) {
                // Leaves callingError empty, which is how Run tells a cancelled dialog from a bad
                // call.
                return std::nullopt;
            }
            return keys;
        case GIMP_RUN_WITH_LAST_VALS: return keys;
        case GIMP_RUN_NONINTERACTIVE: break;
    }
    // Reached by non-interactive runs alone. The other modes take their keys from the dialog or
    // the stored choice, so for them the three leading arguments are enough.
    if (argumentCount != kArgumentCount) {
        callingError = std::string(procedure.procedureName) + " takes run-mode, image, drawable, shift, ctrl and space";
        return std::nullopt;
    }
    keys = StoredKeys{arguments[3].data.d_int32, arguments[4].data.d_int32, arguments[5].data.d_int32};
    // Other values are refused rather than read as held: a shift of 2 is a calling error.
    if (!IsKeyFlag(keys.shift) || !IsKeyFlag(keys.ctrl) || !IsKeyFlag(keys.space)) {
        callingError = std::string(procedure.procedureName) + ": shift, ctrl and space are each 0 or 1";
        return std::nullopt;
    }
    return keys;
}

void Run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* returnCount,
         GimpParam** returnValues) {
    // Static because GIMP's library reads the returned values after Run has returned.
    static GimpParam values[2];
    static std::string message;
    *returnValues = values;
    *returnCount = 1;
    values[0].type = GIMP_PDB_STATUS;
    // Sets the status, and adds the text as a second return value if there is one. The text is
    // copied into the static message first, because d_string only points at its characters. With
    // an empty text the count stays 1 and the caller gets the bare status.
    const auto answer = [&](GimpPDBStatusType status, const std::string& text) {
        values[0].data.d_status = status;
        if (text.empty()) return;
        message = text;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(message.c_str());
        *returnCount = 2;
    };

    const FilterProcedure* procedure = FindFilterProcedure(name);
    // Index 2, the drawable, is read in every mode, so fewer than three arguments cannot be
    // served.
    if (procedure == nullptr || argumentCount < 3) return answer(GIMP_PDB_CALLING_ERROR, "");
    std::string error;
    // Looked up again because GIMP queries a plug-in in a separate process: what Query found is
    // not in memory here, and the module may have gone since.
    const std::optional<FilterModule> module = FindModule(*procedure, error);
    if (!module) return answer(GIMP_PDB_EXECUTION_ERROR, error);

    if (!IsKnownRunMode(arguments[0].data.d_int32)) {
        return answer(GIMP_PDB_CALLING_ERROR, std::string(name) + ": unknown run mode " +
                                                  std::to_string(arguments[0].data.d_int32) +
                                                  " (0 interactive, 1 non-interactive, 2 with the last keys)");
    }
    const auto runMode = static_cast<GimpRunMode>(arguments[0].data.d_int32);
    const gint32 drawable = arguments[2].data.d_drawable;
    if (runMode == GIMP_RUN_INTERACTIVE) {
        // Refused before the dialog, not after the user chose keys for nothing.
        if (auto refusal = RefusalFor(*module, drawable)) return answer(GIMP_PDB_EXECUTION_ERROR, *refusal);
    }
    std::string callingError;
    const std::optional<StoredKeys> keys = KeysForRun(*procedure, *module, runMode, argumentCount, arguments,
                                                     callingError);
    if (!keys) {
        // No keys and no error text means the user cancelled; with a text, the arguments were
        // wrong.
        return callingError.empty() ? answer(GIMP_PDB_CANCEL, "") : answer(GIMP_PDB_CALLING_ERROR, callingError);
    }

    // The plug-in moves pixels through GEGL buffers and runs no operation:
    // with no operation modules to load, GEGL starts in a fraction of the time.
    g_setenv("GEGL_PATH", (PluginFolder() + "/no-gegl-operations").c_str(), TRUE);
    // GEGL reads GEGL_PATH while it initialises, so the variable must be set before this call, and
    // this call must come before any buffer is touched.
    gegl_init(nullptr, nullptr);
    const FilterOutcome outcome = RunFilterOnDrawable(*module, drawable, *keys);
    // Shown before the status is looked at, so a failed run still delivers its notices.
    for (const std::string& notice : outcome.notices) gimp_message(notice.c_str());
    if (outcome.status != GIMP_PDB_SUCCESS) return answer(outcome.status, outcome.message);

    // Stored under the procedure's name, where LastKeys looks. A cancelled or failed run has
    // returned by now and leaves the earlier choice in place; a run that changed nothing still
    // stores its keys.
    gimp_set_data(procedure->procedureName, &*keys, sizeof(StoredKeys));
    // Scripts get neither the message nor the flush: a non-interactive caller updates the displays
    // when its own work is done.
    if (runMode == GIMP_RUN_INTERACTIVE) {
        if (!outcome.changed) gimp_message((module->menuName + " left the layer as it was.").c_str());
        gimp_displays_flush();
    }
    answer(GIMP_PDB_SUCCESS, "");
}

}  // namespace

}  // namespace zevra::gimp

// The order is init, quit, query, run; the first two are optional and left null.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, zevra::gimp::Query, zevra::gimp::Run};

MAIN()
