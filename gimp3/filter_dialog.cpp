/*
 * Builds the dialog of an interactive run and keeps its preview in step with the settings. Both
 * entry points only pick the kind of preview and its callback; RunDialog assembles the widgets,
 * runs the dialog and returns whether it was accepted. The config is the shared state: controls
 * and clicks on the preview write to it, its "notify" signal invalidates the preview, and
 * "invalidated" makes DrawPreview ask the callback for new samples. The structs given to the
 * signal handlers live on the stack of these calls, so they hold only as long as the dialog runs.
 */
#include "gimp3/filter_dialog.h"

#include <cmath>
#include <utility>

namespace zevra::gimp3 {

namespace {

// One of the two callbacks is set: DrawPreview takes the zoomed one when present and otherwise
// dereferences previewOf unchecked. The pointers are borrowed and must outlive the dialog.
struct PreviewSource {
    GimpProcedureConfig* config;
    const PreviewOfConfig* previewOf = nullptr;
    const ZoomedPreviewOfConfig* zoomedPreviewOf = nullptr;
};

void DrawPreview(GimpPreview* preview, gpointer data) {
    const auto& source = *static_cast<const PreviewSource*>(data);
    GeglRectangle area{};
    gimp_preview_get_position(preview, &area.x, &area.y);
    gimp_preview_get_size(preview, &area.width, &area.height);
    // An empty area has nothing to draw, and a height of 0 would divide by zero in the row stride
    // below.
    if (area.width <= 0 || area.height <= 0) return;
    std::vector<uint8_t> shown;
    if (source.zoomedPreviewOf != nullptr) {
        ZoomedView view;
        gint x = 0, y = 0;
        // The view's top left is the preview's pixel (0, 0) mapped back to the drawable; width and
        // height stay in preview pixels.
        gimp_preview_untransform(preview, 0, 0, &x, &y);
        view.x = x;
        view.y = y;
        view.factor = gimp_zoom_preview_get_factor(GIMP_ZOOM_PREVIEW(preview));
        view.width = area.width;
        view.height = area.height;
        shown = (*source.zoomedPreviewOf)(source.config, view);
    } else {
        shown = (*source.previewOf)(source.config, area);
    }
    // The stride is derived from the callback's output, which must therefore hold exactly
    // area.height rows: 400 x 320 pixels of 3 channels are 384000 bytes, so 1200 per row.
    gimp_preview_draw_buffer(preview, shown.data(), static_cast<gint>(shown.size() / static_cast<size_t>(area.height)));
}

void InvalidatePreview(GObject*, GParamSpec*, gpointer preview) { gimp_preview_invalidate(GIMP_PREVIEW(preview)); }

// Refocus: the focus depth can be changed while focusing at a depth, the
// point while focusing at a point, the rotation with blades; set now and on
// every change of the settings.
void FollowFocusChoice(GObject* config, GParamSpec*, gpointer dialog) {
    // g_object_get hands over a copy of the string, freed once compared. A null choice counts as
    // focusing at a depth.
    gchar* focus = nullptr;
    g_object_get(config, "focus", &focus, nullptr);
    const bool atPoint = focus != nullptr && std::string(focus) == "point";
    g_free(focus);
    const auto sensitive = [&](const char* property, bool on) {
        // G_TYPE_NONE leaves the kind of widget to the dialog, which returns the one it already
        // made for the property.
        GtkWidget* widget = gimp_procedure_dialog_get_widget(GIMP_PROCEDURE_DIALOG(dialog), property, G_TYPE_NONE);
        if (widget != nullptr) gtk_widget_set_sensitive(widget, on);
    };
    sensitive("focus-depth", !atPoint);
    sensitive("focus-x", atPoint);
    sensitive("focus-y", atPoint);
    // A round aperture has no rotation.
    gint blades = 0;
    g_object_get(config, "blades", &blades, nullptr);
    sensitive("rotation", blades > 0);
}

// A click on the preview (a press and release without dragging, which pans)
// focuses at that point of the picture.
struct FocusPicking {
    GimpPreview* preview;
    GimpProcedureConfig* config;
    GimpDrawable* drawable;
    // Where the button went down, in the preview area's widget coordinates, for FocusAtClick to
    // compare with the release.
    double pressX = 0, pressY = 0;
};

gboolean RememberPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* picking = static_cast<FocusPicking*>(data);
    picking->pressX = event->x;
    picking->pressY = event->y;
    // FALSE lets the event travel on to the preview's own handlers, so that panning still works.
    return FALSE;
}

gboolean FocusAtClick(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* picking = static_cast<FocusPicking*>(data);
    // Up to 3 pixels of movement on each axis still count as a click: pressed at x = 100, a
    // release at 103 focuses and one at 104 does not.
    if (event->button != 1 || std::abs(event->x - picking->pressX) > 3 || std::abs(event->y - picking->pressY) > 3) {
        return FALSE;
    }
    gint x = 0, y = 0, offsetX = 0, offsetY = 0;
    gimp_preview_untransform(picking->preview, static_cast<gint>(event->x), static_cast<gint>(event->y), &x, &y);
    // The preview can show space beside the drawable; a click there sets nothing.
    if (x < 0 || y < 0 || x >= gimp_drawable_get_width(picking->drawable) ||
        y >= gimp_drawable_get_height(picking->drawable)) {
        return FALSE;
    }
    gimp_drawable_get_offsets(picking->drawable, &offsetX, &offsetY);
    // The focus point is kept in image coordinates: pixel (10, 10) of a layer at offset (50, 20)
    // is stored as (60, 30). Setting all three properties in one call holds back their
    // notifications until the last is set, so the handlers never see a half-changed point.
    g_object_set(picking->config, "focus", "point", "focus-x", x + offsetX, "focus-y", y + offsetY, nullptr);
    return FALSE;
}

// A ring where the focus point is, over the preview's picture.
gboolean DrawFocusMarker(GtkWidget*, cairo_t* cairo, gpointer data) {
    const auto* picking = static_cast<const FocusPicking*>(data);
    gchar* focus = nullptr;
    g_object_get(picking->config, "focus", &focus, nullptr);
    const bool atPoint = focus != nullptr && std::string(focus) == "point";
    g_free(focus);
    if (!atPoint) return FALSE;
    gint focusX = 0, focusY = 0, offsetX = 0, offsetY = 0, x = 0, y = 0;
    g_object_get(picking->config, "focus-x", &focusX, "focus-y", &focusY, nullptr);
    gimp_drawable_get_offsets(picking->drawable, &offsetX, &offsetY);
    // The reverse of FocusAtClick: the layer's offset comes off first, then the drawable's pixel
    // is mapped to the preview.
    gimp_preview_transform(picking->preview, focusX - offsetX, focusY - offsetY, &x, &y);
    for (const auto& [width, shade] : {std::pair{3.0, 0.0}, std::pair{1.0, 1.0}}) {
        cairo_set_line_width(cairo, width);
        cairo_set_source_rgb(cairo, shade, shade, shade);
        cairo_arc(cairo, x + 0.5, y + 0.5, 7.0, 0.0, 2.0 * G_PI);
        cairo_move_to(cairo, x + 0.5, y - 11.5);
        cairo_line_to(cairo, x + 0.5, y - 3.5);
        cairo_move_to(cairo, x + 0.5, y + 4.5);
        cairo_line_to(cairo, x + 0.5, y + 12.5);
        cairo_move_to(cairo, x - 11.5, y + 0.5);
        cairo_line_to(cairo, x - 3.5, y + 0.5);
        cairo_move_to(cairo, x + 4.5, y + 0.5);
        cairo_line_to(cairo, x + 12.5, y + 0.5);
        // Stroking also clears the path, which is why the second pass builds it again.
        cairo_stroke(cairo);
    }
    return FALSE;
}

// Once the preview has its size: its area centred on the point.
void CentreOnce(GtkWidget* preview, GdkRectangle*, gpointer data) {
    const auto* point = static_cast<const PreviewPoint*>(data);
    gint width = 0, height = 0;
    gimp_preview_get_size(GIMP_PREVIEW(preview), &width, &height);
    // Disconnected on the first allocation, or every later resize would throw the user's scrolling
    // back to the point.
    g_signal_handlers_disconnect_by_func(preview, reinterpret_cast<gpointer>(CentreOnce), data);
    // In a 400 x 320 preview, the point (1000, 700) puts the top left at (800, 540).
    gimp_scrolled_preview_set_position(GIMP_SCROLLED_PREVIEW(preview), point->x - width / 2, point->y - height / 2);
}

// The procedure's own arguments, not the auxiliary ones it keeps for itself.
void FillWithArguments(GimpProcedureDialog* dialog, GimpProcedure* procedure) {
    gint count = 0;
    GParamSpec** arguments = gimp_procedure_get_arguments(procedure, &count);
    GList* names = nullptr;
    for (gint at = 0; at < count; ++at) {
        const std::string name = arguments[at]->name;
        // The calling code supplies these three, so they get no control.
        if (name == "run-mode" || name == "image" || name == "drawables") continue;
        names = g_list_append(names, const_cast<gchar*>(arguments[at]->name));
    }
    gimp_procedure_dialog_fill_list(dialog, names);
    // Frees the list alone; the names in it belong to the argument definitions.
    g_list_free(names);
}

// Lets RunDialog serve procedures with and without a given argument, since GObject warns when an
// unknown property is read.
bool HasProperty(GimpProcedureConfig* config, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(config), name) != nullptr;
}

bool RunDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
               const std::string& title, GtkWidget* preview, PreviewSource& source, const char* hint,
               std::optional<PreviewPoint> lookAt) {
    GtkWidget* dialog = gimp_procedure_dialog_new(procedure, config, title.c_str());
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));

    // Larger than GIMP's 200 x 200, and growing with the dialog.
    gtk_widget_set_size_request(preview, 400, 320);
    gtk_widget_set_margin_start(preview, 12);
    gtk_widget_set_margin_end(preview, 12);
    gtk_widget_set_margin_top(preview, 12);
    gtk_box_pack_start(GTK_BOX(content), preview, TRUE, TRUE, 0);
    gtk_widget_show(preview);
    g_signal_connect(preview, "invalidated", G_CALLBACK(DrawPreview), &source);
    // The config belongs to the caller and outlives the dialog, so the handler's id is kept for
    // disconnecting it after the run.
    const gulong notifying = g_signal_connect(config, "notify", G_CALLBACK(InvalidatePreview), preview);
    // Connected after the default handling, so that the preview knows its size when CentreOnce
    // asks for it.
    if (lookAt) g_signal_connect_after(preview, "size-allocate", G_CALLBACK(CentreOnce), &*lookAt);
    FocusPicking picking{GIMP_PREVIEW(preview), config, drawable};
    if (HasProperty(config, "focus")) {
        GtkWidget* area = gimp_preview_get_area(GIMP_PREVIEW(preview));
        gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        g_signal_connect(area, "button-press-event", G_CALLBACK(RememberPress), &picking);
        g_signal_connect(area, "button-release-event", G_CALLBACK(FocusAtClick), &picking);
        // Drawn after the area's own handler, or the picture would cover the ring.
        g_signal_connect_after(area, "draw", G_CALLBACK(DrawFocusMarker), &picking);
    }

    // Choices as radio buttons rather than in a menu.
    for (const char* choice : {"strength", "focus"}) {
        // These widgets must be made before FillWithArguments, which reuses a property's existing
        // widget and would otherwise create the default kind.
        if (HasProperty(config, choice)) {
            gimp_procedure_dialog_get_widget(GIMP_PROCEDURE_DIALOG(dialog), choice, GIMP_TYPE_INT_RADIO_FRAME);
        }
    }
    FillWithArguments(GIMP_PROCEDURE_DIALOG(dialog), procedure);
    gulong followingFocus = 0;
    if (HasProperty(config, "focus")) {
        // Called once by hand because "notify" reports only changes, not the settings the dialog
        // opens with.
        FollowFocusChoice(G_OBJECT(config), nullptr, dialog);
        followingFocus = g_signal_connect(config, "notify", G_CALLBACK(FollowFocusChoice), dialog);
    }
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
    // Both handlers go before the dialog is destroyed: a later change of the config would
    // otherwise reach widgets that no longer exist.
    g_signal_handler_disconnect(config, notifying);
    if (followingFocus != 0) g_signal_handler_disconnect(config, followingFocus);
    gtk_widget_destroy(dialog);
    return accepted;
}

}  // namespace

bool RunFilterDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
                     const std::string& title, const PreviewOfConfig& previewOf, const char* hint,
                     std::optional<PreviewPoint> lookAt) {
    // Initialises GTK, so it has to come before the preview widget is created in the return
    // statement.
    gimp_ui_init("zevra-gimp3");
    PreviewSource source{config, &previewOf, nullptr};
    return RunDialog(procedure, config, drawable, title, gimp_drawable_preview_new_from_drawable(drawable), source,
                     hint, lookAt);
}

bool RunZoomedDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
                     const std::string& title, const ZoomedPreviewOfConfig& previewOf, PreviewPoint lookAt) {
    gimp_ui_init("zevra-gimp3");
    PreviewSource source{config, nullptr, &previewOf};
    return RunDialog(procedure, config, drawable, title, gimp_zoom_preview_new_from_drawable(drawable), source,
                     nullptr, lookAt);
}


}  // namespace zevra::gimp3
