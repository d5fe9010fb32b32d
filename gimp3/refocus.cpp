#include "gimp3/refocus.h"

#include <cstring>

#include "imaging/refocus/refocus.h"

namespace zevra::gimp3 {

namespace {

// Gray samples of the map in its own encoding: babl's models say it in their
// names ("Y'A u8" non-linear, "Y~" perceptual, "RGB" linear).
const Babl* MapFormat(GimpDrawable* map) {
    const std::string model = babl_get_name(babl_format_get_model(gimp_drawable_get_format(map)));
    const char* gray = model.find('~') != std::string::npos    ? "Y~ u16"
                       : model.find('\'') != std::string::npos ? "Y' u16"
                                                               : "Y u16";
    return babl_format_with_space(gray, gimp_drawable_get_format(map));
}

imaging::RasterImage ReadMap(GimpDrawable* map) {
    const int width = gimp_drawable_get_width(map), height = gimp_drawable_get_height(map);
    imaging::RasterImage image = imaging::BlankImage(width, height, 1, false, 16);
    const GeglRectangle area{0, 0, width, height};
    GeglBuffer* buffer = gimp_drawable_get_buffer(map);
    gegl_buffer_get(buffer, &area, 1.0, MapFormat(map), image.samples.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return image;
}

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
    case Kind::FocusDepthOutOfRange:
        return "Refocus: the focus depth must be between 0 and 1.";
    case Kind::InFocusOutOfRange:
        return "Refocus: the in-focus width must be between 0 and 1.";
    case Kind::FullBlurOutOfRange:
        return "Refocus needs a full blur distance above 0.";
    case Kind::EmptyMap:
        return "Refocus: the depth map has no pixels.";
    case Kind::NoKnownDepth:
        return "Refocus: no depth of the map is known.";
    case Kind::BlurOutOfRange:
        return "Refocus: the blur must be between 0 and " + std::to_string(static_cast<int>(imaging::kMostBlur)) +
               " pixels.";
    case Kind::BladesOutOfRange:
        return "Refocus: the aperture takes 3 to 16 blades, or none for a round one.";
    case Kind::RotationOutOfRange:
        return "Refocus: the blades' rotation must be an angle.";
    case Kind::HighlightGainOutOfRange:
        return "Refocus: the highlight gain must be between 1 and " +
               std::to_string(static_cast<int>(imaging::kMostHighlightGain)) + ".";
    case Kind::HighlightThresholdOutOfRange:
        return "Refocus: the highlight threshold must be above 0 and at most 1.";
    case Kind::None:
        break;
    }
    return {};
}

}  // namespace

std::optional<imaging::RasterImage> RefocusMask(GimpDrawable* layer, const RefocusSettings& settings, int depth,
                                                std::string& problem) {
    if (settings.depthMap == nullptr) {
        problem = "Refocus needs a depth map: choose a layer or channel of the image whose brightness is nearness.";
        return std::nullopt;
    }
    const imaging::DepthEncoding encoding =
        settings.farIsBright ? imaging::DepthEncoding::FarIsBright : imaging::DepthEncoding::BrightIsNear;
    const imaging::NearnessMap map = imaging::NearnessFromImage(ReadMap(settings.depthMap), {encoding});
    gint offsetX = 0, offsetY = 0;
    gimp_drawable_get_offsets(layer, &offsetX, &offsetY);
    imaging::FocusRequest focus;
    if (settings.focusAtPoint) {
        focus.pointX = settings.focusX - offsetX;
        focus.pointY = settings.focusY - offsetY;
    } else {
        focus.nearness = settings.focusDepth;
    }
    imaging::FocusBand band;
    band.inFocus = settings.inFocus;
    band.fullBlurAt = settings.fullBlurAt;
    imaging::RefocusedMask made = imaging::MakeRefocusMask(
        {map, gimp_drawable_get_width(layer), gimp_drawable_get_height(layer), focus, {}, band, depth});
    if (made.problem) {
        problem = Worded(made.problem, offsetX, offsetY);
        return std::nullopt;
    }
    return std::move(made.mask);
}

}  // namespace zevra::gimp3
