// From a depth map to the layer mask Depth reads: every map becomes nearness u
// (0 farthest, 1 nearest, linear in inverse distance, because a lens's blur
// grows with the difference of inverse distances), u is stretched to the
// photograph, and the mask keeps a band of u around the focus sharp and grows
// the blur in proportion to the distance from that band, in front and behind.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "imaging/raster_image.h"

namespace zevra::imaging {

// How the samples s (scaled to 0..1) of a depth image encode distance.
enum class DepthEncoding {
    BrightIsNear,  // disparity, inverse depth, most depth estimators: u = s
    FarIsBright,   // u = 1 - s
    RangeInverse,  // normalised depth, 0 near: z = far near / (far - s (far - near)), so u = 1 - s
    RangeLinear,   // normalised depth, 0 near: z = near + s (far - near)
    UniformZ,      // z = near + s (far - near), as RangeLinear
};

struct DepthDecoding {
    DepthEncoding encoding = DepthEncoding::BrightIsNear;
    double near = 0.0;  // distances in the map's own units; they cancel in u
    double far = 0.0;
};

// The nearness of one stored sample, clamped to 0..1.
double NearnessOfSample(double sample, const DepthDecoding& decoding);

// The nearness of a distance z between near and far, clamped to 0..1.
double NearnessOfDistance(double z, double near, double far);

// Nearness at the depth map's own resolution.
struct NearnessMap {
    int width = 0;
    int height = 0;
    std::vector<double> u;  // rows top to bottom

    double At(int x, int y) const { return u[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// A gray image (alpha, if any, ignored) decoded to nearness.
NearnessMap NearnessFromImage(const RasterImage& depthImage, const DepthDecoding& decoding);

// u stretched to a picture of width × height: bilinear, pixel centres
// aligned, edges clamped. It reads the map it was given, which must outlive it.
class StretchedNearness {
public:
    StretchedNearness(const NearnessMap& map, int width, int height);
    double At(int x, int y) const;
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    struct Tap {
        int low;
        int high;
        double fraction;
    };
    static std::vector<Tap> Taps(int source, int target);
    const NearnessMap* map_;
    int width_;
    int height_;
    std::vector<Tap> columns_;
    std::vector<Tap> rows_;
};

// The median of u over the 9 × 9 pixels around (x, y), clipped at the edges
// (of an even count, the lower of the two middle values).
double FocusAtPoint(const StretchedNearness& nearness, int x, int y);

// Nearness at a pixel of a picture width × height, however it is held.
struct NearnessField {
    int width = 0;
    int height = 0;
    std::function<double(int x, int y)> at;
};
double FocusAtPoint(const NearnessField& nearness, int x, int y);

// A focus stored in the file: a nearness (from a focal distance), or a point
// as fractions of the picture's width and height.
struct StoredFocus {
    std::optional<double> nearness;
    std::optional<double> pointX;  // 0..1
    std::optional<double> pointY;
};

// What the user asked for: a point of the upright picture, or a nearness.
struct FocusRequest {
    std::optional<int> pointX;
    std::optional<int> pointY;
    std::optional<double> nearness;
};

// Where the focus came from: the request's point or depth, the file's focal
// distance or focal point, or the picture's centre.
enum class FocusSource { RequestedPoint, RequestedDepth, FileDistance, FilePoint, Centre };

struct ChosenFocus {
    double nearness = 0.5;
    FocusSource source = FocusSource::Centre;
    int x = 0;  // the pixel whose surroundings gave the depth, for the point sources
    int y = 0;
};

// The band of nearness kept sharp around the focus, and how far beyond it the
// blur grows to full. The widths' defaults stand here and nowhere else.
struct FocusBand {
    double focus = 0.5;       // u_f
    double inFocus = 0.05;    // W: the width of the sharp band, in u
    double fullBlurAt = 0.5;  // D: how far beyond the band the blur is full, in u
};

// m = round(F × (1 − clamp((|u − u_f| − W/2) / D, 0, 1))), F the host's full
// scale (255, or 32767 at 16 bits).
int MaskValue(double u, const FocusBand& band, int hostFullScale);

// The mask as a gray image at bitDepth (8 or 16) on the file's scale, so that
// the layer delivery brings it back to exactly the host values above, and a
// saved mask read again gives the same layer.
RasterImage FocusMask(const StretchedNearness& nearness, const FocusBand& band, int bitDepth);

}  // namespace zevra::imaging
