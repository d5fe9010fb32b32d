/*
 * Chooses the filter case for a layer, names it, and looks up whether a module wants the layer
 * mask in it. The value of a FilterCase doubles as the index into the module's flags, so the enum
 * must keep the table's order.
 */
#include "host/filter_cases.h"

namespace zevra::host {

const char* FilterCaseName(FilterCase filterCase) {
    switch (filterCase) {
        case FilterCase::flatImage: return "flat image without selection";
        case FilterCase::flatImageWithSelection: return "flat image with selection";
        case FilterCase::floatingSelection: return "floating selection";
        case FilterCase::editableTransparency: return "editable transparency without selection";
        case FilterCase::editableTransparencyWithSelection: return "editable transparency with selection";
        case FilterCase::protectedTransparency: return "protected transparency without selection";
        case FilterCase::protectedTransparencyWithSelection: return "protected transparency with selection";
    }
    return "unknown filter case";
}

// Floating outranks everything else, and the lock counts only where there is transparency: a
// locked layer without transparency but with a selection is flatImageWithSelection.
FilterCase CaseOfLayer(bool hasTransparency, bool transparencyLocked, bool hasSelection, bool floating) {
    if (floating) return FilterCase::floatingSelection;
    if (!hasTransparency) return hasSelection ? FilterCase::flatImageWithSelection : FilterCase::flatImage;
    if (transparencyLocked) {
        return hasSelection ? FilterCase::protectedTransparencyWithSelection : FilterCase::protectedTransparency;
    }
    return hasSelection ? FilterCase::editableTransparencyWithSelection : FilterCase::editableTransparency;
}

bool CaseWantsLayerMask(const std::vector<uint8_t>& caseFlags, FilterCase filterCase) {
    const auto index = static_cast<size_t>(filterCase);
    // The size is tested before the entry is read, so a table of three entries answers false for
    // protectedTransparency (5).
    return index < caseFlags.size() && (caseFlags[index] & kCaseFlagLayerMask) != 0;
}

}  // namespace zevra::host
