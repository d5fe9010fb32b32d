// Refocus, the one call each front end makes: a depth map as nearness, the
// picture's size, what the user asked for and what the file stores give the
// focus and Depth's mask; or a problem, as a kind and its values, which each
// front end words in its own terms (an option's name, a dialog's field).
#pragma once

#include "imaging/raster_image.h"
#include "imaging/refocus/focus_mask.h"

namespace zevra::imaging {

enum class RefocusProblemKind {
    None,
    FocusPointOutside,     // x, y outside the picture of width × height
    FocusDepthOutOfRange,  // value: the focus nearness, not within 0..1
    InFocusOutOfRange,     // value: the sharp band's width, not within 0..1
    FullBlurOutOfRange,    // value: the full-blur distance, not above 0 and at most 1
    EmptyMap,              // the depth map has no pixels
};

struct RefocusProblem {
    RefocusProblemKind kind = RefocusProblemKind::None;
    double value = 0.0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    explicit operator bool() const { return kind != RefocusProblemKind::None; }
};

// What is wrong with the band's widths and focus, if anything.
RefocusProblem BandProblem(const FocusBand& band);

// The focus: the request, else the file's own, else the picture's centre; a
// problem when the requested point lies outside the picture or the requested
// depth outside 0..1.
RefocusProblem ChooseFocus(const NearnessField& nearness, const FocusRequest& request, const StoredFocus& stored,
                           ChosenFocus& chosen);

struct RefocusRequest {
    const NearnessMap& map;  // at the map's own resolution
    int width = 0;           // the picture's
    int height = 0;
    FocusRequest focus;
    StoredFocus stored;      // the file's own focus, if it has one
    FocusBand band;          // its focus is the one chosen, whatever it holds here
    int bitDepth = 8;        // the mask's: the picture's, 8 or 16
};

struct RefocusedMask {
    RefocusProblem problem;  // when set, nothing else holds
    ChosenFocus focus;
    RasterImage mask;
};

RefocusedMask MakeRefocusMask(const RefocusRequest& request);

}  // namespace zevra::imaging
