// The host's filter cases: what kind of layer (and selection) it hands to a
// filter, in the order of a property list's filter-case table, and the bits of
// each entry's first flag byte. The host library, the command-line tool and the
// GIMP plug-in all choose and describe cases from this one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zevra::host {

enum class FilterCase : size_t {
    flatImage = 0,
    flatImageWithSelection = 1,
    floatingSelection = 2,
    editableTransparency = 3,
    editableTransparencyWithSelection = 4,
    protectedTransparency = 5,
    protectedTransparencyWithSelection = 6,
};

constexpr size_t kFilterCaseCount = 7;

// Flags 1 of a filter-case entry.
constexpr uint8_t kCaseFlagBlankData = 0x02;  // the filter works with fully transparent data
constexpr uint8_t kCaseFlagLayerMask = 0x04;  // the host is to deliver the layer mask as an extra plane

// How the property list names each case ("flat image without selection").
const char* FilterCaseName(FilterCase filterCase);

// The case a host uses for a layer, as an editor decides it.
FilterCase CaseOfLayer(bool hasTransparency, bool transparencyLocked, bool hasSelection, bool floating);

// Whether a module's table asks for the layer mask in a case: the flags 1 of
// each case, as ModuleSummary::filterCaseFlags holds them. A table without the
// case asks for nothing.
bool CaseWantsLayerMask(const std::vector<uint8_t>& caseFlags, FilterCase filterCase);

}  // namespace zevra::host
