// The lens: refocus as a thin lens with a round (or bladed) aperture would
// have photographed the scene, from an all-in-focus picture in linear light
// and its nearness. Each pixel spreads over a disc of its circle of confusion;
// nearer pixels cover farther ones, never the other way round, and what a
// blurred foreground uncovers is filled from the background beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "lens/samples.h"

namespace zevra::lens {

// Colour in linear light, planar: plane c of `planeCount` starts at
// c × width × height. Samples run 0..1 as decoded; the highlight boost may
// take them above 1 inside the renderer, never in what it returns. With
// alpha, the last plane is the alpha and the colour planes are multiplied by
// it, so that every plane blurs alike and the boost leaves the alpha alone.
struct LinearPicture {
    int width = 0;
    int height = 0;
    int planeCount = 3;  // 1 gray, 3 RGB, one more with alpha
    bool hasAlpha = false;
    Samples planes;  // left unset when resized: whoever makes a picture writes every sample

    size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// The shape of the opening: a disc, or a polygon of straight blades.
struct Aperture {
    int blades = 0;               // 0: a disc; 3 to 16 blades otherwise
    double rotationDegrees = 0.0; // the polygon turned anticlockwise
};

// Bright spots an 8-bit photograph clipped, raised before the blur so that an
// out-of-focus light spreads into a bright disc as the lens gives it.
struct Highlights {
    double threshold = 0.9;  // linear light above which a small spot counts as a light
    double gain = 13.0;      // how much brighter than full scale such a light was; 1 turns the boost off
    double window = 0.01;    // the neighbourhood looked at around a spot: its reach as a share of the diagonal
    double share = 0.25;     // a spot is a light while at most this share of its neighbourhood is as bright
    double rim = 0.25;       // the share of the gain on a spot's outermost pixels, which the light only partly covered
    // Of lights of about one size, one whose clipped radius is this many
    // edge spreads (as the picture's sharpest edges show) wider than their
    // middle one's is taken e times as bright as the gain says; 0 takes
    // every light at the gain. The camera's spread alone would move a clipped
    // edge by about half a spread per e-fold at the gain; the wider step
    // shrinks the estimate towards the gain, as a spot's size is noisy.
    double widening = 0.85;
};

// The blur of a thin lens: circle-of-confusion radius in pixels
// r = blur × |u − focus| where |u − focus| exceeds inFocus / 2, else 0.
struct LensBand {
    double focus = 0.5;    // u_f: the nearness kept sharp (0 farthest, 1 nearest)
    double inFocus = 0.0;  // the width of a band of u around the focus kept sharp
    double blur = 24.0;    // B: the radius in pixels at a nearness difference of 1
};

// How finely the renderer samples depth and space; the defaults are tuned
// against path-traced lens renders, and changing them trades time for detail.
struct RenderDetail {
    double layerStep = 0.1;       // depth layers: 1 px of radius apart, or this share of the radius if wider
    double groupStep = 1.0;       // layers within one bin this wide (a share of the radius; 1: radii up to twice as wide) add up instead of covering each other
    double reducedRadius = 10.0;  // a layer whose circle is wider is blurred at a scale where it is about this
    // How much memory a group's layers made ready may hold, as a share of
    // the group's sums over its whole reach, before those sums are made and
    // each layer is added into them as it comes; the bytes are the same
    // either way.
    double readyShare = 0.5;
    // The most work all the lights' discs may take together, in pixels a
    // disc reaches and steps its rays take: this for each pixel of the
    // picture, and never less than the least. A photograph of glitter or
    // noise holds tens of thousands of clipped spots, each a disc of its own,
    // which would take minutes; past the bound the brightest spread and the
    // rest stay as the photograph shows them. A night street's few thousand
    // lights take a small part of it.
    double lightWorkPerPixel = 64.0;
    double leastLightWork = 1e8;
};

struct LensSettings {
    LensBand band;
    Aperture aperture;
    Highlights highlights;
    RenderDetail detail;
    int threads = 1;  // the output is the same, byte for byte, on any number of threads
    // Told on the calling thread, now and then, how much of the render is
    // done (0 to 1, never falling); may be empty.
    std::function<void(double done)> progress;
};

// The radius in pixels of the circle of confusion of nearness u.
double CircleOfConfusion(double u, const LensBand& band);

// The most memory RenderLens holds at once on `threads` threads for a
// picture of this size and planes with the default detail, its result and
// a nearness handed over to it included, the picture given to it not: about
// 55 bytes a pixel for RGB (1.3 GB at 24 megapixels), when every layer of a
// group spans the whole picture and fills in it. Most pictures take less
// than 40.
size_t RenderLensBytes(int width, int height, int planeCount, int threads);

// The refocused picture, the size and planes of `picture`. `nearness` holds
// one value 0..1 per pixel of the picture, rows top to bottom (a value that
// is not a number counts as in focus). Throws std::invalid_argument when the
// planes or the nearness do not match the picture's size.
LinearPicture RenderLens(const LinearPicture& picture, std::span<const float> nearness, const LensSettings& settings);

// The same, taking the nearness over: it is let go of once the picture is
// cut into layers, before the blur takes its memory.
LinearPicture RenderLens(const LinearPicture& picture, std::vector<float>&& nearness, const LensSettings& settings);

}  // namespace zevra::lens
