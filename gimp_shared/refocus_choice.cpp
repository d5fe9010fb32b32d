#include "gimp_shared/refocus_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "imaging/refocus/refocus.h"

namespace zevra::gimp_shared {

const char kRefocusBlurb[] = "Refocus a photograph from its depth map, with Depth's lens blur";
const char kRefocusHelp[] =
    "Blurs an RGB layer with Depth as a lens focused at one depth would, its sharpness mask made from a depth "
    "map of the image (a layer or a channel, bright is near; Far is bright for maps stored the other way). Depth "
    "within half of In focus from the focus stays sharp; beyond it the blur grows with the difference of depth "
    "and is full at Full blur at. The focus is a depth (0 farthest, 1 nearest) or a point of the image, whose "
    "depth is the median of the 9 x 9 pixels around it. Strength as for Depth.";
const char kNeedsDepthMap[] =
    "Refocus needs a depth map: choose a layer or channel of the image whose brightness is nearness.";

namespace {

std::string Coordinates(int x, int y) { return std::to_string(x) + ", " + std::to_string(y); }

// The problem in the dialog's words; offsets turn layer pixels back into the
// image's coordinates the user chose the point in.
std::string Worded(const imaging::RefocusProblem& problem, int offsetX, int offsetY) {
    using Kind = imaging::RefocusProblemKind;
    switch (problem.kind) {
        case Kind::FocusPointOutside:
            return "Refocus: the focus point " + Coordinates(problem.x + offsetX, problem.y + offsetY) +
                   " lies outside the layer (" + Coordinates(offsetX, offsetY) + " to " +
                   Coordinates(offsetX + problem.width - 1, offsetY + problem.height - 1) + ").";
        case Kind::FocusDepthOutOfRange: return "Refocus: the focus depth must be between 0 and 1.";
        case Kind::InFocusOutOfRange: return "Refocus: the in-focus width must be between 0 and 1.";
        case Kind::FullBlurOutOfRange: return "Refocus needs a full blur distance above 0.";
        case Kind::EmptyMap: return "Refocus: the depth map has no pixels.";
        case Kind::NoKnownDepth: return "Refocus: no depth of the map is known.";
        case Kind::BlurOutOfRange:
            return "Refocus: the blur must be between 0 and " + std::to_string(static_cast<int>(imaging::kMostBlur)) +
                   " pixels.";
        case Kind::BladesOutOfRange: return "Refocus: the aperture takes 3 to 16 blades, or none for a round one.";
        case Kind::RotationOutOfRange: return "Refocus: the blades' rotation must be an angle.";
        case Kind::HighlightGainOutOfRange:
            return "Refocus: the highlight gain must be between 1 and " +
                   std::to_string(static_cast<int>(imaging::kMostHighlightGain)) + ".";
        case Kind::HighlightThresholdOutOfRange:
            return "Refocus: the highlight threshold must be above 0 and at most 1.";
        case Kind::None: break;
    }
    return {};
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "depth", "Disparity map", "Z", "z-buffer": not "Zebra" or "Hazel".
bool NamedLikeDepthMap(const std::string& name) {
    const std::string lowered = Lowered(name);
    if (lowered.find("depth") != std::string::npos || lowered.find("disparity") != std::string::npos) return true;
    for (size_t at = lowered.find('z'); at != std::string::npos; at = lowered.find('z', at + 1)) {
        const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(lowered[at - 1]));
        const bool endsWord = at + 1 == lowered.size() || !std::isalnum(static_cast<unsigned char>(lowered[at + 1]));
        if (startsWord && endsWord) return true;
    }
    return false;
}

}  // namespace

std::optional<imaging::RasterImage> RefocusMask(const imaging::RasterImage& map, const RefocusChoice& choice,
                                                const LayerPlace& layer, int depth, std::string& problem) {
    const imaging::DepthEncoding encoding =
        choice.farIsBright ? imaging::DepthEncoding::FarIsBright : imaging::DepthEncoding::BrightIsNear;
    const imaging::NearnessMap nearness = imaging::NearnessFromImage(map, {encoding});
    imaging::FocusRequest focus;
    if (choice.focusAtPoint) {
        focus.pointX = choice.focusX - layer.offsetX;
        focus.pointY = choice.focusY - layer.offsetY;
    } else {
        focus.nearness = choice.focusDepth;
    }
    imaging::FocusBand band;
    band.inFocus = choice.inFocus;
    band.fullBlurAt = choice.fullBlurAt;
    imaging::RefocusedMask made =
        imaging::MakeRefocusMask({nearness, layer.width, layer.height, focus, {}, band, depth});
    if (made.problem) {
        problem = Worded(made.problem, layer.offsetX, layer.offsetY);
        return std::nullopt;
    }
    return std::move(made.mask);
}

std::optional<size_t> LikelyDepthMap(std::span<const MapCandidate> candidates) {
    for (size_t index = 0; index < candidates.size(); ++index) {
        if (NamedLikeDepthMap(candidates[index].name)) return index;
    }
    std::optional<size_t> gray;
    for (size_t index = 0; index < candidates.size(); ++index) {
        if (!candidates[index].gray) continue;
        if (gray) return std::nullopt;  // two grays: the user chooses
        gray = index;
    }
    return gray;
}

bool AllGray(std::span<const uint8_t> samples, int channels) {
    if (channels < 3) return true;
    for (size_t at = 0; at + 2 < samples.size(); at += static_cast<size_t>(channels)) {
        if (std::abs(samples[at] - samples[at + 1]) > 2 || std::abs(samples[at] - samples[at + 2]) > 2) return false;
    }
    return true;
}

}  // namespace zevra::gimp_shared
