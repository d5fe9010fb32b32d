// The GIMP 2.10 dialogs: the controls of a filter beside a preview of it on
// the visible part of the layer, drawn again whenever a control changes.
// There is no Help button: GIMP's manual has no page for these filters.
#pragma once

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <functional>
#include <string>
#include <vector>

#include "gimp_shared/filter_procedures.h"
#include "gimp_shared/module_run.h"
#include "gimp_shared/refocus_choice.h"

namespace zevra::gimp2 {

// The preview's picture of an area of the drawable (8-bit samples of its
// channels) with the controls as they are now.
using PreviewOfArea = std::function<std::vector<uint8_t>(const GeglRectangle&)>;

// The choice of a filter's dialog, as gimp_set_data stores it between runs:
// plain 32-bit values.
struct FilterChoice {
    gint32 strength = 0;  // an index of DepthStrengths()
    gint32 keepRed = 0, keepGreen = 0, keepBlue = 0;
};

host::HeldKeys KeysOf(gimp_shared::Controls controls, const FilterChoice& choice);

// A dialog: its controls go into `controls`, the preview above them.
struct FilterDialog {
    GtkWidget* dialog = nullptr;
    GtkWidget* controls = nullptr;
    GtkWidget* preview = nullptr;
};

// The preview draws with `previewOf`, which must outlive the dialog.
FilterDialog NewFilterDialog(const std::string& title, gint32 drawable, const PreviewOfArea& previewOf);

// The preview's picture of what it shows, with the controls as they are now.
using PreviewOfView = std::function<std::vector<uint8_t>(const gimp_shared::PreviewView&)>;

// The same with a preview that zooms as well as scrolls.
FilterDialog NewZoomedDialog(const std::string& title, gint32 drawable, const PreviewOfView& previewOf);

// True on OK; the dialog is gone afterwards.
bool RunDialog(FilterDialog& dialog);

// A check button for a 0-or-1 value, which redraws the preview when toggled.
GtkWidget* AddCheck(const FilterDialog& dialog, GtkWidget* box, const char* label, gint32& value);

// Radio buttons for an index, which redraw the preview when the choice changes.
void AddRadios(const FilterDialog& dialog, GtkWidget* box, const std::vector<const char*>& labels, gint32& index);

// A label in italics under the controls.
void AddHint(GtkWidget* box, const char* text);

using PreviewOfChoice = std::function<std::vector<uint8_t>(const GeglRectangle&, const FilterChoice&)>;

// The dialog of Depth (its strength) or Alpha (the channels it keeps); true on OK.
bool AskForFilterChoice(const std::string& title, const gimp_shared::FilterProcedure& procedure, gint32 drawable,
                        FilterChoice& choice, const PreviewOfChoice& previewOf);

}  // namespace zevra::gimp2
