/*
 * Turns stored samples into linear light and back, with curves picked from the picture's metadata.
 * The choice runs from an sRGB chunk through the ICC profile and the gAMA chunk to plain sRGB; a
 * profile's tag is reduced to one parametric form and tried in both directions before it is used.
 * The way in reads a table per channel and multiplies by alpha; the way out divides by alpha and
 * encodes, by a midpoint search at 8 bits and by formula otherwise. Both ways need the same
 * curves, or the tones shift.
 */
#include "imaging/refocus/linear_light.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "imaging/refocus/row_bands.h"

namespace zevra::imaging {

double ParametricCurve::Decode(double stored) const {
    if (stored < d) return c * stored + f;
    // A negative base would make the power not a number, so it counts as 0 and leaves only the
    // offset e.
    const double base = a * stored + b;
    return (base > 0.0 ? std::pow(base, g) : 0.0) + e;
}

double ParametricCurve::Encode(double linear) const {
    // Below the knee the straight segment, where the curve has one.
    if (d > 0.0 && c > 0.0 && linear < c * d + f) return (linear - f) / c;
    const double raised = linear - e;
    const double base = raised > 0.0 ? std::pow(raised, 1.0 / g) : 0.0;
    return (base - b) / a;
}

ParametricCurve SrgbCurve() { return {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045, 0.0, 0.0}; }

// With d = 0 the power covers the whole of 0..1, and the straight segment is never used there.
ParametricCurve GammaCurve(double gamma) { return {gamma, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0}; }

namespace {

// ---- The ICC profile's curves ---------------------------------------------

uint32_t BigEndian32(std::span<const uint8_t> bytes, size_t at) {
    // The bytes are widened before the shift, since a byte promoted to int could run into the sign
    // bit at 24. The caller checks that four bytes are there.
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

uint16_t BigEndian16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

double S15Fixed16(std::span<const uint8_t> bytes, size_t at) {
    // The cast to a signed value comes before the division, so that 0xFFFF0000 reads as -1 and not
    // as 65535.
    return static_cast<int32_t>(BigEndian32(bytes, at)) / 65536.0;
}

bool Signature(std::span<const uint8_t> bytes, size_t at, const char* name) {
    return std::equal(name, name + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The bytes of a tag, when the profile's tag table names it within the file.
std::optional<std::span<const uint8_t>> TagOf(std::span<const uint8_t> profile, const char* name) {
    constexpr size_t kTableAt = 128;
    // The header's 128 bytes and the entry count must be there before the count is read.
    if (profile.size() < kTableAt + 4) return std::nullopt;
    const uint32_t count = BigEndian32(profile, kTableAt);
    // Dividing the room left by the 12 bytes of an entry, rather than multiplying the count,
    // cannot overflow, and it keeps every entry read below inside the profile.
    if (count > (profile.size() - kTableAt - 4) / 12) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = kTableAt + 4 + 12 * static_cast<size_t>(i);
        if (!Signature(profile, entry, name)) continue;
        const uint32_t offset = BigEndian32(profile, entry + 4);
        const uint32_t size = BigEndian32(profile, entry + 8);
        // The offset is compared first so that the subtraction cannot wrap. The minimum of 12
        // bytes lets the tag readers take the type and the count or function number without checks
        // of their own.
        if (offset > profile.size() || size > profile.size() - offset || size < 12) return std::nullopt;
        return profile.subspan(offset, size);
    }
    return std::nullopt;
}

// The largest gap in light over the table's entries, spread evenly over 0..1. It needs at least
// two entries, or the step divides by 0; Polyline delivers 1024 or more.
double WorstDifference(std::span<const double> table, const ParametricCurve& curve) {
    double worst = 0.0;
    for (size_t i = 0; i < table.size(); ++i) {
        const double stored = static_cast<double>(i) / static_cast<double>(table.size() - 1);
        worst = std::max(worst, std::fabs(table[i] - curve.Decode(stored)));
    }
    return worst;
}

// A table curve taken as the sRGB curve or the gamma it follows: half an 8-bit
// step apart at most; else the nearer of the two, said so.
ParametricCurve CurveOfTable(std::span<const double> table, std::string& kind) {
    constexpr double kSameCurve = 0.5 / 255.0;
    const double middle = table[table.size() / 2];
    const double storedMiddle = static_cast<double>(table.size() / 2) / static_cast<double>(table.size() - 1);
    // The gamma that passes through the middle entry: 0.218 at a stored 0.5005 gives ln 0.218 / ln
    // 0.5005, about 2.2. A middle of 0 or 1 has no usable logarithm ratio, so 2.2 stands in and
    // the comparison below judges it.
    const double fitted = middle > 0.0 && middle < 1.0 ? std::log(middle) / std::log(storedMiddle) : 2.2;
    const ParametricCurve gamma = GammaCurve(fitted);
    const double fromSrgb = WorstDifference(table, SrgbCurve());
    const double fromGamma = WorstDifference(table, gamma);
    const bool srgb = fromSrgb <= fromGamma;
    // The text is written only for a poor match and otherwise left alone, so one such channel
    // marks the description of the whole profile.
    if (std::min(fromSrgb, fromGamma) > kSameCurve) kind = "table, taken as the nearest curve: ";
    return srgb ? SrgbCurve() : gamma;
}

// A table is a polyline through its entries: a short one is sampled finely,
// so that it is compared with the curves between its entries too (two
// entries 0 and 1 are linear light, not whatever meets them at the ends).
std::vector<double> Polyline(const std::vector<double>& entries) {
    constexpr size_t kFineSamples = 1024;
    if (entries.size() >= kFineSamples) return entries;
    std::vector<double> fine(kFineSamples);
    const double last = static_cast<double>(entries.size() - 1);
    for (size_t i = 0; i < fine.size(); ++i) {
        const double at = static_cast<double>(i) * last / static_cast<double>(fine.size() - 1);
        // The last sample falls exactly on the last entry. Holding the index at the last but one
        // keeps below + 1 in range and makes along 1: with three entries, at = 2 gives below = 1
        // and reads entry 2. Fewer than two entries would wrap the subtraction; CurvOf handles
        // those counts itself.
        const size_t below = std::min(static_cast<size_t>(at), entries.size() - 2);
        const double along = at - static_cast<double>(below);
        fine[i] = entries[below] + (entries[below + 1] - entries[below]) * along;
    }
    return fine;
}

// The count at byte 8 decides the form: none is linear light, one is a gamma in 8.8 fixed point
// (563 / 256 = 2.199), more are table entries from byte 12 on.
std::optional<ParametricCurve> CurvOf(std::span<const uint8_t> tag, std::string& kind) {
    const uint32_t count = BigEndian32(tag, 8);
    if (count == 0) return GammaCurve(1.0);
    if (count == 1) {
        if (tag.size() < 14) return std::nullopt;
        return GammaCurve(BigEndian16(tag, 12) / 256.0);
    }
    // The tag holds at least 12 bytes by TagOf's check, so the subtraction cannot wrap, and a
    // count larger than the tag is refused before memory is taken for it.
    if (count > (tag.size() - 12) / 2) return std::nullopt;
    std::vector<double> entries(count);
    for (uint32_t i = 0; i < count; ++i) entries[i] = BigEndian16(tag, 12 + 2 * static_cast<size_t>(i)) / 65535.0;
    return CurveOfTable(Polyline(entries), kind);
}

std::optional<ParametricCurve> ParaOf(std::span<const uint8_t> tag) {
    static constexpr size_t kParameters[] = {1, 3, 4, 5, 7};
    const uint16_t type = BigEndian16(tag, 8);
    // The type is tested first because it indexes the list of parameter counts.
    if (type > 4 || tag.size() < 12 + 4 * kParameters[type]) return std::nullopt;
    // The parameters are stored in the order of ParametricCurve's fields, g first, so the longer
    // forms copy straight across; the shorter ones derive the knee d.
    double p[7] = {};
    for (size_t i = 0; i < kParameters[type]; ++i) p[i] = S15Fixed16(tag, 12 + 4 * i);
    if (!(p[0] > 0.0)) return std::nullopt;
    switch (type) {
    case 0:
        return GammaCurve(p[0]);
    case 1:  // (aX + b)^g from X = -b/a, 0 below
        // The knee is -b / a, so a slope of 0 has none.
        if (p[1] == 0.0) return std::nullopt;
        return ParametricCurve{p[0], p[1], p[2], 0.0, -p[2] / p[1], 0.0, 0.0};
    case 2:  // (aX + b)^g + c from X = -b/a, c below
        if (p[1] == 0.0) return std::nullopt;
        // The constant goes into both e and f, which makes the flat part below the knee meet the
        // power where its base is 0.
        return ParametricCurve{p[0], p[1], p[2], 0.0, -p[2] / p[1], p[3], p[3]};
    case 3:
        return ParametricCurve{p[0], p[1], p[2], p[3], p[4], 0.0, 0.0};
    default:
        return ParametricCurve{p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
    }
}

std::optional<ParametricCurve> TransferTag(std::span<const uint8_t> profile, const char* name, std::string& kind) {
    const auto tag = TagOf(profile, name);
    if (!tag) return std::nullopt;
    if (Signature(*tag, 0, "curv")) return CurvOf(*tag, kind);
    if (Signature(*tag, 0, "para")) return ParaOf(*tag);
    return std::nullopt;
}

// Wide enough for the rounding of fixed-point parameters: 2.199 still counts as 2.2.
bool Near(double a, double b) { return std::fabs(a - b) < 1e-3; }

// A curve the lens can go through and back: every 8-bit code value decodes to
// more light than the one below it and encodes back to itself. A flat,
// falling or broken curve (a gamma of 0, a parametric curve that never
// reaches the light it starts from) would turn the picture white or black.
bool GoesThereAndBack(const ParametricCurve& curve) {
    // Starts below any clamped light, so that code 0 may decode to 0.
    double below = -1.0;
    for (int code = 0; code <= 255; ++code) {
        const double stored = code / 255.0;
        const double light = std::clamp(curve.Decode(stored), 0.0, 1.0);
        // Both comparisons are negated so that a result that is not a number fails them. Clamping
        // first means that a curve reaching full light before code 255 fails too, as two codes
        // would then share the light 1.
        if (!(light > below) || !(std::fabs(curve.Encode(light) - stored) <= 0.5 / 255.0)) return false;
        below = light;
    }
    return true;
}

// Compares parameters, not output: a straight line written with other parameters than
// GammaCurve(1.0) is not recognised as linear light.
bool SameCurve(const ParametricCurve& x, const ParametricCurve& y) {
    return Near(x.g, y.g) && Near(x.a, y.a) && Near(x.b, y.b) && Near(x.c, y.c) && Near(x.d, y.d) && Near(x.e, y.e) &&
           Near(x.f, y.f);
}

std::string CurveName(const ParametricCurve& curve) {
    if (SameCurve(curve, SrgbCurve())) return "sRGB curve";
    // Asked before the gamma case, which would otherwise name this curve "gamma 1".
    if (SameCurve(curve, GammaCurve(1.0))) return "linear light";
    if (SameCurve(curve, GammaCurve(curve.g))) {
        char text[48];
        std::snprintf(text, sizeof text, "gamma %.3g", curve.g);
        return text;
    }
    return "parametric curve";
}

std::optional<TransferCurves> CurvesOfProfile(std::span<const uint8_t> profile, int colourChannels) {
    if (profile.size() < 132) return std::nullopt;
    const bool grayProfile = Signature(profile, 16, "GRAY");
    // A gray profile goes only with one colour channel and an RGB profile only with more; any
    // other colour space is refused.
    if (grayProfile != (colourChannels == 1) || (!grayProfile && !Signature(profile, 16, "RGB "))) return std::nullopt;
    TransferCurves curves;
    std::string kind;
    static constexpr const char* kRgbTags[] = {"rTRC", "gTRC", "bTRC"};
    for (int channel = 0; channel < (grayProfile ? 1 : 3); ++channel) {
        const auto curve = TransferTag(profile, grayProfile ? "kTRC" : kRgbTags[channel], kind);
        // One missing or unusable channel rejects the whole profile, so that channels never mix
        // curves from different sources.
        if (!curve || !GoesThereAndBack(*curve)) return std::nullopt;
        curves.channels[static_cast<size_t>(channel)] = *curve;
    }
    if (grayProfile) curves.channels[1] = curves.channels[2] = curves.channels[0];
    const bool alike = SameCurve(curves.channels[0], curves.channels[1]) && SameCurve(curves.channels[0], curves.channels[2]);
    curves.description = "the ICC profile's " + kind + (alike ? CurveName(curves.channels[0]) : "curves, one per channel");
    return curves;
}

TransferCurves Uniform(const ParametricCurve& curve, std::string description) {
    return {{curve, curve, curve}, std::move(description)};
}

// ---- Samples to light and back ----------------------------------------------

std::vector<float> DecodeTable(const ParametricCurve& curve, int fullScale) {
    // One entry per possible sample value, so the power function runs once per value and not once
    // per pixel.
    std::vector<float> table(static_cast<size_t>(fullScale) + 1);
    for (int value = 0; value <= fullScale; ++value) {
        table[static_cast<size_t>(value)] = static_cast<float>(std::clamp(curve.Decode(value / double(fullScale)), 0.0, 1.0));
    }
    return table;
}

// The light at which each 8-bit code value gives way to the next: the
// decoded midpoints between neighbouring codes. The code nearest in the
// stored scale is then the count of midpoints at or below the light, found
// without a power function per sample: from the count at the start of the
// light's step of a fine table, a midpoint or two further on.
struct CodeMidpoints {
    static constexpr int kSteps = 65536;
    std::vector<double> midpoints;
    std::vector<uint8_t> countAtStep;

    // The search needs the midpoints in rising order, so the curve must not fall. The extra step
    // lets Encoded read the entry after the last one.
    explicit CodeMidpoints(const ParametricCurve& curve) : midpoints(255), countAtStep(kSteps + 1) {
        for (size_t code = 0; code < midpoints.size(); ++code) {
            midpoints[code] = curve.Decode((static_cast<double>(code) + 0.5) / 255.0);
        }
        for (size_t step = 0; step < countAtStep.size(); ++step) {
            const double light = static_cast<double>(step) / kSteps;
            countAtStep[step] =
                static_cast<uint8_t>(std::upper_bound(midpoints.begin(), midpoints.end(), light) - midpoints.begin());
        }
    }

    // Light 0..1; what is not a number comes out as full scale.
    uint16_t Encoded(double light) const {
        // The negated test also catches what is not a number, whose conversion to int would be
        // undefined. Negative light is the caller's to clamp.
        if (!(light <= 1.0)) light = 1.0;
        // A power of two: the step's start is exact, never above the light.
        const int step = std::min(static_cast<int>(light * kSteps), kSteps - 1);
        size_t code = countAtStep[static_cast<size_t>(step)];
        // Equal counts at both ends of the step mean no midpoint inside it, so the code is
        // settled. Otherwise the walk decides: in linear light the first midpoint is 0.5 / 255 =
        // 0.0019608, inside step 128, so 0.00196 gives code 0 and 0.001961 gives code 1.
        if (code == countAtStep[static_cast<size_t>(step) + 1]) return static_cast<uint16_t>(code);
        while (code < midpoints.size() && midpoints[code] <= light) ++code;
        return static_cast<uint16_t>(code);
    }
};

uint16_t Rounded(double fraction, int fullScale) {
    return static_cast<uint16_t>(std::floor(std::clamp(fraction, 0.0, 1.0) * fullScale + 0.5));
}

}  // namespace

TransferCurves TransferCurvesOf(const ImageMetadata& metadata, int colourChannels) {
    // The first usable source wins. A profile whose curves are refused falls through to the gAMA
    // chunk, and the last description says whether a profile was there.
    if (metadata.pngColour.srgbIntent) return Uniform(SrgbCurve(), "sRGB (the PNG file's sRGB chunk)");
    if (!metadata.iccProfile.empty()) {
        if (auto curves = CurvesOfProfile(metadata.iccProfile, colourChannels)) return *curves;
    }
    if (metadata.pngColour.gamma && *metadata.pngColour.gamma > 0) {
        // The chunk holds the encoding exponent times 100000, and decoding needs its inverse:
        // 45455 gives 2.2.
        const double gamma = 100000.0 / *metadata.pngColour.gamma;
        const ParametricCurve curve = GammaCurve(gamma);
        return Uniform(curve, "the PNG file's gAMA chunk, " + CurveName(curve));
    }
    const char* why = metadata.iccProfile.empty() ? "the file names no colour profile"
                                                  : "its colour profile's curves are not ones read here";
    return Uniform(SrgbCurve(), std::string("sRGB (") + why + ")");
}

lens::LinearPicture ToLinearLight(const RasterImage& image, const TransferCurves& curves, int threads) {
    lens::LinearPicture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.hasAlpha = image.hasAlpha;
    picture.planeCount = image.Channels();
    const size_t pixels = picture.PixelCount();
    // Sized before the rows are shared out: the threads then write separate elements and nothing
    // is reallocated under them.
    picture.planes.resize(pixels * static_cast<size_t>(picture.planeCount));
    const int fullScale = image.FullScale();
    std::vector<std::vector<float>> tables;
    for (int channel = 0; channel < image.colourChannels; ++channel) {
        tables.push_back(DecodeTable(curves.channels[static_cast<size_t>(channel)], fullScale));
    }
    const auto channels = static_cast<size_t>(image.Channels());
    const auto colours = static_cast<size_t>(image.colourChannels);
    ForEachRow(image.height, threads, [&](int y) {
        const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(image.width);
        for (size_t pixel = rowStart; pixel < rowStart + static_cast<size_t>(image.width); ++pixel) {
            // Alpha is coverage, not light, so it is only scaled and passes through no curve.
            const float alpha = image.hasAlpha ? image.Sample(pixel * channels + colours) / float(fullScale) : 1.0f;
            for (size_t channel = 0; channel < colours; ++channel) {
                // From interleaved samples to one plane per channel. The weight keeps the colour
                // of transparent pixels from spreading when the lens mixes neighbours.
                picture.planes[channel * pixels + pixel] = tables[channel][image.Sample(pixel * channels + channel)] * alpha;
            }
            if (image.hasAlpha) picture.planes[colours * pixels + pixel] = alpha;
        }
    });
    return picture;
}

RasterImage FromLinearLight(const lens::LinearPicture& picture, const TransferCurves& curves, int bitDepth,
                            int threads) {
    const int colourChannels = picture.planeCount - (picture.hasAlpha ? 1 : 0);
    RasterImage image = BlankImage(picture.width, picture.height, colourChannels, picture.hasAlpha, bitDepth);
    const size_t pixels = picture.PixelCount();
    const int fullScale = image.FullScale();
    const auto channels = static_cast<size_t>(image.Channels());
    const auto colours = static_cast<size_t>(colourChannels);
    std::vector<CodeMidpoints> midpoints;
    // Only 8 bits have the search table; other depths call Encode for each sample.
    if (bitDepth == 8) {
        for (size_t channel = 0; channel < colours; ++channel) midpoints.emplace_back(curves.channels[channel]);
    }
    ForEachRow(picture.height, threads, [&](int y) {
        const size_t rowStart = static_cast<size_t>(y) * static_cast<size_t>(picture.width);
        for (size_t pixel = rowStart; pixel < rowStart + static_cast<size_t>(picture.width); ++pixel) {
            const double alpha = picture.hasAlpha ? std::clamp<double>(picture.planes[colours * pixels + pixel], 0.0, 1.0) : 1.0;
            for (size_t channel = 0; channel < colours; ++channel) {
                // Undoes the weighting, so light 0.25 under alpha 0.5 comes back as 0.5. Where
                // alpha is 0 no colour can be recovered, and black avoids dividing by 0.
                const double light = std::clamp(alpha > 0.0 ? picture.planes[channel * pixels + pixel] / alpha : 0.0, 0.0, 1.0);
                const uint16_t sample = bitDepth == 8 ? midpoints[channel].Encoded(light)
                                                      : Rounded(curves.channels[channel].Encode(light), fullScale);
                image.SetSample(pixel * channels + channel, sample);
            }
            if (picture.hasAlpha) image.SetSample(pixel * channels + colours, Rounded(alpha, fullScale));
        }
    });
    return image;
}

}  // namespace zevra::imaging
