// How long a GIMP plug-in's Refocus preview takes to draw a 256 x 256 view
// of a photograph: the part refocused from the part around it, with the
// plug-ins' own preview code (gimp_shared/refocus_choice.h). Prints the
// median of several draws for photographs of 1, 12 and 24 megapixels at the
// default blur and at a few blurs, and of the whole picture zoomed out; the
// goal is under 0.2 s a draw.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gimp_shared/refocus_choice.h"

namespace {

using zevra::imaging::RasterImage;

// A street's depth: near at the bottom, far at the top, with a near figure.
RasterImage DepthMap(int width, int height) {
    RasterImage map = zevra::imaging::BlankImage(width, height, 1, false, 16);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width * 0.4) / width, dy = (y - height * 0.55) / height;
            const bool figure = dx * dx + dy * dy < 0.02;
            const double u = figure ? 0.8 : static_cast<double>(y) / height * 0.7;
            map.SetSample(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x),
                          static_cast<uint16_t>(std::lround(u * 65535.0)));
        }
    }
    return map;
}

// A part of a photograph with fine detail and a few bright lights.
RasterImage Part(int width, int height) {
    RasterImage part = zevra::imaging::BlankImage(width, height, 3, false, 8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const bool light = (x % 97 == 3 && y % 89 == 5);
                part.SetSample((static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 +
                                   static_cast<size_t>(c),
                               static_cast<uint16_t>(light ? 255 : (x * 7 + y * 13 + c * 50) % 256));
            }
        }
    }
    return part;
}

double MedianSeconds(const zevra::gimp_shared::RefocusPreview& preview, const zevra::gimp_shared::LayerPlace& place) {
    constexpr int kView = 256;
    const int margin = preview.Margin();
    const int x = std::max(0, place.width / 2 - kView / 2 - margin), y = std::max(0, place.height / 2 - kView / 2 - margin);
    const int width = std::min(place.width - x, kView + 2 * margin), height = std::min(place.height - y, kView + 2 * margin);
    const RasterImage part = Part(width, height);
    std::vector<double> seconds;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto refocused = preview.Render(part, x, y);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!refocused) std::printf("  render failed\n");
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

}  // namespace

int main() {
    struct Photograph {
        const char* name;
        int width, height;
    } const photographs[] = {{"1 MP", 1224, 816}, {"12 MP", 4032, 3024}, {"24 MP", 6000, 4000}};
    std::printf("Refocus preview: a 256 x 256 view, median of 5 draws\n");
    for (const Photograph& photograph : photographs) {
        const zevra::gimp_shared::LayerPlace place{0, 0, photograph.width, photograph.height};
        const RasterImage map = DepthMap(photograph.width / 4, photograph.height / 4);
        for (double blur : {0.0, 20.0, 60.0}) {
            zevra::gimp_shared::RefocusChoice choice;
            choice.focusDepth = 0.8;
            choice.blur = blur;
            const auto prepareStart = std::chrono::steady_clock::now();
            const zevra::gimp_shared::RefocusPreview preview(map, choice, place);
            const double prepare =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - prepareStart).count();
            const double draw = MedianSeconds(preview, place);
            std::printf("  %-6s blur %5.1f px (margin %3d): %.3f s a draw, %.3f s to prepare\n", photograph.name,
                        blur > 0 ? blur : zevra::gimp_shared::DefaultBlur(photograph.width, photograph.height),
                        preview.Margin(), draw, prepare);
            // The whole photograph zoomed out to 256 pixels wide.
            const double scale = 256.0 / photograph.width;
            const RasterImage whole = Part(256, static_cast<int>(std::ceil(photograph.height * scale)));
            const auto start = std::chrono::steady_clock::now();
            const bool drawn = preview.Render(whole, 0, 0, scale).has_value();
            std::printf("  %-6s zoomed out to the whole picture: %.3f s%s\n", photograph.name,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                        drawn ? "" : " (failed)");
        }
    }
}
