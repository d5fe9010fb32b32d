/*
 * Runs the modal dialog in which the user sets a filter's arguments while watching a preview. The
 * controls write to the procedure's config; its "notify" signal invalidates the preview, whose
 * "invalidated" signal has DrawPreview ask the caller's function for a new picture. The signal
 * handlers point at locals and parameters of RunFilterDialog, so the dialog must be destroyed
 * before that function returns.
 */
#include "gimp3/filter_dialog.h"

namespace zevra::gimp3 {

namespace {

// Holds the caller's function by reference, so it must not outlive the call to RunFilterDialog.
struct PreviewSource {
    GimpProcedureConfig* config;
    const PreviewOfConfig& previewOf;
};

void DrawPreview(GimpPreview* preview, gpointer data) {
    const auto& source = *static_cast<const PreviewSource*>(data);
    GeglRectangle area{};
    gimp_preview_get_position(preview, &area.x, &area.y);
    gimp_preview_get_size(preview, &area.width, &area.height);
    // A preview without a size yet has nothing to draw, and its height is a divisor below.
    if (area.width <= 0 || area.height <= 0) return;
    const std::vector<uint8_t> shown = source.previewOf(source.config, area);
    // The row length is worked out from the picture: 80000 bytes for an area of 200 by 100 give
    // 800 a row, or 4 channels. So previewOf must return whole rows without padding.
    gimp_preview_draw_buffer(preview, shown.data(), static_cast<gint>(shown.size() / static_cast<size_t>(area.height)));
}

void InvalidatePreview(GObject*, GParamSpec*, gpointer preview) { gimp_preview_invalidate(GIMP_PREVIEW(preview)); }

// `property` can be changed only while the choice `choice` is `value`.
void SensitiveWhile(GimpProcedureDialog* dialog, const char* property, const char* choice, const char* value) {
    GValue nick = G_VALUE_INIT;
    g_value_init(&nick, G_TYPE_STRING);
    g_value_set_string(&nick, value);
    gimp_procedure_dialog_set_sensitive_if_in(dialog, property, nullptr, choice,
                                              gimp_value_array_new_from_values(&nick, 1), TRUE);
    // The array made above holds its own copy of the value.
    g_value_unset(&nick);
}

// Once the preview has its size: its area centred on the point.
void CentreOnce(GtkWidget* preview, GdkRectangle*, gpointer data) {
    const auto* point = static_cast<const PreviewPoint*>(data);
    gint width = 0, height = 0;
    gimp_preview_get_size(GIMP_PREVIEW(preview), &width, &height);
    // Disconnected after the first use, or each later change of size would pull the preview back
    // from where the user scrolled it.
    g_signal_handlers_disconnect_by_func(preview, reinterpret_cast<gpointer>(CentreOnce), data);
    // For x = 300 and a width of 200 the area starts at 200.
    gimp_scrolled_preview_set_position(GIMP_SCROLLED_PREVIEW(preview), point->x - width / 2, point->y - height / 2);
}

// Procedures differ in their arguments, so the dialog asks before it names one.
bool HasProperty(GimpProcedureConfig* config, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(config), name) != nullptr;
}

}  // namespace

bool RunFilterDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
                     const std::string& title, const PreviewOfConfig& previewOf, const char* hint,
                     std::optional<PreviewPoint> lookAt) {
    gimp_ui_init("zevra-gimp3");
    GtkWidget* dialog = gimp_procedure_dialog_new(procedure, config, title.c_str());
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));

    GtkWidget* preview = gimp_drawable_preview_new_from_drawable(drawable);
    gtk_widget_set_margin_start(preview, 12);
    gtk_widget_set_margin_end(preview, 12);
    gtk_widget_set_margin_top(preview, 12);
    gtk_box_pack_start(GTK_BOX(content), preview, TRUE, TRUE, 0);
    gtk_widget_show(preview);
    PreviewSource source{config, previewOf};
    g_signal_connect(preview, "invalidated", G_CALLBACK(DrawPreview), &source);
    const gulong notifying = g_signal_connect(config, "notify", G_CALLBACK(InvalidatePreview), preview);
    if (lookAt) g_signal_connect_after(preview, "size-allocate", G_CALLBACK(CentreOnce), &*lookAt);

    // Choices as radio buttons rather than in a menu.
    for (const char* choice : {"strength", "focus"}) {
        if (HasProperty(config, choice)) {
            // Asked for before the fill below, which then uses the widget already made for the
            // argument.
            gimp_procedure_dialog_get_widget(GIMP_PROCEDURE_DIALOG(dialog), choice, GIMP_TYPE_INT_RADIO_FRAME);
        }
    }
    // Refocus: the focus depth, or the focus point.
    if (HasProperty(config, "focus")) {
        SensitiveWhile(GIMP_PROCEDURE_DIALOG(dialog), "focus-depth", "focus", "depth");
        SensitiveWhile(GIMP_PROCEDURE_DIALOG(dialog), "focus-x", "focus", "point");
        SensitiveWhile(GIMP_PROCEDURE_DIALOG(dialog), "focus-y", "focus", "point");
    }
    gimp_procedure_dialog_fill(GIMP_PROCEDURE_DIALOG(dialog), nullptr);
    if (hint != nullptr) {
        GtkWidget* label = gtk_label_new(hint);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_widget_set_margin_start(label, 12);
        gtk_widget_set_margin_end(label, 12);
        gimp_label_set_attributes(GTK_LABEL(label), PANGO_ATTR_STYLE, PANGO_STYLE_ITALIC, -1);
        gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
        gtk_widget_show(label);
    }

    const bool accepted = gimp_procedure_dialog_run(GIMP_PROCEDURE_DIALOG(dialog));
    // The config outlives the dialog, so its handler goes first; a later change would otherwise
    // reach a destroyed preview.
    g_signal_handler_disconnect(config, notifying);
    gtk_widget_destroy(dialog);
    return accepted;
}

}  // namespace zevra::gimp3
