#include "gimp3/filter_dialog.h"

namespace zevra::gimp3 {

namespace {

struct PreviewSource {
    GimpProcedureConfig* config;
    const PreviewOfConfig& previewOf;
};

void DrawPreview(GimpPreview* preview, gpointer data) {
    const auto& source = *static_cast<const PreviewSource*>(data);
    GeglRectangle area{};
    gimp_preview_get_position(preview, &area.x, &area.y);
    gimp_preview_get_size(preview, &area.width, &area.height);
    if (area.width <= 0 || area.height <= 0) return;
    const std::vector<uint8_t> shown = source.previewOf(source.config, area);
    gimp_preview_draw_buffer(preview, shown.data(), static_cast<gint>(shown.size() / static_cast<size_t>(area.height)));
}

void InvalidatePreview(GObject*, GParamSpec*, gpointer preview) { gimp_preview_invalidate(GIMP_PREVIEW(preview)); }

}  // namespace

bool RunFilterDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
                     const std::string& title, const PreviewOfConfig& previewOf, const char* hint) {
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

    // Choices as radio buttons rather than in a menu.
    for (const char* choice : {"strength", "focus"}) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(config), choice) != nullptr) {
            gimp_procedure_dialog_get_widget(GIMP_PROCEDURE_DIALOG(dialog), choice, GIMP_TYPE_INT_RADIO_FRAME);
        }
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
    g_signal_handler_disconnect(config, notifying);
    gtk_widget_destroy(dialog);
    return accepted;
}

}  // namespace zevra::gimp3
