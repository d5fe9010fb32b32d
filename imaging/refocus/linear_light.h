// A photograph's samples as light: the transfer curve its colour profile
// names (sRGB where it names none), decoded to planar linear light for the
// lens and encoded back, rounded to the nearest code value.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "imaging/image_metadata.h"
#include "imaging/raster_image.h"
#include "lens/lens_render.h"

namespace zevra::imaging {

// An ICC parametric curve: linear light Y from the stored value X (both 0..1),
// Y = (a X + b)^g + e for X ≥ d, else c X + f. sRGB, a pure gamma and linear
// light are all of this form.
struct ParametricCurve {
    double g = 1.0;
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    double e = 0.0;
    double f = 0.0;

    double Decode(double stored) const;
    double Encode(double linear) const;
};

ParametricCurve SrgbCurve();
ParametricCurve GammaCurve(double gamma);

// The curves of a picture's channels, and where they came from.
struct TransferCurves {
    std::array<ParametricCurve, 3> channels;  // red, green, blue; a gray picture uses the first
    std::string description;                  // "sRGB (the file names no profile)", "the ICC profile's gamma 2.2"...
};

// What the ICC profile's rTRC/gTRC/bTRC (or kTRC) tags say: a curv tag's
// identity, gamma or table (a table taken as sRGB or a gamma where it is one),
// or a para tag. Without a usable profile, PNG's gAMA chunk, else sRGB.
TransferCurves TransferCurvesOf(const ImageMetadata& metadata, int colourChannels);

// The picture in linear light, planar, colour multiplied by alpha where it
// has one, on `threads` threads.
lens::LinearPicture ToLinearLight(const RasterImage& image, const TransferCurves& curves, int threads);

// Back to samples of the original's shape and depth: colour divided by alpha
// again, encoded, each sample rounded to the nearest code value.
RasterImage FromLinearLight(const lens::LinearPicture& picture, const TransferCurves& curves, int bitDepth,
                            int threads);

}  // namespace zevra::imaging
