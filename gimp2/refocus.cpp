#include "gimp2/refocus.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gimp2/filter_dialog.h"
#include "gimp_shared/filter_controls.h"
#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/refocus_choice.h"
#include "imaging/refocus/focus_mask.h"

namespace zevra::gimp2 {

namespace {

using gimp_shared::RefocusChoice;

// The choice as gimp_set_data keeps it between runs: plain values.
struct StoredRefocus {
    gint32 map = -1;  // the depth map's item
    gint32 farIsBright = 0;
    gint32 focusAtPoint = 0;
    gdouble focusDepth = imaging::FocusBand{}.focus;
    gint32 focusX = 0, focusY = 0;
    gdouble inFocus = imaging::FocusBand{}.inFocus;
    gdouble fullBlurAt = imaging::FocusBand{}.fullBlurAt;
    gint32 strength = 0;
};

std::vector<GimpParamDef> RefocusArguments() {
    std::vector<GimpParamDef> arguments = CommonArguments();
    arguments.push_back(Argument(GIMP_PDB_DRAWABLE, "depth-map", "A layer or channel of the image: bright is near"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "far-is-bright", "The map is bright where the scene is far (0 or 1)"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "focus", "Focus { at a depth (0), at a point (1) }"));
    arguments.push_back(Argument(GIMP_PDB_FLOAT, "focus-depth", "The depth in focus: 0 farthest, 1 nearest"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "focus-x", "The point in focus, in image coordinates"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "focus-y", "The point in focus, in image coordinates"));
    arguments.push_back(Argument(GIMP_PDB_FLOAT, "in-focus", "The width of the band of depth kept sharp (0 to 1)"));
    arguments.push_back(Argument(GIMP_PDB_FLOAT, "full-blur-at", "How far beyond the band the blur is full (0 to 1)"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "strength",
                                 "The blur { default (0), a fifth of it (1), half (2), double (3) }"));
    return arguments;
}

RefocusChoice ChoiceOf(const StoredRefocus& stored) {
    RefocusChoice choice;
    choice.farIsBright = stored.farIsBright != 0;
    choice.focusAtPoint = stored.focusAtPoint != 0;
    choice.focusDepth = stored.focusDepth;
    choice.focusX = stored.focusX;
    choice.focusY = stored.focusY;
    choice.inFocus = stored.inFocus;
    choice.fullBlurAt = stored.fullBlurAt;
    return choice;
}

gimp_shared::KeyChoice KeysOf(const StoredRefocus& stored) {
    FilterChoice choice;
    choice.strength = stored.strength;
    return KeysOf(gimp_shared::Controls::Strength, choice);
}

std::optional<StoredRefocus> ChoiceOfArguments(gint count, const GimpParam* arguments, std::string& callingError) {
    const std::vector<GimpParamDef> expected = RefocusArguments();
    if (count != static_cast<gint>(expected.size())) {
        callingError = std::string(gimp_shared::kRefocusProcedure) + " takes " + ArgumentNames(expected);
        return std::nullopt;
    }
    StoredRefocus stored;
    stored.map = arguments[3].data.d_drawable;
    stored.farIsBright = arguments[4].data.d_int32;
    stored.focusAtPoint = arguments[5].data.d_int32;
    stored.focusDepth = arguments[6].data.d_float;
    stored.focusX = arguments[7].data.d_int32;
    stored.focusY = arguments[8].data.d_int32;
    stored.inFocus = arguments[9].data.d_float;
    stored.fullBlurAt = arguments[10].data.d_float;
    stored.strength = arguments[11].data.d_int32;
    if (!IsFlag(stored.farIsBright) || !IsFlag(stored.focusAtPoint)) {
        callingError = std::string(gimp_shared::kRefocusProcedure) + ": far-is-bright and focus are each 0 or 1";
        return std::nullopt;
    }
    if (stored.strength < 0 || static_cast<size_t>(stored.strength) >= gimp_shared::DepthStrengths().size()) {
        callingError = std::string(gimp_shared::kRefocusProcedure) + ": strength is 0, 1, 2 or 3";
        return std::nullopt;
    }
    return stored;
}

bool IsMapOf(gint32 image, gint32 photograph, gint32 item) {
    return item != photograph && gimp_item_is_valid(item) && gimp_item_get_image(item) == image &&
           gimp_item_is_drawable(item) && !gimp_item_is_group(item) && !gimp_item_is_layer_mask(item);
}

bool LooksGray(gint32 drawable) {
    if (gimp_item_is_channel(drawable) || gimp_drawable_is_gray(drawable)) return true;
    gint width = 64, height = 64, bytesPerPixel = 0;
    guchar* thumbnail = gimp_drawable_get_thumbnail_data(drawable, &width, &height, &bytesPerPixel);
    if (thumbnail == nullptr) return false;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
    const bool gray = gimp_shared::AllGray(std::span<const uint8_t>(thumbnail, size), bytesPerPixel);
    g_free(thumbnail);
    return gray;
}

// The last run's map if it is still in this image, else a likely one.
gint32 PreselectedMap(gint32 image, gint32 photograph, gint32 last) {
    if (IsMapOf(image, photograph, last)) return last;
    std::vector<gint32> candidates;
    gint count = 0;
    gint* layers = gimp_image_get_layers(image, &count);
    for (gint at = 0; at < count; ++at) {
        if (IsMapOf(image, photograph, layers[at])) candidates.push_back(layers[at]);
    }
    g_free(layers);
    gint* channels = gimp_image_get_channels(image, &count);
    for (gint at = 0; at < count; ++at) candidates.push_back(channels[at]);
    g_free(channels);
    std::vector<gimp_shared::MapCandidate> described;
    for (gint32 candidate : candidates) {
        gchar* name = gimp_item_get_name(candidate);
        described.push_back({name != nullptr ? name : "", LooksGray(candidate)});
        g_free(name);
    }
    const std::optional<size_t> likely = gimp_shared::LikelyDepthMap(described);
    return likely ? candidates[*likely] : -1;
}

std::optional<imaging::RasterImage> MaskFor(gint32 layer, gint32 map, const RefocusChoice& choice,
                                            std::string& problem) {
    if (map == -1 || !gimp_item_is_valid(map)) {
        problem = gimp_shared::kNeedsDepthMap;
        return std::nullopt;
    }
    return gimp_shared::RefocusMask(ReadMap(map), choice, PlaceOf(layer), DeliveredDepth(layer), problem);
}

// ---- the dialog ------------------------------------------------------------

struct RefocusDialog {
    gint32 image = -1;
    gint32 photograph = -1;
    StoredRefocus shown;
    FilterDialog frame;
    GtkWidget* focusDepth = nullptr;
    GtkWidget* focusX = nullptr;
    GtkWidget* focusY = nullptr;
    GtkWidget* atPoint = nullptr;
    double pressX = 0, pressY = 0;
};

void FollowFocusChoice(RefocusDialog& dialog) {
    const bool atPoint = dialog.shown.focusAtPoint != 0;
    gtk_widget_set_sensitive(dialog.focusDepth, !atPoint);
    gtk_widget_set_sensitive(dialog.focusX, atPoint);
    gtk_widget_set_sensitive(dialog.focusY, atPoint);
}

void Redraw(RefocusDialog& dialog) {
    FollowFocusChoice(dialog);
    gimp_preview_invalidate(GIMP_PREVIEW(dialog.frame.preview));
}

template <typename Value>
struct SpinBinding {
    RefocusDialog* dialog;
    Value* value;
};

template <typename Value>
void SpinChanged(GtkSpinButton* spin, gpointer data) {
    auto* binding = static_cast<SpinBinding<Value>*>(data);
    *binding->value = static_cast<Value>(gtk_spin_button_get_value(spin));
    Redraw(*binding->dialog);
}

template <typename Value>
GtkWidget* AddSpin(RefocusDialog& dialog, GtkWidget* table, int row, const char* label, Value& value, double low,
                   double high, double step, int digits) {
    GtkWidget* spin = gtk_spin_button_new_with_range(low, high, step);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), static_cast<guint>(digits));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), static_cast<double>(value));
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row, label, 0.0f, 0.5f, spin, 1, FALSE);
    auto* binding = new SpinBinding<Value>{&dialog, &value};
    g_signal_connect_data(spin, "value-changed", G_CALLBACK(SpinChanged<Value>), binding,
                          [](gpointer data, GClosure*) { delete static_cast<SpinBinding<Value>*>(data); },
                          static_cast<GConnectFlags>(0));
    return spin;
}

gboolean IsMapChoice(gint32 image, gint32 item, gpointer data) {
    const auto* dialog = static_cast<const RefocusDialog*>(data);
    return image == dialog->image && IsMapOf(dialog->image, dialog->photograph, item);
}

void MapChosen(GtkWidget* combo, gpointer data) {
    auto* dialog = static_cast<RefocusDialog*>(data);
    gint value = -1;
    if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(combo), &value)) dialog->shown.map = value;
    if (dialog->frame.preview != nullptr) Redraw(*dialog);
}

void FocusToggled(GtkToggleButton*, gpointer data) { Redraw(*static_cast<RefocusDialog*>(data)); }

gboolean RememberPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* dialog = static_cast<RefocusDialog*>(data);
    dialog->pressX = event->x;
    dialog->pressY = event->y;
    return FALSE;
}

// A click on the preview (a press and release without dragging, which pans)
// focuses at that point of the picture.
gboolean FocusAtClick(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* dialog = static_cast<RefocusDialog*>(data);
    if (event->button != 1 || std::abs(event->x - dialog->pressX) > 3 || std::abs(event->y - dialog->pressY) > 3) {
        return FALSE;
    }
    gint x = 0, y = 0;
    gimp_preview_untransform(GIMP_PREVIEW(dialog->frame.preview), static_cast<gint>(event->x),
                             static_cast<gint>(event->y), &x, &y);
    const gimp_shared::LayerPlace place = PlaceOf(dialog->photograph);
    if (x < 0 || y < 0 || x >= place.width || y >= place.height) return FALSE;
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(dialog->focusX), x + place.offsetX);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(dialog->focusY), y + place.offsetY);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(dialog->atPoint), TRUE);
    return FALSE;
}

// A ring where the focus point is, over the preview's picture.
gboolean DrawFocusMarker(GtkWidget* area, GdkEventExpose*, gpointer data) {
    const auto* dialog = static_cast<const RefocusDialog*>(data);
    if (dialog->shown.focusAtPoint == 0) return FALSE;
    const gimp_shared::LayerPlace place = PlaceOf(dialog->photograph);
    gint x = 0, y = 0;
    gimp_preview_transform(GIMP_PREVIEW(dialog->frame.preview), dialog->shown.focusX - place.offsetX,
                           dialog->shown.focusY - place.offsetY, &x, &y);
    cairo_t* cairo = gdk_cairo_create(gtk_widget_get_window(area));
    for (const auto& [width, shade] : {std::pair{3.0, 0.0}, std::pair{1.0, 1.0}}) {
        cairo_set_line_width(cairo, width);
        cairo_set_source_rgb(cairo, shade, shade, shade);
        cairo_new_sub_path(cairo);
        cairo_arc(cairo, x + 0.5, y + 0.5, 7.0, 0.0, 2.0 * G_PI);
        cairo_move_to(cairo, x + 0.5, y - 11.5);
        cairo_line_to(cairo, x + 0.5, y - 3.5);
        cairo_move_to(cairo, x + 0.5, y + 4.5);
        cairo_line_to(cairo, x + 0.5, y + 12.5);
        cairo_move_to(cairo, x - 11.5, y + 0.5);
        cairo_line_to(cairo, x - 3.5, y + 0.5);
        cairo_move_to(cairo, x + 4.5, y + 0.5);
        cairo_line_to(cairo, x + 12.5, y + 0.5);
        cairo_stroke(cairo);
    }
    cairo_destroy(cairo);
    return FALSE;
}

// Once the preview has its size: its area centred on the point.
struct LookAt {
    GtkWidget* preview;
    gint x, y;
};

void CentreOnce(GtkWidget* preview, GtkAllocation*, gpointer data) {
    auto* look = static_cast<LookAt*>(data);
    gint width = 0, height = 0;
    gimp_preview_get_size(GIMP_PREVIEW(preview), &width, &height);
    g_signal_handlers_disconnect_by_func(preview, reinterpret_cast<gpointer>(CentreOnce), data);
    gimp_scrolled_preview_set_position(GIMP_SCROLLED_PREVIEW(preview), look->x - width / 2, look->y - height / 2);
}

bool AskForRefocus(const gimp_shared::FilterModule& module, gint32 layer, StoredRefocus& stored) {
    RefocusDialog dialog;
    dialog.image = gimp_item_get_image(layer);
    dialog.photograph = layer;
    dialog.shown = stored;
    // The preview's mask is made again only when a setting it depends on
    // changes, not when the preview scrolls or the strength changes.
    std::optional<std::pair<gint32, RefocusChoice>> maskInputs;
    std::optional<imaging::RasterImage> previewMask;
    const PreviewOfArea previewOf = [&](const GeglRectangle& area) {
        const std::pair<gint32, RefocusChoice> inputs{dialog.shown.map, ChoiceOf(dialog.shown)};
        if (inputs != maskInputs) {
            std::string problem;
            previewMask = MaskFor(layer, inputs.first, inputs.second, problem);
            maskInputs = inputs;
        }
        if (!previewMask) return UnfilteredPreview(layer, area);
        return FilterForPreview(module, layer, area, KeysOf(dialog.shown), &*previewMask);
    };
    dialog.frame = NewFilterDialog(gimp_shared::kRefocusName, layer, previewOf);
    GtkWidget* controls = dialog.frame.controls;

    GtkWidget* table = gtk_table_new(6, 2, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_box_pack_start(GTK_BOX(controls), table, FALSE, FALSE, 0);
    gtk_widget_show(table);
    GtkWidget* maps = gimp_drawable_combo_box_new(IsMapChoice, &dialog);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, "Depth _map:", 0.0f, 0.5f, maps, 1, FALSE);
    gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(maps), dialog.shown.map, G_CALLBACK(MapChosen), &dialog);
    dialog.focusDepth = AddSpin(dialog, table, 1, "Focus d_epth:", dialog.shown.focusDepth, 0.0, 1.0, 0.01, 3);
    dialog.focusX = AddSpin(dialog, table, 2, "Focus _x:", dialog.shown.focusX, -GIMP_MAX_IMAGE_SIZE,
                            GIMP_MAX_IMAGE_SIZE, 1.0, 0);
    dialog.focusY = AddSpin(dialog, table, 3, "Focus _y:", dialog.shown.focusY, -GIMP_MAX_IMAGE_SIZE,
                            GIMP_MAX_IMAGE_SIZE, 1.0, 0);
    AddSpin(dialog, table, 4, "_In focus:", dialog.shown.inFocus, 0.0, 1.0, 0.01, 3);
    AddSpin(dialog, table, 5, "_Full blur at:", dialog.shown.fullBlurAt, 0.0, 1.0, 0.01, 3);

    AddCheck(dialog.frame, controls, "Far is _bright", dialog.shown.farIsBright);
    AddRadios(dialog.frame, controls, {"Focus at a _depth", "Focus at a _point (click the preview)"},
              dialog.shown.focusAtPoint);
    GSList* focusRadios = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(controls));
    for (GList* child = children; child != nullptr; child = child->next) {
        if (GTK_IS_RADIO_BUTTON(child->data)) focusRadios = g_slist_append(focusRadios, child->data);
    }
    g_list_free(children);
    for (GSList* radio = focusRadios; radio != nullptr; radio = radio->next) {
        g_signal_connect(radio->data, "toggled", G_CALLBACK(FocusToggled), &dialog);
    }
    dialog.atPoint = GTK_WIDGET(g_slist_nth_data(focusRadios, 1));
    g_slist_free(focusRadios);

    GtkWidget* heading = gtk_label_new("Strength:");
    gtk_misc_set_alignment(GTK_MISC(heading), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(controls), heading, FALSE, FALSE, 0);
    gtk_widget_show(heading);
    std::vector<const char*> labels;
    for (const gimp_shared::DepthStrength& strength : gimp_shared::DepthStrengths()) labels.push_back(strength.label);
    AddRadios(dialog.frame, controls, labels, dialog.shown.strength);
    FollowFocusChoice(dialog);

    GtkWidget* area = gimp_preview_get_area(GIMP_PREVIEW(dialog.frame.preview));
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(area, "button-press-event", G_CALLBACK(RememberPress), &dialog);
    g_signal_connect(area, "button-release-event", G_CALLBACK(FocusAtClick), &dialog);
    g_signal_connect_after(area, "expose-event", G_CALLBACK(DrawFocusMarker), &dialog);
    const gimp_shared::LayerPlace place = PlaceOf(layer);
    LookAt look{dialog.frame.preview, place.width / 2, place.height / 2};
    if (dialog.shown.focusAtPoint != 0) {
        look = LookAt{dialog.frame.preview, dialog.shown.focusX - place.offsetX, dialog.shown.focusY - place.offsetY};
    }
    g_signal_connect_after(dialog.frame.preview, "size-allocate", G_CALLBACK(CentreOnce), &look);

    const bool accepted = RunDialog(dialog.frame);
    if (accepted) stored = dialog.shown;
    return accepted;
}

}  // namespace

void InstallRefocus(const char* menuPath) {
    const std::vector<GimpParamDef> arguments = RefocusArguments();
    gimp_install_procedure(gimp_shared::kRefocusProcedure, gimp_shared::kRefocusBlurb, gimp_shared::kRefocusHelp,
                           "Zevra", "Zevra", "2024", "Refocus...", "RGB*", GIMP_PLUGIN,
                           static_cast<gint>(arguments.size()), 0, arguments.data(), nullptr);
    gimp_plugin_menu_register(gimp_shared::kRefocusProcedure, menuPath);
}

FilterOutcome RunRefocus(GimpRunMode runMode, gint count, const GimpParam* arguments) {
    const auto refused = [](GimpPDBStatusType status, const std::string& message) {
        FilterOutcome outcome;
        outcome.status = status;
        outcome.message = message;
        return outcome;
    };
    std::string error;
    std::optional<gimp_shared::FilterModule> module =
        gimp_shared::FindModule(gimp_shared::Procedure(gimp_shared::FilterId::Depth), error);
    if (!module) return refused(GIMP_PDB_EXECUTION_ERROR, error);
    module->menuName = gimp_shared::kRefocusName;  // as the messages name it
    const gint32 layer = arguments[2].data.d_drawable;
    if (auto refusal = RefusalFor(*module, true, layer, true)) return refused(GIMP_PDB_EXECUTION_ERROR, *refusal);

    StoredRefocus stored;
    if (gimp_get_data_size(gimp_shared::kRefocusProcedure) == sizeof(StoredRefocus)) {
        gimp_get_data(gimp_shared::kRefocusProcedure, &stored);
    }
    if (runMode == GIMP_RUN_NONINTERACTIVE) {
        std::string callingError;
        const std::optional<StoredRefocus> given = ChoiceOfArguments(count, arguments, callingError);
        if (!given) return refused(GIMP_PDB_CALLING_ERROR, callingError);
        stored = *given;
    } else {
        stored.map = PreselectedMap(gimp_item_get_image(layer), layer, stored.map);
    }
    if (runMode == GIMP_RUN_INTERACTIVE && !AskForRefocus(*module, layer, stored)) {
        return refused(GIMP_PDB_CANCEL, "");
    }
    const std::optional<imaging::RasterImage> mask = MaskFor(layer, stored.map, ChoiceOf(stored), error);
    if (!mask) return refused(GIMP_PDB_EXECUTION_ERROR, error);
    FilterOutcome outcome = RunFilterOnDrawable(*module, true, layer, KeysOf(stored), &*mask);
    if (outcome.status == GIMP_PDB_SUCCESS) gimp_set_data(gimp_shared::kRefocusProcedure, &stored, sizeof(stored));
    return outcome;
}

}  // namespace zevra::gimp2
