// The lens path of the refocus call: the map filled and stretched along the
// photograph's edges, the focus chosen on it, the photograph in linear light
// through the lens and back.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/refocus/depth_stretch.h"
#include "imaging/refocus/linear_light.h"
#include "imaging/refocus/refocus.h"
#include "imaging/refocus/row_bands.h"
#include "imaging/thread_tasks.h"

namespace zevra::imaging {

namespace {

RefocusProblem ApertureProblem(const lens::Aperture& aperture) {
    if (aperture.blades != 0 && (aperture.blades < 3 || aperture.blades > 16)) {
        return ProblemOf(RefocusProblemKind::BladesOutOfRange, aperture.blades);
    }
    if (!std::isfinite(aperture.rotationDegrees)) {
        return ProblemOf(RefocusProblemKind::RotationOutOfRange, aperture.rotationDegrees);
    }
    return {};
}

RefocusProblem HighlightProblem(const lens::Highlights& highlights) {
    if (!(highlights.gain >= 1.0 && highlights.gain <= kMostHighlightGain)) {
        return ProblemOf(RefocusProblemKind::HighlightGainOutOfRange, highlights.gain);
    }
    if (!(highlights.threshold > 0.0 && highlights.threshold <= 1.0)) {
        return ProblemOf(RefocusProblemKind::HighlightThresholdOutOfRange, highlights.threshold);
    }
    return {};
}

int UsableThreads() { return static_cast<int>(UsableProcessors()); }

// The circle of confusion's radius at every pixel, in pixels × 256; whether
// some radius was beyond what 16 bits hold.
RasterImage BlurMap(std::span<const float> nearness, int width, int height, const lens::LensBand& band, bool& clipped) {
    RasterImage map = BlankImage(width, height, 1, false, 16);
    std::atomic<bool> beyond = false;
    ForEachRow(height, UsableThreads(), [&](int y) {
        const size_t start = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (size_t pixel = start; pixel < start + static_cast<size_t>(width); ++pixel) {
            const double scaled = std::floor(lens::CircleOfConfusion(nearness[pixel], band) * 256.0 + 0.5);
            if (scaled > 65535.0) beyond.store(true, std::memory_order_relaxed);
            map.SetSample(pixel, static_cast<uint16_t>(std::min(65535.0, scaled)));
        }
    });
    clipped = beyond.load();
    return map;
}

// The map's unknown depths filled from their neighbours and the map
// stretched to the picture; nothing where it knows no depth. The filled copy
// is let go of before the lens takes its memory.
std::optional<std::vector<float>> StretchedKnownDepth(const NearnessMap& map, const RasterImage& picture, int threads) {
    NearnessMap filled;
    const NearnessMap* known = WithKnownDepth(map, filled);
    if (known == nullptr) return std::nullopt;
    return StretchAlongEdges(*known, picture, threads);
}

}  // namespace

double DefaultBlur(int width, int height) { return kDefaultBlurOfDiagonal * std::hypot(width, height); }

RefocusProblem LensProblem(const lens::LensSettings& settings) {
    const lens::LensBand& band = settings.band;
    if (!(band.focus >= 0.0 && band.focus <= 1.0)) {
        return ProblemOf(RefocusProblemKind::FocusDepthOutOfRange, band.focus);
    }
    if (!(band.inFocus >= 0.0 && band.inFocus <= 1.0)) {
        return ProblemOf(RefocusProblemKind::InFocusOutOfRange, band.inFocus);
    }
    if (!(band.blur >= 0.0 && band.blur <= kMostBlur)) return ProblemOf(RefocusProblemKind::BlurOutOfRange, band.blur);
    if (RefocusProblem problem = ApertureProblem(settings.aperture)) return problem;
    return HighlightProblem(settings.highlights);
}

size_t LensWorkingBytes(int width, int height, int channels) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t map = pixels * sizeof(double);
    const size_t light = pixels * static_cast<size_t>(channels) * sizeof(float);
    const size_t blurMap = pixels * sizeof(uint16_t);
    // The map is filled and stretched before the light is made; the stretched
    // nearness is handed over to the lens, which counts it.
    return map + blurMap +
           std::max(map + StretchedNearnessBytes(width, height),
                    light + lens::RenderLensBytes(width, height, channels, UsableThreads()));
}

LensRefocused RefocusWithLens(const LensRequest& request) {
    LensRefocused made;
    const RasterImage& picture = request.picture;
    lens::LensSettings settings = request.settings;
    settings.band.blur = request.blur.value_or(DefaultBlur(picture.width, picture.height));
    settings.threads = UsableThreads();
    if (request.map.width <= 0 || request.map.height <= 0) {
        made.problem = ProblemOf(RefocusProblemKind::EmptyMap, 0.0);
        return made;
    }
    made.problem = LensProblem(settings);
    if (made.problem) return made;
    std::optional<std::vector<float>> stretched = StretchedKnownDepth(request.map, picture, settings.threads);
    if (!stretched) {
        made.problem = ProblemOf(RefocusProblemKind::NoKnownDepth, 0.0);
        return made;
    }
    std::vector<float> nearness = std::move(*stretched);
    const NearnessField field{picture.width, picture.height, [&](int x, int y) {
                                  return nearness[static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                                                  static_cast<size_t>(x)];
                              }};
    made.problem = ChooseFocus(field, request.focus, request.stored, made.focus);
    if (made.problem) return made;
    settings.band.focus = made.focus.nearness;
    made.blur = settings.band.blur;
    const TransferCurves curves = TransferCurvesOf(request.metadata, picture.colourChannels);
    made.light = curves.description;
    if (request.wantBlurMap) {
        made.blurMap = BlurMap(nearness, picture.width, picture.height, settings.band, made.blurMapClipped);
    }
    const lens::LinearPicture rendered =
        lens::RenderLens(ToLinearLight(picture, curves, settings.threads), std::move(nearness), settings);
    made.picture = FromLinearLight(rendered, curves, picture.bitDepth, settings.threads);
    return made;
}

}  // namespace zevra::imaging
