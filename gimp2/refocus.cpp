/*
 * Blurs a layer by distance, with a second drawable as its depth map, and offers this to GIMP as a
 * procedure with a dialog. RunRefocus fills one StoredRefocus from the last run, the caller's
 * arguments or the dialog, turns it into a RefocusChoice through ChoiceOf, and writes the
 * refocused samples back only if they differ. In the dialog the controls write into
 * RefocusDialog::shown and ask for a redraw; the preview's callback then builds its renderer anew
 * if the map or the choice has changed. The settings are stored again only after a run that
 * succeeded.
 */
#include "gimp2/refocus.h"

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gimp2/filter_dialog.h"
#include "gimp_shared/filter_controls.h"
#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/refocus_choice.h"
#include "imaging/refocus/refocus.h"

namespace zevra::gimp2 {

namespace {

using gimp_shared::RefocusChoice;

// The choice as gimp_set_data keeps it between runs: plain values.
struct StoredRefocus {
    // RunRefocus saves and loads this struct as raw bytes and takes saved data only if its size
    // matches, so the members must stay plain values without pointers. Reordering them at the same
    // size would load one field into another.
    gint32 map = -1;  // the depth map's item
    gint32 farIsBright = 0;
    gint32 focusAtPoint = 0;
    gdouble focusDepth = RefocusChoice{}.focusDepth;
    // In image coordinates: the dialog adds the layer's offset after a click and subtracts it
    // before drawing the marker.
    gint32 focusX = 0, focusY = 0;
    gdouble inFocus = RefocusChoice{}.inFocus;
    gdouble blur = 0.0;  // 0: as the photograph's size suggests
    gint32 blades = 0;
    gdouble rotation = 0.0;
    gint32 highlights = 1;
};

// The order is a contract with ChoiceOfArguments, which reads by index. CommonArguments takes 0 to
// 2, so depth-map is 3 and highlights, the last of the 14, is 13. An argument inserted here shifts
// the indices there.
std::vector<GimpParamDef> RefocusArguments() {
    std::vector<GimpParamDef> arguments = CommonArguments();
    arguments.push_back(Argument(GIMP_PDB_DRAWABLE, "depth-map", "A layer or channel of the image: bright is near"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "far-is-bright", "The map is bright where the scene is far (0 or 1)"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "focus", "Focus { at a depth (0), at a point (1) }"));
    arguments.push_back(Argument(GIMP_PDB_FLOAT, "focus-depth", "The depth in focus: 0 farthest, 1 nearest"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "focus-x", "The point in focus, in image coordinates"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "focus-y", "The point in focus, in image coordinates"));
    arguments.push_back(Argument(GIMP_PDB_FLOAT, "in-focus", "The width of the band of depth kept sharp (0 to 1)"));
    arguments.push_back(Argument(GIMP_PDB_FLOAT, "blur",
                                 "The blur's radius in pixels at a depth difference of 1; 0: as the photograph's size "
                                 "suggests"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "blades", "The aperture's blades: 0 round, else 3 to 16"));
    arguments.push_back(Argument(GIMP_PDB_FLOAT, "rotation", "The blades' rotation in degrees"));
    arguments.push_back(Argument(GIMP_PDB_INT32, "highlights", "Small bright lights spread into bright discs (0 or 1)"));
    return arguments;
}

// The map is not part of the choice: callers read its samples with ReadMap and pass them
// separately. The preview and the final run both convert here, so the same settings reach both.
RefocusChoice ChoiceOf(const StoredRefocus& stored) {
    RefocusChoice choice;
    choice.farIsBright = stored.farIsBright != 0;
    choice.focusAtPoint = stored.focusAtPoint != 0;
    choice.focusDepth = stored.focusDepth;
    choice.focusX = stored.focusX;
    choice.focusY = stored.focusY;
    choice.inFocus = stored.inFocus;
    choice.blur = stored.blur;
    choice.blades = stored.blades;
    choice.rotation = stored.rotation;
    choice.highlights = stored.highlights != 0;
    return choice;
}

// Gives nothing, with callingError filled in, if the count or a flag is wrong; callingError is
// left alone on success.
std::optional<StoredRefocus> ChoiceOfArguments(gint count, const GimpParam* arguments, std::string& callingError) {
    const std::vector<GimpParamDef> expected = RefocusArguments();
    // This has to come before the reads below, since indices up to 13 exist only if the whole list
    // was passed.
    if (count != static_cast<gint>(expected.size())) {
        callingError = std::string(gimp_shared::kRefocusProcedure) + " takes " + ArgumentNames(expected);
        return std::nullopt;
    }
    StoredRefocus stored;
    // Indices follow the order in RefocusArguments, after the run mode, image and layer.
    stored.map = arguments[3].data.d_drawable;
    stored.farIsBright = arguments[4].data.d_int32;
    stored.focusAtPoint = arguments[5].data.d_int32;
    stored.focusDepth = arguments[6].data.d_float;
    stored.focusX = arguments[7].data.d_int32;
    stored.focusY = arguments[8].data.d_int32;
    stored.inFocus = arguments[9].data.d_float;
    stored.blur = arguments[10].data.d_float;
    stored.blades = arguments[11].data.d_int32;
    stored.rotation = arguments[12].data.d_float;
    stored.highlights = arguments[13].data.d_int32;
    // ChoiceOf takes any nonzero value as true, so without this test a focus of 2 would quietly
    // mean "at a point".
    if (!IsFlag(stored.farIsBright) || !IsFlag(stored.focusAtPoint) || !IsFlag(stored.highlights)) {
        callingError =
            std::string(gimp_shared::kRefocusProcedure) + ": far-is-bright, focus and highlights are each 0 or 1";
        return std::nullopt;
    }
    return stored;
}

// The id may come from an earlier run, so validity is tested before the other queries. Groups and
// layer masks count as drawables in GIMP and need their own tests; channels pass.
bool IsMapOf(gint32 image, gint32 photograph, gint32 item) {
    return item != photograph && gimp_item_is_valid(item) && gimp_item_get_image(item) == image &&
           gimp_item_is_drawable(item) && !gimp_item_is_group(item) && !gimp_item_is_layer_mask(item);
}

// An RGB layer can still hold a gray picture, so its pixels are judged, on a small thumbnail
// rather than the full layer.
bool LooksGray(gint32 drawable) {
    if (gimp_item_is_channel(drawable) || gimp_drawable_is_gray(drawable)) return true;
    // These go in as the wanted size and come back as the thumbnail's real one, so the byte count
    // is worked out afterwards: 64 by 43 at 3 bytes per pixel is 8256 bytes.
    gint width = 64, height = 64, bytesPerPixel = 0;
    guchar* thumbnail = gimp_drawable_get_thumbnail_data(drawable, &width, &height, &bytesPerPixel);
    if (thumbnail == nullptr) return false;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bytesPerPixel);
    const bool gray = gimp_shared::AllGray(std::span<const uint8_t>(thumbnail, size), bytesPerPixel);
    // The span above only views this memory, so it is freed after AllGray has looked at it.
    g_free(thumbnail);
    return gray;
}

// The last run's map if it is still in this image, else a likely one.
gint32 PreselectedMap(gint32 image, gint32 photograph, gint32 last) {
    // The stored id may belong to a closed image, to another image or to the very layer being
    // refocused now; IsMapOf turns all of these down.
    if (IsMapOf(image, photograph, last)) return last;
    std::vector<gint32> candidates;
    gint count = 0;
    gint* layers = gimp_image_get_layers(image, &count);
    for (gint at = 0; at < count; ++at) {
        if (IsMapOf(image, photograph, layers[at])) candidates.push_back(layers[at]);
    }
    g_free(layers);
    gint* channels = gimp_image_get_channels(image, &count);
    // Channels skip IsMapOf: they come from this image and are neither groups nor layer masks, and
    // the photograph is a layer.
    for (gint at = 0; at < count; ++at) candidates.push_back(channels[at]);
    g_free(channels);
    std::vector<gimp_shared::MapCandidate> described;
    for (gint32 candidate : candidates) {
        gchar* name = gimp_item_get_name(candidate);
        // Filled in step with candidates, so the index LikelyDepthMap returns also finds the item:
        // after two accepted layers, index 2 is the first channel.
        described.push_back({name != nullptr ? name : "", LooksGray(candidate)});
        g_free(name);
    }
    const std::optional<size_t> likely = gimp_shared::LikelyDepthMap(described);
    // With -1 the user can still choose a map in the dialog; a run without a dialog ends with
    // kNeedsDepthMap.
    return likely ? candidates[*likely] : -1;
}

// Looser than IsMapOf: it tells only that there is an item to read. Both calls of ReadMap in the
// preview and in RunRefocus come after this test.
bool IsMap(gint32 map) { return map != -1 && gimp_item_is_valid(map); }

// The layer's samples within `area` of the layer seen at `scale`, as the user
// sees them.
imaging::RasterImage ReadScaled(gint32 layer, const GeglRectangle& area, double scale) {
    // The channels, alpha and depth here are the ones SeenFormat works out, so the samples GEGL
    // writes fit this buffer.
    imaging::RasterImage picture = imaging::BlankImage(area.width, area.height, gimp_drawable_is_rgb(layer) ? 3 : 1,
                                                       gimp_drawable_has_alpha(layer), DeliveredDepth(layer));
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    // GEGL takes the area in scaled coordinates: at scale 0.5 an area of 200 by 150 at (100, 50)
    // covers 400 by 300 layer pixels from (200, 100). Clamping repeats the edge pixels, so scaling
    // at the border does not mix in empty ones.
    gegl_buffer_get(buffer, &area, scale, SeenFormat(layer), picture.samples.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_CLAMP);
    g_object_unref(buffer);
    return picture;
}

// What the preview draws of the view: the part it needs refocused (or as
// it is, without a preview to render), drawn at the view's scale.
std::vector<uint8_t> RefocusedView(gint32 layer, const gimp_shared::RefocusPreview* preview,
                                   const gimp_shared::PreviewView& view) {
    const gimp_shared::ScaledPart part = gimp_shared::PartForView(preview, view, PlaceOf(layer));
    const imaging::RasterImage seen = ReadScaled(layer, GeglRectangle{part.x, part.y, part.width, part.height}, part.scale);
    // The part is shown as read both without a preview and if Render returns nothing.
    const std::optional<imaging::RasterImage> refocused =
        preview != nullptr ? preview->Render(seen, part.x, part.y, part.scale) : std::nullopt;
    // The part may be laid out differently from the view, so ViewOf brings it to the view before
    // ForDisplay makes it 8-bit.
    return ForDisplay(layer, gimp_shared::ViewOf(refocused ? *refocused : seen, part, view));
}

// ---- the dialog ------------------------------------------------------------

struct RefocusDialog {
    gint32 image = -1;
    gint32 photograph = -1;
    // AddSpin hands the addresses of these fields to signal handlers, so the dialog object must
    // stay in place while its widgets live.
    StoredRefocus shown;
    FilterDialog frame;
    GtkWidget* focusDepth = nullptr;
    GtkWidget* focusX = nullptr;
    GtkWidget* focusY = nullptr;
    GtkWidget* atPoint = nullptr;
    GtkWidget* rotation = nullptr;
    // Where the button last went down, in the preview area's coordinates; FocusAtClick compares
    // the release with it.
    double pressX = 0, pressY = 0;
};

// The focus depth can be changed while focusing at a depth, the point while
// focusing at a point, the rotation with blades.
void FollowFocusChoice(RefocusDialog& dialog) {
    // Of the four widgets used below, rotation is assigned last, so this one test covers the
    // others too. Creating it earlier in AskForRefocus would break that.
    if (dialog.rotation == nullptr) return;  // the controls are still being made
    const bool atPoint = dialog.shown.focusAtPoint != 0;
    gtk_widget_set_sensitive(dialog.focusDepth, !atPoint);
    gtk_widget_set_sensitive(dialog.focusX, atPoint);
    gtk_widget_set_sensitive(dialog.focusY, atPoint);
    // A round aperture has no rotation.
    gtk_widget_set_sensitive(dialog.rotation, dialog.shown.blades > 0);
}

// gimp_preview_invalidate only schedules the drawing, so several changes in quick succession end
// in one new picture.
void Redraw(RefocusDialog& dialog) {
    FollowFocusChoice(dialog);
    gimp_preview_invalidate(GIMP_PREVIEW(dialog.frame.preview));
}

// Ties one spin button to one field of the dialog. It is allocated in AddSpin and belongs to the
// signal connection, which deletes it.
template <typename Value>
struct SpinBinding {
    RefocusDialog* dialog;
    Value* value;
};

// Instantiated per field type; for the gint32 fields the cast cuts off any fraction.
template <typename Value>
void SpinChanged(GtkSpinButton* spin, gpointer data) {
    auto* binding = static_cast<SpinBinding<Value>*>(data);
    *binding->value = static_cast<Value>(gtk_spin_button_get_value(spin));
    Redraw(*binding->dialog);
}

// The button edits value in place, so value must outlive the widget; the callers pass fields of
// dialog.shown.
template <typename Value>
GtkWidget* AddSpin(RefocusDialog& dialog, GtkWidget* table, int row, const char* label, Value& value, double low,
                   double high, double step, int digits) {
    GtkWidget* spin = gtk_spin_button_new_with_range(low, high, step);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), static_cast<guint>(digits));
    // Set before the handler is connected, so filling in the first value neither writes back nor
    // asks for a redraw.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), static_cast<double>(value));
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row, label, 0.0f, 0.5f, spin, 1, FALSE);
    auto* binding = new SpinBinding<Value>{&dialog, &value};
    // g_signal_connect has no place for a destroy function. This form does, and deletes the
    // binding once the handler is disconnected or the button destroyed.
    g_signal_connect_data(spin, "value-changed", G_CALLBACK(SpinChanged<Value>), binding,
                          [](gpointer data, GClosure*) { delete static_cast<SpinBinding<Value>*>(data); },
                          static_cast<GConnectFlags>(0));
    return spin;
}

// GIMP asks this for the drawables of the open images; comparing the image first spares the
// further queries for those of other images.
gboolean IsMapChoice(gint32 image, gint32 item, gpointer data) {
    const auto* dialog = static_cast<const RefocusDialog*>(data);
    return image == dialog->image && IsMapOf(dialog->image, dialog->photograph, item);
}

void MapChosen(GtkWidget* combo, gpointer data) {
    auto* dialog = static_cast<RefocusDialog*>(data);
    gint value = -1;
    // With nothing active in the combo box the map keeps its former value.
    if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(combo), &value)) dialog->shown.map = value;
    if (dialog->frame.preview != nullptr) Redraw(*dialog);
}

// Only follows up a change of the radio buttons, which AddRadios ties to shown.focusAtPoint. A
// switch runs it twice, once for the button going off and once for the one going on.
void FocusToggled(GtkToggleButton*, gpointer data) { Redraw(*static_cast<RefocusDialog*>(data)); }

gboolean RememberPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* dialog = static_cast<RefocusDialog*>(data);
    dialog->pressX = event->x;
    dialog->pressY = event->y;
    // FALSE lets the press go on to the preview's own handler, which pans.
    return FALSE;
}

// A click on the preview (a press and release without dragging, which pans)
// focuses at that point of the picture.
gboolean FocusAtClick(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* dialog = static_cast<RefocusDialog*>(data);
    // Up to 3 pixels of movement on each axis still count as a click: from (100, 80) to (103, 78)
    // does, to (104, 80) is a drag.
    if (event->button != 1 || std::abs(event->x - dialog->pressX) > 3 || std::abs(event->y - dialog->pressY) > 3) {
        return FALSE;
    }
    gint x = 0, y = 0;
    // Undoes the preview's scroll and zoom, giving a point in the layer's own coordinates.
    gimp_preview_untransform(GIMP_PREVIEW(dialog->frame.preview), static_cast<gint>(event->x),
                             static_cast<gint>(event->y), &x, &y);
    const gimp_shared::LayerPlace place = PlaceOf(dialog->photograph);
    if (x < 0 || y < 0 || x >= place.width || y >= place.height) return FALSE;
    // From layer to image coordinates: (40, 25) in a layer at offset (100, -10) becomes (140, 15).
    // Going through the spin buttons lets SpinChanged update the fields; it works even while they
    // are insensitive, which stops only the user.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(dialog->focusX), x + place.offsetX);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(dialog->focusY), y + place.offsetY);
    // Switched last, so the point is already in place when focusing at a point begins.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(dialog->atPoint), TRUE);
    return FALSE;
}

// A ring where the focus point is, over the preview's picture.
gboolean DrawFocusMarker(GtkWidget* area, GdkEventExpose*, gpointer data) {
    const auto* dialog = static_cast<const RefocusDialog*>(data);
    if (dialog->shown.focusAtPoint == 0) return FALSE;
    const gimp_shared::LayerPlace place = PlaceOf(dialog->photograph);
    gint x = 0, y = 0;
    // The reverse of FocusAtClick: the offset comes off first, so image point (140, 15) is again
    // (40, 25) in that layer, then scroll and zoom are applied.
    gimp_preview_transform(GIMP_PREVIEW(dialog->frame.preview), dialog->shown.focusX - place.offsetX,
                           dialog->shown.focusY - place.offsetY, &x, &y);
    cairo_t* cairo = gdk_cairo_create(gtk_widget_get_window(area));
    for (const auto& [width, shade] : {std::pair{3.0, 0.0}, std::pair{1.0, 1.0}}) {
        cairo_set_line_width(cairo, width);
        cairo_set_source_rgb(cairo, shade, shade, shade);
        cairo_new_sub_path(cairo);
        // The added 0.5 centres the marker on a pixel, which keeps the thin lines sharp. The four
        // strokes run from 4 to 12 pixels off the centre, crossing the ring at 7 and leaving the
        // point itself uncovered.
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
    // The point to centre on, in the layer's coordinates.
    gint x, y;
};

// The preview has no usable size before its first allocation, so centring waits for that signal.
void CentreOnce(GtkWidget* preview, GtkAllocation*, gpointer data) {
    auto* look = static_cast<LookAt*>(data);
    gint width = 0, height = 0;
    gimp_preview_get_size(GIMP_PREVIEW(preview), &width, &height);
    // Disconnected before the move, so later allocations leave the user's own scroll position
    // alone.
    g_signal_handlers_disconnect_by_func(preview, reinterpret_cast<gpointer>(CentreOnce), data);
    // The position is the view's upper left corner: centring (1000, 700) in a view of 400 by 300
    // gives (800, 550).
    gimp_scrolled_preview_set_position(GIMP_SCROLLED_PREVIEW(preview), look->x - width / 2, look->y - height / 2);
}

// Works on a copy in dialog.shown, so stored is unchanged if the user cancels. The handlers point
// to locals of this function, which therefore have to last until RunDialog returns.
bool AskForRefocus(gint32 layer, StoredRefocus& stored) {
    RefocusDialog dialog;
    dialog.image = gimp_item_get_image(layer);
    dialog.photograph = layer;
    dialog.shown = stored;
    // The preview's map, focus and blur are found again only when a setting
    // changes, not when the preview scrolls.
    std::optional<std::pair<gint32, RefocusChoice>> previewInputs;
    std::unique_ptr<gimp_shared::RefocusPreview> preview;
    const PreviewOfView previewOf = [&](const gimp_shared::PreviewView& view) {
        const std::pair<gint32, RefocusChoice> inputs{dialog.shown.map, ChoiceOf(dialog.shown)};
        // previewInputs starts empty, which equals no inputs, so the first call goes in here.
        if (inputs != previewInputs) {
            // Dropped before the map is tested, so a choice without a usable map leaves no
            // renderer of the former map behind.
            preview.reset();
            if (IsMap(inputs.first)) {
                preview = std::make_unique<gimp_shared::RefocusPreview>(ReadMap(inputs.first), inputs.second,
                                                                        PlaceOf(layer));
            }
            // Remembered even if there was no map, so scrolling does not try again.
            previewInputs = inputs;
        }
        // A renderer that reports a problem is kept but not used; the view then shows the layer as
        // it is.
        const bool renders = preview && preview->Problem().empty();
        return RefocusedView(layer, renders ? preview.get() : nullptr, view);
    };
    dialog.frame = NewZoomedDialog(gimp_shared::kRefocusName, layer, previewOf);
    GtkWidget* controls = dialog.frame.controls;

    // Eight rows: the map's combo box and the seven spin buttons.
    GtkWidget* table = gtk_table_new(8, 2, FALSE);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_box_pack_start(GTK_BOX(controls), table, FALSE, FALSE, 0);
    gtk_widget_show(table);
    GtkWidget* maps = gimp_drawable_combo_box_new(IsMapChoice, &dialog);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, 0, "Depth _map:", 0.0f, 0.5f, maps, 1, FALSE);
    // Besides connecting, this calls MapChosen once straight away, before the spin buttons exist;
    // the test at the top of FollowFocusChoice is there for this.
    gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(maps), dialog.shown.map, G_CALLBACK(MapChosen), &dialog);
    dialog.focusDepth = AddSpin(dialog, table, 1, "Focus d_epth:", dialog.shown.focusDepth, 0.0, 1.0, 0.01, 3);
    // The range goes below zero because a layer can lie left of or above the image's origin.
    dialog.focusX = AddSpin(dialog, table, 2, "Focus _x:", dialog.shown.focusX, -GIMP_MAX_IMAGE_SIZE,
                            GIMP_MAX_IMAGE_SIZE, 1.0, 0);
    dialog.focusY = AddSpin(dialog, table, 3, "Focus _y:", dialog.shown.focusY, -GIMP_MAX_IMAGE_SIZE,
                            GIMP_MAX_IMAGE_SIZE, 1.0, 0);
    AddSpin(dialog, table, 4, "_In focus:", dialog.shown.inFocus, 0.0, 1.0, 0.01, 3);
    AddSpin(dialog, table, 5, "B_lur (px):", dialog.shown.blur, 0.0, imaging::kMostBlur, 1.0, 1);
    AddSpin(dialog, table, 6, "Bl_ades:", dialog.shown.blades, 0.0, 16.0, 1.0, 0);
    dialog.rotation = AddSpin(dialog, table, 7, "_Rotation:", dialog.shown.rotation, -360.0, 360.0, 1.0, 1);

    AddCheck(dialog.frame, controls, "Far is _bright", dialog.shown.farIsBright);
    AddCheck(dialog.frame, controls, "_Highlights", dialog.shown.highlights);
    AddRadios(dialog.frame, controls, {"Focus at a _depth", "Focus at a _point (click the preview)"},
              dialog.shown.focusAtPoint);
    // The radio buttons are picked out of the box by type, in packing order, so index 1 is "at a
    // point". Another radio button packed ahead of them would shift that.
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

    // Earlier calls returned early or ran before the later widgets existed, so the first
    // sensitivity is set here.
    FollowFocusChoice(dialog);

    GtkWidget* area = gimp_preview_get_area(GIMP_PREVIEW(dialog.frame.preview));
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(area, "button-press-event", G_CALLBACK(RememberPress), &dialog);
    g_signal_connect(area, "button-release-event", G_CALLBACK(FocusAtClick), &dialog);
    // Connected to run after the area's own drawing, which would otherwise cover the marker.
    g_signal_connect_after(area, "expose-event", G_CALLBACK(DrawFocusMarker), &dialog);
    const gimp_shared::LayerPlace place = PlaceOf(layer);
    // Opens at the layer's middle, or at the focus point if that is in use.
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

// Installing comes first, since the menu entry refers to the procedure by name. "RGB*" offers it
// for RGB images with or without alpha.
void InstallRefocus(const char* menuPath) {
    const std::vector<GimpParamDef> arguments = RefocusArguments();
    gimp_install_procedure(gimp_shared::kRefocusProcedure, gimp_shared::kRefocusBlurb, gimp_shared::kRefocusHelp,
                           "Zevra", "Zevra", "2024", "Refocus...", "RGB*", GIMP_PLUGIN,
                           static_cast<gint>(arguments.size()), 0, arguments.data(), nullptr);
    gimp_plugin_menu_register(gimp_shared::kRefocusProcedure, menuPath);
}

// Ends early with a status and message on refusal, bad arguments, cancelling, a missing map or a
// failed refocus; none of these touches the layer or the stored settings.
FilterOutcome RunRefocus(GimpRunMode runMode, gint count, const GimpParam* arguments) {
    const auto refused = [](GimpPDBStatusType status, const std::string& message) {
        FilterOutcome outcome;
        outcome.status = status;
        outcome.message = message;
        return outcome;
    };
    // Index 2 is the layer in CommonArguments.
    const gint32 layer = arguments[2].data.d_drawable;
    if (auto refusal = RefusalForRefocus(layer)) return refused(GIMP_PDB_EXECUTION_ERROR, *refusal);

    StoredRefocus stored;
    // With no saved data, or data of another size, the defaults of StoredRefocus stand.
    if (gimp_get_data_size(gimp_shared::kRefocusProcedure) == sizeof(StoredRefocus)) {
        gimp_get_data(gimp_shared::kRefocusProcedure, &stored);
    }
    if (runMode == GIMP_RUN_NONINTERACTIVE) {
        std::string callingError;
        const std::optional<StoredRefocus> given = ChoiceOfArguments(count, arguments, callingError);
        if (!given) return refused(GIMP_PDB_CALLING_ERROR, callingError);
        // A scripted call replaces the stored settings as a whole, so nothing of an earlier run
        // mixes in.
        stored = *given;
    } else {
        stored.map = PreselectedMap(gimp_item_get_image(layer), layer, stored.map);
    }
    const gimp_shared::LayerPlace place = PlaceOf(layer);
    if (runMode == GIMP_RUN_INTERACTIVE) {
        // Puts a real radius in the dialog's blur field instead of 0, rounded to whole pixels.
        if (stored.blur == 0.0) stored.blur = std::round(gimp_shared::DefaultBlur(place.width, place.height));
        if (!AskForRefocus(layer, stored)) return refused(GIMP_PDB_CANCEL, "");
    }
    // Still needed after every way in: an argument may name no item, no likely map may have been
    // found, and the dialog can be accepted without one.
    if (!IsMap(stored.map)) return refused(GIMP_PDB_EXECUTION_ERROR, gimp_shared::kNeedsDepthMap);
    gimp_progress_init(gimp_shared::kRefocusName);
    const imaging::RasterImage seen = ReadAsSeen(layer, GeglRectangle{0, 0, place.width, place.height});
    std::string problem;
    const std::optional<imaging::RasterImage> refocused = gimp_shared::RefocusLayer(
        seen, ReadMap(stored.map), ChoiceOf(stored), place, [](double done) { gimp_progress_update(done); }, problem);
    if (!refocused) return refused(GIMP_PDB_EXECUTION_ERROR, problem);
    FilterOutcome outcome;
    // Equal samples mean no write and so no undo step.
    outcome.changed = refocused->samples != seen.samples;
    if (outcome.changed) WriteAsSeen(layer, *refocused);
    gimp_progress_update(1.0);
    // Kept even if the picture did not change, since the run itself succeeded.
    gimp_set_data(gimp_shared::kRefocusProcedure, &stored, sizeof(stored));
    return outcome;
}

}  // namespace zevra::gimp2
