/*
 * Builds modal dialogs whose controls write straight into the caller's 32-bit values, with a
 * preview that follows them. A toggled button runs Changed, which stores the new value and
 * invalidates the preview; the preview's "invalidated" signal then runs a draw handler, which
 * calls the caller's function for fresh pixels. Widgets hold raw pointers to those values and to
 * that function, so both must stay in place until RunDialog has destroyed the dialog. The order
 * is: create the dialog, add controls to it, then run it.
 */
#include "gimp2/filter_dialog.h"

#include "gimp_shared/filter_controls.h"

namespace zevra::gimp2 {

namespace {

// Position and size come from the preview at each signal, so scrolling or resizing needs no state
// here.
void DrawPreview(GimpPreview* preview, gpointer data) {
    const auto& previewOf = *static_cast<const PreviewOfArea*>(data);
    GeglRectangle area{};
    gimp_preview_get_position(preview, &area.x, &area.y);
    gimp_preview_get_size(preview, &area.width, &area.height);
    // An empty area has nothing to draw, and a zero height would be a division by zero in the row
    // stride below.
    if (area.width <= 0 || area.height <= 0) return;
    const std::vector<uint8_t> shown = previewOf(area);
    // The stride is derived from the returned size, so the channel count need not be known: 400 x
    // 320 pixels of 3 bytes are 384000 bytes, and 384000 / 320 gives 1200 per row.
    gimp_preview_draw_buffer(preview, shown.data(), static_cast<gint>(shown.size() / static_cast<size_t>(area.height)));
}

void DrawZoomedPreview(GimpPreview* preview, gpointer data) {
    const auto& previewOf = *static_cast<const PreviewOfView*>(data);
    gimp_shared::PreviewView view;
    gimp_preview_get_size(preview, &view.width, &view.height);
    if (view.width <= 0 || view.height <= 0) return;
    gint x = 0, y = 0;
    // Maps the preview's top left corner back through scroll and zoom to image coordinates, while
    // width and height stay in preview pixels.
    gimp_preview_untransform(preview, 0, 0, &x, &y);
    view.x = x;
    view.y = y;
    view.factor = gimp_zoom_preview_get_factor(GIMP_ZOOM_PREVIEW(preview));
    const std::vector<uint8_t> shown = previewOf(view);
    gimp_preview_draw_buffer(preview, shown.data(), static_cast<gint>(shown.size() / static_cast<size_t>(view.height)));
}

// The dialog with `preview` above the controls.
FilterDialog DialogAround(const std::string& title, GtkWidget* preview) {
    FilterDialog made;
    made.dialog = gimp_dialog_new(title.c_str(), "zevra-gimp", nullptr, GTK_DIALOG_MODAL, nullptr, nullptr,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(made.dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
    gimp_window_set_transient(GTK_WINDOW(made.dialog));

    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(made.dialog))), box, TRUE, TRUE, 0);
    gtk_widget_show(box);

    made.preview = preview;
    // Larger than GIMP's 200 x 200, and growing with the dialog.
    gtk_widget_set_size_request(made.preview, 400, 320);
    // The preview takes the extra space when the dialog grows; the controls below keep their
    // natural height.
    gtk_box_pack_start(GTK_BOX(box), made.preview, TRUE, TRUE, 0);
    gtk_widget_show(made.preview);

    made.controls = gtk_vbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(box), made.controls, FALSE, FALSE, 0);
    gtk_widget_show(made.controls);
    return made;
}

// What one button needs when toggled: the value it writes, what to write, and the preview to
// redraw. The value is borrowed from the caller.
struct Binding {
    gint32* value;
    gint32 set;  // a radio button's index; -1 for a check button
    GtkWidget* preview;
};

// A change of radio button toggles two buttons, the old one off and the new one on. Only the
// latter writes and redraws, so one choice gives one redraw.
void Changed(GtkToggleButton* button, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    const bool active = gtk_toggle_button_get_active(button);
    if (binding->set < 0) {
        *binding->value = active ? 1 : 0;
    } else if (active) {
        *binding->value = binding->set;
    } else {
        return;  // the button turned on does the work
    }
    gimp_preview_invalidate(GIMP_PREVIEW(binding->preview));
}

// The binding lives as long as the button.
void Bind(GtkWidget* button, gint32& value, gint32 set, GtkWidget* preview) {
    auto* binding = new Binding{&value, set, preview};
    g_signal_connect_data(button, "toggled", G_CALLBACK(Changed), binding,
                          [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
                          static_cast<GConnectFlags>(0));
}

}  // namespace

// Turns the dialog's choice into the held keys the module is run with. A strength outside the
// table, as well as a filter without controls, gives default keys instead of reading past the
// table's end.
host::HeldKeys KeysOf(gimp_shared::Controls controls, const FilterChoice& choice) {
    const auto strengths = gimp_shared::DepthStrengths();
    switch (controls) {
        case gimp_shared::Controls::Strength:
            if (choice.strength >= 0 && static_cast<size_t>(choice.strength) < strengths.size()) {
                return strengths[static_cast<size_t>(choice.strength)].keys;
            }
            return host::HeldKeys{};
        case gimp_shared::Controls::KeptChannels:
            return gimp_shared::KeysForKeptChannels(choice.keepRed != 0, choice.keepGreen != 0, choice.keepBlue != 0);
        case gimp_shared::Controls::None: break;
    }
    return host::HeldKeys{};
}

FilterDialog NewFilterDialog(const std::string& title, gint32 drawable, const PreviewOfArea& previewOf) {
    // Must come before any widget is made, and the preview on the next line is one.
    gimp_ui_init("zevra-gimp", FALSE);
    FilterDialog made = DialogAround(title, gimp_drawable_preview_new_from_drawable_id(drawable));
    // The signal keeps the address of the function object, not a copy, so a temporary passed here
    // would dangle. The const_cast only fits the gpointer parameter; DrawPreview casts back to
    // const.
    g_signal_connect(made.preview, "invalidated", G_CALLBACK(DrawPreview), const_cast<PreviewOfArea*>(&previewOf));
    return made;
}

FilterDialog NewZoomedDialog(const std::string& title, gint32 drawable, const PreviewOfView& previewOf) {
    gimp_ui_init("zevra-gimp", FALSE);
    FilterDialog made = DialogAround(title, gimp_zoom_preview_new_from_drawable_id(drawable));
    g_signal_connect(made.preview, "invalidated", G_CALLBACK(DrawZoomedPreview), const_cast<PreviewOfView*>(&previewOf));
    return made;
}

// Destroying the dialog also frees the buttons' bindings, so the caller's values may go out of
// scope afterwards. The handles are reset because their widgets are gone.
bool RunDialog(FilterDialog& dialog) {
    const bool accepted = gimp_dialog_run(GIMP_DIALOG(dialog.dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog.dialog);
    dialog = FilterDialog{};
    return accepted;
}

GtkWidget* AddCheck(const FilterDialog& dialog, GtkWidget* box, const char* label, gint32& value) {
    GtkWidget* toggle = gtk_check_button_new_with_mnemonic(label);
    // Set before Bind connects the handler, so showing the initial state neither writes the value
    // nor redraws.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), value != 0);
    gtk_box_pack_start(GTK_BOX(box), toggle, FALSE, FALSE, 0);
    gtk_widget_show(toggle);
    Bind(toggle, value, -1, dialog.preview);
    return toggle;
}

void AddRadios(const FilterDialog& dialog, GtkWidget* box, const std::vector<const char*>& labels, gint32& index) {
    GSList* group = nullptr;
    for (size_t at = 0; at < labels.size(); ++at) {
        GtkWidget* radio = gtk_radio_button_new_with_mnemonic(group, labels[at]);
        // Adding a button changes the head of the group's list, so it is fetched again for the
        // next one.
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
        // The first button of a group starts active. With index 2, activating the third button
        // turns off the first, which is already bound; Changed ignores that, so index stays 2.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), static_cast<gint32>(at) == index);
        gtk_box_pack_start(GTK_BOX(box), radio, FALSE, FALSE, 0);
        gtk_widget_show(radio);
        Bind(radio, index, static_cast<gint32>(at), dialog.preview);
    }
}

void AddHint(GtkWidget* box, const char* text) {
    GtkWidget* hint = gtk_label_new(text);
    gtk_misc_set_alignment(GTK_MISC(hint), 0.0f, 0.5f);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gimp_label_set_attributes(GTK_LABEL(hint), PANGO_ATTR_STYLE, PANGO_STYLE_ITALIC, -1);
    gtk_box_pack_start(GTK_BOX(box), hint, FALSE, FALSE, 0);
    gtk_widget_show(hint);
}

bool AskForFilterChoice(const std::string& title, const gimp_shared::FilterProcedure& procedure, gint32 drawable,
                        FilterChoice& choice, const PreviewOfChoice& previewOf) {
    // The controls edit this copy, so Cancel leaves the caller's choice as it was.
    FilterChoice shown = choice;
    // Captures shown by reference, so each redraw sees the current controls: picking the third
    // radio button stores 2 in shown.strength, and the next preview uses it. It is a named
    // variable because the dialog keeps its address.
    const PreviewOfArea previewOfArea = [&](const GeglRectangle& area) { return previewOf(area, shown); };
    FilterDialog dialog = NewFilterDialog(title, drawable, previewOfArea);
    if (procedure.controls == gimp_shared::Controls::Strength) {
        GtkWidget* heading = gtk_label_new_with_mnemonic("Strength:");
        gtk_misc_set_alignment(GTK_MISC(heading), 0.0f, 0.5f);
        gtk_box_pack_start(GTK_BOX(dialog.controls), heading, FALSE, FALSE, 0);
        gtk_widget_show(heading);
        std::vector<const char*> labels;
        for (const gimp_shared::DepthStrength& strength : gimp_shared::DepthStrengths()) labels.push_back(strength.label);
        AddRadios(dialog, dialog.controls, labels, shown.strength);
    } else {
        AddCheck(dialog, dialog.controls, "Keep r_ed", shown.keepRed);
        AddCheck(dialog, dialog.controls, "Keep _green", shown.keepGreen);
        AddCheck(dialog, dialog.controls, "Keep _blue", shown.keepBlue);
    }
    if (procedure.hint != nullptr) AddHint(dialog.controls, procedure.hint);
    const bool accepted = RunDialog(dialog);
    if (accepted) choice = shown;
    return accepted;
}

}  // namespace zevra::gimp2
