// Refocus, the one call each front end makes: a depth map as nearness, the
// picture's size, what the user asked for and what the file stores give the
// focus and Depth's mask; or a problem, as a kind and its values, which each
// front end words in its own terms (an option's name, a dialog's field).
#pragma once

#include <optional>
#include <string>

#include "imaging/image_metadata.h"
#include "imaging/raster_image.h"
#include "imaging/refocus/focus_mask.h"
#include "lens/lens_render.h"

namespace zevra::imaging {

enum class RefocusProblemKind {
    None,
    FocusPointOutside,     // x, y outside the picture of width × height
    FocusDepthOutOfRange,  // value: the focus nearness, not within 0..1
    InFocusOutOfRange,     // value: the sharp band's width, not within 0..1
    FullBlurOutOfRange,    // value: the full-blur distance, not above 0 and at most 1
    EmptyMap,              // the depth map has no pixels
    NoKnownDepth,          // every sample of the map is marked unknown
    BlurOutOfRange,        // value: the lens's blur in pixels, not within 0..kMostBlur
    BladesOutOfRange,      // value: the aperture's blades, neither 0 nor 3..16
    RotationOutOfRange,    // value: the blades' rotation, not a finite angle
    HighlightGainOutOfRange,       // value: below 1 or above kMostHighlightGain
    HighlightThresholdOutOfRange,  // value: not above 0 and at most 1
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

// A problem that one value says.
RefocusProblem ProblemOf(RefocusProblemKind kind, double value);

// What is wrong with the band's widths and focus, if anything.
RefocusProblem BandProblem(const FocusBand& band);

// The focus: the request, else the file's own, else the picture's centre; a
// problem when the requested point lies outside the picture or the requested
// depth outside 0..1.
RefocusProblem ChooseFocus(const NearnessField& nearness, const FocusRequest& request, const StoredFocus& stored,
                           ChosenFocus& chosen);

struct RefocusRequest {
    const NearnessMap& map;  // at the map's own resolution, NaN where unknown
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

// ---- The lens ----------------------------------------------------------------

// The lens's blur B when none is asked for: a radius of this fraction of the
// picture's diagonal at a nearness difference of 1, which looks like a phone's
// portrait mode (about 100 pixels on a 12-megapixel photograph).
constexpr double kDefaultBlurOfDiagonal = 0.02;
constexpr double kMostBlur = 1000.0;
constexpr double kMostHighlightGain = 100.0;

double DefaultBlur(int width, int height);

// What is wrong with the lens's band (its focus and width), blur, aperture
// and highlights, if anything.
RefocusProblem LensProblem(const lens::LensSettings& settings);

struct LensRequest {
    const RasterImage& picture;
    const ImageMetadata& metadata;  // its colour profile names the transfer curve
    const NearnessMap& map;         // at the map's own resolution, NaN where unknown
    FocusRequest focus;
    StoredFocus stored;
    std::optional<double> blur;     // B in pixels; none: DefaultBlur
    lens::LensSettings settings;    // its band's focus and blur and its threads are the call's own
    bool wantBlurMap = false;
};

struct LensRefocused {
    RefocusProblem problem;  // when set, nothing else holds
    ChosenFocus focus;
    double blur = 0.0;       // B as used, in pixels
    std::string light;       // the transfer curve decoded: "sRGB (the file names no colour profile)"...
    RasterImage picture;     // the photograph's shape and depth
    RasterImage blurMap;     // when asked: 16-bit gray, the circle of confusion's radius in pixels × 256
    bool blurMapClipped = false;  // some radius was beyond the 256 px it holds, and is stored as its largest
};

// The photograph refocused as a lens would have taken it, in linear light,
// on every processor the process may use.
LensRefocused RefocusWithLens(const LensRequest& request);

// The most that refocusing a picture this size takes beside the picture and
// its file: the nearness map it is given (taken as the picture's size) and
// the map filled and stretched, the picture in light, and what the renderer
// holds with its result.
size_t LensWorkingBytes(int width, int height, int channels);

}  // namespace zevra::imaging
