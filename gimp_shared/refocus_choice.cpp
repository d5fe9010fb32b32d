/*
 * Refocuses a layer from a depth map, either whole or as a preview of the part in view.
 * RefocusLayer does the whole layer in one call, while RefocusPreview settles the focus once from
 * the full map and then renders parts on request. For a preview, PartForView works out which
 * scaled part is needed, Render refocuses that part and ViewOf samples it into the view's pixels.
 * Both ways share the helpers that turn a RefocusChoice into nearness, focus, blur and lens
 * settings, so a change there reaches both. LikelyDepthMap and AllGray help to propose a map.
 */
#include "gimp_shared/refocus_choice.h"

#include <algorithm>
#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/image_metadata.h"
#include "imaging/refocus/refocus.h"
#include "lens/lens_render.h"

namespace zevra::gimp_shared {

const char kRefocusBlurb[] = "Refocus a photograph from its depth map, as a lens would have taken it";
const char kRefocusHelp[] =
    "Refocuses an RGB layer as a lens focused at one depth would have photographed it, in linear light, from a "
    "depth map of the image (a layer or a channel, bright is near; Far is bright for maps stored the other way). "
    "The focus is a depth (0 farthest, 1 nearest) or a point of the image, whose depth is the median of the 9 x 9 "
    "pixels around it; depth within half of In focus from it stays sharp. Blur is the radius in pixels of the "
    "blur at a depth difference of 1 (0: as the photograph's size suggests); Blades shape the aperture (0 round), "
    "turned by Rotation; Highlights spread small bright lights into bright discs.";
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
            // For a layer 20 pixels wide at offset 100, a point chosen at 130 arrives here as 30.
            // Adding the offset back gives 130, and the range reads 100 to 119, both ends inside
            // the layer.
            return "Refocus: the focus point " + Coordinates(problem.x + offsetX, problem.y + offsetY) +
                   " lies outside the layer (" + Coordinates(offsetX, offsetY) + " to " +
                   Coordinates(offsetX + problem.width - 1, offsetY + problem.height - 1) + ").";
        case Kind::FocusDepthOutOfRange: return "Refocus: the focus depth must be between 0 and 1.";
        case Kind::InFocusOutOfRange: return "Refocus: the in-focus width must be between 0 and 1.";
        case Kind::FullBlurOutOfRange: return "Refocus needs a full blur distance above 0.";
        case Kind::EmptyMap: return "Refocus: the depth map has no pixels.";
        case Kind::NoKnownDepth: return "Refocus: no depth of the map is known.";
        case Kind::BlurOutOfRange:
            // The cast keeps the message to a whole number; to_string on a double would print six
            // decimals.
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
    // The parameter is unsigned because tolower is undefined for negative values other than EOF,
    // which a plain char can hold for bytes outside ASCII.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "depth", "Disparity map", "Z", "z-buffer": not "Zebra" or "Hazel".
bool NamedLikeDepthMap(const std::string& name) {
    const std::string lowered = Lowered(name);
    if (lowered.find("depth") != std::string::npos || lowered.find("disparity") != std::string::npos) return true;
    // A z counts only as a word of its own, with no letter or digit touching it. "z_map" passes,
    // since an underscore is neither; in "Hazel" the a before the z already rules it out.
    for (size_t at = lowered.find('z'); at != std::string::npos; at = lowered.find('z', at + 1)) {
        const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(lowered[at - 1]));
        const bool endsWord = at + 1 == lowered.size() || !std::isalnum(static_cast<unsigned char>(lowered[at + 1]));
        if (startsWord && endsWord) return true;
    }
    return false;
}

}  // namespace

double DefaultBlur(int width, int height) { return imaging::DefaultBlur(width, height); }

namespace {

imaging::NearnessMap NearnessOf(const imaging::RasterImage& map, const RefocusChoice& choice) {
    const imaging::DepthEncoding encoding =
        choice.farIsBright ? imaging::DepthEncoding::FarIsBright : imaging::DepthEncoding::BrightIsNear;
    return imaging::NearnessFromImage(map, {encoding});
}

lens::LensSettings SettingsOf(const RefocusChoice& choice) {
    lens::LensSettings settings;
    settings.band.inFocus = choice.inFocus;
    settings.aperture.blades = choice.blades;
    settings.aperture.rotationDegrees = choice.rotation;
    // Highlights are switched off through the gain: 1 is the lowest value the range message
    // allows. Otherwise the lens settings' own default stays.
    if (!choice.highlights) settings.highlights.gain = 1.0;
    return settings;
}

imaging::FocusRequest FocusOf(const RefocusChoice& choice, const LayerPlace& place) {
    imaging::FocusRequest focus;
    // The request carries either a point or a depth, never both. The point moves from image to
    // layer coordinates here, which Worded undoes for its message.
    if (choice.focusAtPoint) {
        focus.pointX = choice.focusX - place.offsetX;
        focus.pointY = choice.focusY - place.offsetY;
    } else {
        focus.nearness = choice.focusDepth;
    }
    return focus;
}

double BlurOf(const RefocusChoice& choice, const LayerPlace& place) {
    // Zero or less means that no radius was chosen. The default follows the size of the whole
    // layer, so a preview of a small part starts from the same blur as the full run.
    return choice.blur > 0.0 ? choice.blur : imaging::DefaultBlur(place.width, place.height);
}

}  // namespace

std::optional<imaging::RasterImage> RefocusLayer(const imaging::RasterImage& layer, const imaging::RasterImage& map,
                                                 const RefocusChoice& choice, const LayerPlace& place,
                                                 const std::function<void(double)>& progress, std::string& problem) {
    const imaging::NearnessMap nearness = NearnessOf(map, choice);
    const imaging::ImageMetadata sRgb;  // GIMP's layers reach the plug-in as sRGB-encoded samples
    lens::LensSettings settings = SettingsOf(choice);
    // Only the full run reports progress; Render uses the settings without this callback.
    settings.progress = progress;
    imaging::LensRefocused made = imaging::RefocusWithLens(
        {layer, sRgb, nearness, FocusOf(choice, place), {}, BlurOf(choice, place), settings, false});
    if (made.problem) {
        problem = Worded(made.problem, place.offsetX, place.offsetY);
        return std::nullopt;
    }
    return std::move(made.picture);
}

// A failure is kept in problem_ instead of being thrown, and Render then gives nothing. The focus
// is settled here once, on the map stretched to the layer's full size, so it does not shift with
// the part or zoom shown.
RefocusPreview::RefocusPreview(const imaging::RasterImage& map, const RefocusChoice& choice, const LayerPlace& place)
    : choice_(choice), place_(place), blur_(BlurOf(choice, place)) {
    if (map.width <= 0 || map.height <= 0) {
        problem_ = Worded(imaging::RefocusProblem{imaging::RefocusProblemKind::EmptyMap}, 0, 0);
        return;
    }
    // The order matters: stretched_ is built from nearness_, and the field below reads stretched_
    // while ChooseFocus runs.
    nearness_.emplace(NearnessOf(map, choice));
    stretched_.emplace(*nearness_, place.width, place.height);
    const imaging::NearnessField field{place.width, place.height,
                                       [this](int x, int y) { return stretched_->At(x, y); }};
    imaging::ChosenFocus chosen;
    if (auto chooseProblem = imaging::ChooseFocus(field, FocusOf(choice, place), {}, chosen)) {
        problem_ = Worded(chooseProblem, place.offsetX, place.offsetY);
        return;
    }
    // Kept as a depth and not as a point, because a part rendered later need not contain the
    // point.
    focus_ = chosen.nearness;
}

// The radius shrinks with the scale: a blur of 10 at scale 0.5 gives 5, plus 2 spare pixels, so 7.
// Without the margin, pixels at the view's edge would be blurred without their neighbours just
// outside it.
int RefocusPreview::Margin(double scale) const { return static_cast<int>(std::ceil(blur_ * scale)) + 2; }

std::optional<imaging::RasterImage> RefocusPreview::Render(const imaging::RasterImage& part, int x, int y,
                                                           double scale) const {
    if (!problem_.empty()) return std::nullopt;
    imaging::NearnessMap nearness{part.width, part.height, {}};
    nearness.u.reserve(static_cast<size_t>(part.width) * static_cast<size_t>(part.height));
    // The layer's pixel under the centre of each pixel shown.
    const auto layerPixel = [scale](int shown, int size) {
        // At scale 0.25 shown pixel 1 has its centre at 1.5 / 0.25, so it takes layer pixel 6. The
        // clamp is needed because scaled sizes are rounded up: a layer 10 wide becomes 3, and
        // shown pixel 2 would land on 10, one past the last.
        const int pixel = static_cast<int>(std::floor((shown + 0.5) / scale));
        return std::clamp(pixel, 0, size - 1);
    };
    for (int row = 0; row < part.height; ++row) {
        const int layerY = layerPixel(y + row, place_.height);
        for (int column = 0; column < part.width; ++column) {
            // Pushed row by row, so that each entry lines up with the pixel of the part at the
            // same index.
            nearness.u.push_back(stretched_->At(layerPixel(x + column, place_.width), layerY));
        }
    }
    imaging::FocusRequest focus;
    focus.nearness = focus_;
    const imaging::ImageMetadata sRgb;
    // The blur is in layer pixels, so it is scaled along with the part; the focus is a depth and
    // needs no scaling.
    imaging::LensRefocused made =
        imaging::RefocusWithLens({part, sRgb, nearness, focus, {}, blur_ * scale, SettingsOf(choice_), false});
    if (made.problem) return std::nullopt;
    return std::move(made.picture);
}

ScaledPart PartForView(const RefocusPreview* preview, const PreviewView& view, const LayerPlace& place) {
    ScaledPart part;
    // Zoomed in past 1, the part stays at the layer's own resolution and ViewOf enlarges it, so a
    // closer view does not mean refocusing more pixels than the layer has.
    part.scale = std::min(view.factor, 1.0);
    const int scaledWidth = std::max(1, static_cast<int>(std::ceil(place.width * part.scale)));
    const int scaledHeight = std::max(1, static_cast<int>(std::ceil(place.height * part.scale)));
    const int margin = preview != nullptr ? preview->Margin(part.scale) : 0;
    const auto scaled = [&](double layerCoordinate) { return layerCoordinate * part.scale; };
    // The view's size is in screen pixels, its origin in layer pixels. At factor 0.5, a view 200
    // wide from x 100 spans 400 layer pixels, which is 50 to 250 once scaled; a margin of 7 widens
    // that to 43 to 257, cut at the layer's edges.
    const int left = std::max(0, static_cast<int>(std::floor(scaled(view.x))) - margin);
    const int top = std::max(0, static_cast<int>(std::floor(scaled(view.y))) - margin);
    const int right = std::min(scaledWidth, static_cast<int>(std::ceil(scaled(view.x + view.width / view.factor))) + margin);
    const int bottom =
        std::min(scaledHeight, static_cast<int>(std::ceil(scaled(view.y + view.height / view.factor))) + margin);
    // A view lying wholly beyond the layer still yields a part of at least one pixel inside it,
    // which ViewOf relies on when it clamps to size - 1.
    part.x = std::min(left, scaledWidth - 1);
    part.y = std::min(top, scaledHeight - 1);
    part.width = std::max(1, right - part.x);
    part.height = std::max(1, bottom - part.y);
    return part;
}

imaging::RasterImage ViewOf(const imaging::RasterImage& part, const ScaledPart& where, const PreviewView& view) {
    imaging::RasterImage shown =
        imaging::BlankImage(view.width, view.height, part.colourChannels, part.hasAlpha, part.bitDepth);
    const size_t pixelBytes = part.BytesPerSample() * static_cast<size_t>(part.Channels());
    const auto source = [&](double viewStart, int index, int partStart, int size) {
        // At factor 4 and scale 1, with view and part both starting at 10, columns 0 to 3 read the
        // part's column 0 and column 4 reads column 1. View pixels outside the part repeat its
        // nearest edge pixel.
        const int at = static_cast<int>(std::floor((viewStart + (index + 0.5) / view.factor) * where.scale)) - partStart;
        return static_cast<size_t>(std::clamp(at, 0, size - 1));
    };
    for (int row = 0; row < view.height; ++row) {
        const size_t y = source(view.y, row, where.y, part.height);
        for (int column = 0; column < view.width; ++column) {
            const size_t x = source(view.x, column, where.x, part.width);
            // Whole pixels are copied as bytes, so any bit depth or channel count works as long as
            // both images share them and their rows have no padding.
            std::memcpy(shown.samples.data() +
                            (static_cast<size_t>(row) * static_cast<size_t>(view.width) + static_cast<size_t>(column)) *
                                pixelBytes,
                        part.samples.data() + (y * static_cast<size_t>(part.width) + x) * pixelBytes, pixelBytes);
        }
    }
    return shown;
}

std::optional<size_t> LikelyDepthMap(std::span<const MapCandidate> candidates) {
    // A telling name beats grayness, so this pass runs over all candidates first: a colour layer
    // named "Depth" wins over a gray one listed before it.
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
        // Red is compared with green and with blue, each allowed to differ by 2: 120, 122, 118
        // passes although green and blue are 4 apart. A fourth channel is not looked at, and an
        // empty span counts as gray.
        if (std::abs(samples[at] - samples[at + 1]) > 2 || std::abs(samples[at] - samples[at + 2]) > 2) return false;
    }
    return true;
}

}  // namespace zevra::gimp_shared
