/*
 * Builds a modal GTK dialog with a toggle for each of three keys, preset from the caller's keys,
 * and runs it until the user answers. The toggles are read back into the caller's keys on OK;
 * after any other answer the keys stay as they were. Reading comes before the dialog is destroyed,
 * because destroying it takes the toggles with it.
 */
#include "keys_dialog.h"

#include <libgimp/gimpui.h>

namespace zevra::gimp {

namespace {

GtkWidget* AddToggle(GtkWidget* box, const char* label, gint32 held) {
    GtkWidget* toggle = gtk_check_button_new_with_mnemonic(label);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), held != 0);
    gtk_box_pack_start(GTK_BOX(box), toggle, FALSE, FALSE, 0);
    // Showing a container does not show its children in GTK 2, so each widget added here is shown
    // by itself.
    gtk_widget_show(toggle);
    return toggle;
}

// Turns GTK's boolean into exactly 0 or 1, the values a non-interactive call must pass too.
gint32 IsHeld(GtkWidget* toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)) ? 1 : 0; }

}  // namespace

bool AskForKeys(const std::string& menuName, const char* procedureName, const char* keysHint, StoredKeys& keys) {
    // GTK has to be initialised before the first widget is created.
    gimp_ui_init("zevra-gimp", FALSE);
    GtkWidget* dialog = gimp_dialog_new(menuName.c_str(), "zevra-gimp", nullptr, GTK_DIALOG_MODAL,
                                        gimp_standard_help_func, procedureName, "_Cancel", GTK_RESPONSE_CANCEL,
                                        "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
    gimp_window_set_transient(GTK_WINDOW(dialog));

    GtkWidget* box = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    gtk_widget_show(box);

    GtkWidget* heading = gtk_label_new("Modifier keys held while the filter runs:");
    gtk_misc_set_alignment(GTK_MISC(heading), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
    gtk_widget_show(heading);

    GtkWidget* shift = AddToggle(box, "_Shift", keys.shift);
    GtkWidget* ctrl = AddToggle(box, "_Ctrl", keys.ctrl);
    // The mnemonic is P, since S already belongs to Shift.
    GtkWidget* space = AddToggle(box, "S_pace", keys.space);

    GtkWidget* hint = gtk_label_new(keysHint);
    gtk_misc_set_alignment(GTK_MISC(hint), 0.0f, 0.5f);
    gimp_label_set_attributes(GTK_LABEL(hint), PANGO_ATTR_STYLE, PANGO_STYLE_ITALIC, -1);
    gtk_box_pack_start(GTK_BOX(box), hint, FALSE, FALSE, 0);
    gtk_widget_show(hint);

    // Cancel and closing the window both give a response other than OK, so both count as a
    // refusal.
    const bool accepted = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (accepted) keys = StoredKeys{IsHeld(shift), IsHeld(ctrl), IsHeld(space)};
    gtk_widget_destroy(dialog);
    return accepted;
}

}  // namespace zevra::gimp
