// Refocus in the command line's words: the band from its options, its
// problems named by the options that caused them, and where the focus came from.
#pragma once

#include <string>

#include "tools/zevra/command_line.h"
#include "imaging/refocus/refocus.h"

namespace zevra::tool {

// --in-focus and --full-blur-at over the band's own defaults.
imaging::FocusBand BandOf(const RefocusOptions& options);

// The lens's options over the renderer's own defaults. The blur stands at
// --blur, or 0 for the checks when the picture's size will choose it.
lens::LensSettings LensSettingsOf(const RefocusOptions& options);

// "--full-blur-at must be above 0 and at most 1", "--focus-at 64,0 lies outside ..."
std::string Worded(const imaging::RefocusProblem& problem);

// "at 120,80 (depth 0.412)", "at the file's focal distance (depth 0.300)"...
std::string FocusWords(const imaging::ChosenFocus& focus);

}  // namespace zevra::tool
