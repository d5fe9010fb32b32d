/*
 * Turns a depth map into the mask that tells Depth where to blur. The map is read as 16-bit gray,
 * converted to nearness and stretched to the layer's size; a focus is then chosen from a given
 * depth or a point, and the band around it becomes the mask. Settings that cannot work end in an
 * empty result with a message in problem. The layer itself is only asked for its size and offsets.
 */
#include "gimp3/refocus.h"

#include <cstring>

#include "imaging/focus_mask.h"

namespace zevra::gimp3 {

namespace {

// Gray samples of the map in its own encoding: babl's models say it in their
// names ("Y'A u8" non-linear, "Y~" perceptual, "RGB" linear).
const Babl* MapFormat(GimpDrawable* map) {
    // Only the model's name is searched, without the sample type: "Y'A u8" gives "Y'A", whose
    // apostrophe selects "Y' u16", while "RGBA float" has neither mark and gives "Y u16".
    const std::string model = babl_get_name(babl_format_get_model(gimp_drawable_get_format(map)));
    const char* gray = model.find('~') != std::string::npos    ? "Y~ u16"
                       : model.find('\'') != std::string::npos ? "Y' u16"
                                                               : "Y u16";
    // Keeps the map's own colour space, so reading does not convert between spaces.
    return babl_format_with_space(gray, gimp_drawable_get_format(map));
}

imaging::RasterImage ReadMap(GimpDrawable* map) {
    const int width = gimp_drawable_get_width(map), height = gimp_drawable_get_height(map);
    imaging::RasterImage image = imaging::BlankImage(width, height, 1, false, 16);
    const GeglRectangle area{0, 0, width, height};
    GeglBuffer* buffer = gimp_drawable_get_buffer(map);
    // The automatic row stride means rows packed without gaps, here width x 2 bytes each.
    gegl_buffer_get(buffer, &area, 1.0, MapFormat(map), image.samples.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    // gimp_drawable_get_buffer returned a new reference, which ends here.
    g_object_unref(buffer);
    return image;
}

std::string Coordinates(int x, int y) { return std::to_string(x) + ", " + std::to_string(y); }

}  // namespace

std::optional<imaging::RasterImage> RefocusMask(GimpDrawable* layer, const RefocusSettings& settings, int depth,
                                                std::string& problem) {
    if (settings.depthMap == nullptr) {
        problem = "Refocus needs a depth map: choose a layer or channel of the image whose brightness is nearness.";
        return std::nullopt;
    }
    // Written as a negation so that NaN is refused as well as 0 and negative values.
    if (!(settings.fullBlurAt > 0.0)) {
        problem = "Refocus needs a full blur distance above 0.";
        return std::nullopt;
    }
    const imaging::DepthEncoding encoding =
        settings.farIsBright ? imaging::DepthEncoding::FarIsBright : imaging::DepthEncoding::BrightIsNear;
    const imaging::NearnessMap map = imaging::NearnessFromImage(ReadMap(settings.depthMap), {encoding});
    const int width = gimp_drawable_get_width(layer), height = gimp_drawable_get_height(layer);
    // The map may differ in size from the layer. From here on, positions are layer pixels.
    const imaging::StretchedNearness nearness(map, width, height);

    imaging::FocusRequest request;
    if (settings.focusAtPoint) {
        gint offsetX = 0, offsetY = 0;
        gimp_drawable_get_offsets(layer, &offsetX, &offsetY);
        const int x = settings.focusX - offsetX, y = settings.focusY - offsetY;
        // The last column is width - 1: a layer 100 wide at offset 20 accepts image x from 20 to
        // 119, the range the message gives.
        if (x < 0 || y < 0 || x >= width || y >= height) {
            problem = "Refocus: the focus point " + Coordinates(settings.focusX, settings.focusY) +
                      " lies outside the layer (" + Coordinates(offsetX, offsetY) + " to " +
                      Coordinates(offsetX + width - 1, offsetY + height - 1) + ").";
            return std::nullopt;
        }
        request.pointX = x;
        request.pointY = y;
    } else {
        request.nearness = settings.focusDepth;
    }
    const std::optional<imaging::ChosenFocus> focus =
        imaging::ChooseFocus(nearness, request, imaging::StoredFocus{}, problem);
    if (!focus) return std::nullopt;
    const imaging::FocusBand band{focus->nearness, settings.inFocus, settings.fullBlurAt};
    if (auto bandProblem = imaging::FocusBandProblem(band)) {
        problem = "Refocus: " + *bandProblem;
        return std::nullopt;
    }
    return imaging::FocusMask(nearness, band, depth);
}

}  // namespace zevra::gimp3
