// Refocus in both GIMPs: the layer refocused as a lens would have taken it,
// from a depth map of the image (a layer or a channel; bright is near unless
// far is bright), in linear light, as `zevra apply lens` refocuses a file.
// Each plug-in reads the layer and the map as the user sees them and the
// settings from its own dialog; the procedure's texts, the refocused layer
// and its problems, the preview's part of it, and which item of the image is
// likely the map are here once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "imaging/raster_image.h"
#include "imaging/refocus/focus_mask.h"

namespace zevra::gimp_shared {

inline constexpr char kRefocusProcedure[] = "plug-in-zevra-refocus";
inline constexpr char kRefocusName[] = "Refocus";  // as menus and messages name it
extern const char kRefocusBlurb[];
extern const char kRefocusHelp[];

// What the user chose, apart from the map itself.
struct RefocusChoice {
    bool farIsBright = false;
    bool focusAtPoint = false;   // else at focusDepth
    int focusX = 0, focusY = 0;  // image coordinates
    double focusDepth = 0.5;     // 0 farthest, 1 nearest
    double inFocus = 0.0;        // the width of the band of depth kept sharp
    double blur = 0.0;           // the blur's radius in pixels at a depth difference of 1; 0: DefaultBlur
    int blades = 0;              // 0 a round aperture, else 3 to 16 blades
    double rotation = 0.0;       // the blades' rotation in degrees
    bool highlights = true;      // small bright lights spread into bright discs
    bool operator==(const RefocusChoice&) const = default;
};

// The blur a photograph of this size gets when none is chosen.
double DefaultBlur(int width, int height);

// The layer's place in the image.
struct LayerPlace {
    int offsetX = 0, offsetY = 0;
    int width = 0, height = 0;
};

// Why Refocus cannot run without a map, for both plug-ins.
extern const char kNeedsDepthMap[];

// The layer (8- or 16-bit samples as the user sees them, the layer's size)
// refocused from the map (16-bit gray as the user sees it); or nothing, and
// why, worded for the user in image coordinates.
// `progress` is told how much is done (0 to 1), and may be empty.
std::optional<imaging::RasterImage> RefocusLayer(const imaging::RasterImage& layer, const imaging::RasterImage& map,
                                                 const RefocusChoice& choice, const LayerPlace& place,
                                                 const std::function<void(double)>& progress, std::string& problem);

// A preview's parts of the layer refocused, each from the part around it: the
// map, the focus and the blur are found once for the whole layer.
class RefocusPreview {
public:
    // A problem (worded as RefocusLayer words it) leaves the preview unable to render.
    RefocusPreview(const imaging::RasterImage& map, const RefocusChoice& choice, const LayerPlace& place);
    RefocusPreview(const RefocusPreview&) = delete;  // the stretched nearness reads the object's own map
    RefocusPreview& operator=(const RefocusPreview&) = delete;
    const std::string& Problem() const { return problem_; }

    // How far around an area the preview reads the layer: the largest blur,
    // in pixels of the layer shown at `scale`.
    int Margin(double scale = 1.0) const;

    // `part`, the layer's samples shown at `scale` (1: as they are, 0.25: a
    // quarter of the width) within (x, y, part.width, part.height) of that
    // scale's coordinates, refocused as the layer would be, seen at that scale.
    std::optional<imaging::RasterImage> Render(const imaging::RasterImage& part, int x, int y,
                                               double scale = 1.0) const;

private:
    std::optional<imaging::NearnessMap> nearness_;
    std::optional<imaging::StretchedNearness> stretched_;
    RefocusChoice choice_;
    LayerPlace place_;
    double focus_ = 0.5;
    double blur_ = 0.0;
    std::string problem_;
};

// What a preview shows: `width` x `height` pixels whose top left is the
// layer's pixel (x, y), at `factor` (2: twice the size, 0.25: a quarter).
struct PreviewView {
    double x = 0, y = 0;
    double factor = 1.0;
    int width = 0, height = 0;
};

// The part of the layer a view is refocused from: the view and the blur's
// reach around it, in the coordinates of the layer seen at `scale` (the
// view's factor, at most 1, so that a zoomed-in view costs no more than one
// at 1:1). Without a preview (nothing to render) no reach.
struct ScaledPart {
    int x = 0, y = 0, width = 1, height = 1;
    double scale = 1.0;
};

ScaledPart PartForView(const RefocusPreview* preview, const PreviewView& view, const LayerPlace& place);

// The view's pixels from the part (as read, or refocused), each from the
// part's pixel under its centre.
imaging::RasterImage ViewOf(const imaging::RasterImage& part, const ScaledPart& where, const PreviewView& view);

// A layer or channel of the image that could be the map.
struct MapCandidate {
    std::string name;
    bool gray = false;  // a channel, or a layer whose colours are all grays
};

// The candidate named like a depth map ("Depth", "disparity", "Z"), the first
// of those; else the one gray candidate if there is exactly one; else nothing.
std::optional<size_t> LikelyDepthMap(std::span<const MapCandidate> candidates);

// True when every pixel of 8-bit RGB or RGBA samples is a gray (R = G = B,
// within the rounding of a thumbnail).
bool AllGray(std::span<const uint8_t> samples, int channels);

}  // namespace zevra::gimp_shared
