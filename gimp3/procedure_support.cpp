/*
 * Registers the settings of a filter as procedure arguments, reads them back from the config as
 * held keys, and turns the outcome of a run into GIMP return values. The argument names tie the
 * two halves together: KeysOf looks up the names the two Add functions register, so they change
 * together. Finish shows the messages first and then hands status and text to Answer.
 */
#include "gimp3/procedure_support.h"

#include <optional>

#include "gimp_shared/filter_controls.h"
#include "gimp_shared/refusals.h"

namespace zevra::gimp3 {

// The nick is what the config stores and what KeysOf passes to KeysForStrength; the ids only count
// up from 0 in table order. The table must hold the nick "default", the argument's initial value.
void AddStrengthArgument(GimpProcedure* procedure) {
    GimpChoice* choice = gimp_choice_new();
    gint id = 0;
    for (const gimp_shared::DepthStrength& strength : gimp_shared::DepthStrengths()) {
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
    // g_object_get writes through an untyped pointer, so the variable must have the property's
    // exact type: a gboolean is an int and would overrun a C++ bool.
    gboolean value = FALSE;
    g_object_get(config, name, &value, nullptr);
    return value != FALSE;
}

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

host::HeldKeys KeysOf(gimp_shared::Controls controls, GimpProcedureConfig* config) {
    switch (controls) {
        case gimp_shared::Controls::Strength: {
            gchar* nick = nullptr;
            g_object_get(config, "strength", &nick, nullptr);
            const std::optional<host::HeldKeys> keys =
                gimp_shared::KeysForStrength(nick != nullptr ? nick : "");
            // The nick is a copy owned here, freed only after the lookup has read it.
            g_free(nick);
            // A nick without keys does not fail the run; it counts as no keys held, like a filter
            // without controls.
            return keys.value_or(host::HeldKeys{});
        }
        case gimp_shared::Controls::KeptChannels:
            return gimp_shared::KeysForKeptChannels(BooleanOf(config, "keep-red"), BooleanOf(config, "keep-green"),
                                                    BooleanOf(config, "keep-blue"));
        case gimp_shared::Controls::None: break;
    }
    return host::HeldKeys{};
}

GimpValueArray* Answer(GimpProcedure* procedure, GimpPDBStatusType status, const std::string& message) {
    // An empty message leaves the error null. The return values take over the error, so it is not
    // freed here.
    GError* error = message.empty() ? nullptr : g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, message.c_str());
    return gimp_procedure_new_return_values(procedure, status, error);
}

GimpValueArray* Finish(GimpProcedure* procedure, GimpRunMode runMode, const std::string& filterName,
                       const FilterOutcome& outcome) {
    // Notices come before the status check, so a failed run shows them too.
    for (const std::string& notice : outcome.notices) gimp_message(notice.c_str());
    if (outcome.status != GIMP_PDB_SUCCESS) return Answer(procedure, outcome.status, outcome.message);
    if (runMode == GIMP_RUN_INTERACTIVE) {
        if (!outcome.changed) gimp_message(gimp_shared::UnchangedNotice(filterName).c_str());
        gimp_displays_flush();
    }
    return Answer(procedure, GIMP_PDB_SUCCESS, "");
}

}  // namespace zevra::gimp3
