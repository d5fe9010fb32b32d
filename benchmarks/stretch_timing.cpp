// How long the stretch of a depth map a quarter of the photograph's size
// takes along the photograph's edges (imaging/refocus/depth_stretch.h):
//
//   stretch_timing [--threads N] [--runs N] [PHOTO MAP]
//
// Without files, a made-up 6000 x 4000 photograph with a 1500 x 1000 map:
// fence slats and discs at several depths over a receding floor, their
// colours textured, the map the mean nearness of each 4 x 4 pixels: many
// more depth edges than a phone's portrait holds. PHOTO and MAP name a
// picture and a gray map instead (bright near). Prints the best and the
// median of the runs (default 5, on 4 threads).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/image_files.h"
#include "imaging/refocus/depth_stretch.h"

namespace {

using zevra::imaging::NearnessMap;
using zevra::imaging::RasterImage;

size_t IndexOf(int x, int y, int width) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// The made-up scene's nearness and colour at a pixel.
struct ScenePoint {
    double nearness;
    double red, green, blue;
};

ScenePoint SceneAt(int x, int y, int width, int height) {
    const double fx = static_cast<double>(x) / width;
    const double fy = static_cast<double>(y) / height;
    const double texture = 0.08 * std::sin(x * 0.37) * std::cos(y * 0.23);
    // Slats 1.5 % of the width wide every 6 %, near; discs between, middle; a floor behind.
    if (std::fmod(fx, 0.06) < 0.015 && fy > 0.3) return {0.8, 0.55 + texture, 0.4 + texture, 0.25};
    for (int disc = 0; disc < 6; ++disc) {
        const double cx = 0.1 + 0.16 * disc;
        const double cy = 0.35 + 0.1 * (disc % 3);
        const double dx = (fx - cx) * width / height;
        const double dy = fy - cy;
        if (dx * dx + dy * dy < 0.012) return {0.5, 0.2, 0.5 + texture, 0.3 + texture};
    }
    return {0.3 * fy, 0.6 + texture, 0.6 + texture, 0.65 + texture};
}

void MakeScene(int width, int height, RasterImage& picture, NearnessMap& map) {
    picture = zevra::imaging::BlankImage(width, height, 3, false, 8);
    map.width = width / 4;
    map.height = height / 4;
    map.u.assign(static_cast<size_t>(map.width) * static_cast<size_t>(map.height), 0.0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const ScenePoint point = SceneAt(x, y, width, height);
            const size_t pixel = IndexOf(x, y, width) * 3;
            const double colour[3] = {point.red, point.green, point.blue};
            for (size_t c = 0; c < 3; ++c) {
                picture.SetSample(pixel + c, static_cast<uint16_t>(std::lround(std::clamp(colour[c], 0.0, 1.0) * 255.0)));
            }
            if (x / 4 < map.width && y / 4 < map.height) map.u[IndexOf(x / 4, y / 4, map.width)] += point.nearness / 16.0;
        }
    }
}

bool ReadScene(const char* photoPath, const char* mapPath, RasterImage& picture, NearnessMap& map) {
    std::string error;
    std::optional<RasterImage> photo = zevra::imaging::ReadImageFile(photoPath, error);
    std::optional<RasterImage> depth = photo ? zevra::imaging::ReadImageFile(mapPath, error) : std::nullopt;
    if (!photo || !depth) {
        std::fprintf(stderr, "stretch_timing: %s\n", error.c_str());
        return false;
    }
    picture = std::move(*photo);
    map = zevra::imaging::NearnessFromImage(*depth, zevra::imaging::DepthDecoding{});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 4;
    int runs = 5;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            files.push_back(argv[i]);
        }
    }
    RasterImage picture;
    NearnessMap map;
    if (files.size() == 2) {
        if (!ReadScene(files[0], files[1], picture, map)) return 1;
    } else if (files.empty()) {
        MakeScene(6000, 4000, picture, map);
    } else {
        std::fprintf(stderr, "usage: stretch_timing [--threads N] [--runs N] [PHOTO MAP]\n");
        return 2;
    }
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<float> nearness = zevra::imaging::StretchAlongEdges(map, picture, threads);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (nearness.empty()) return 1;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%d x %d picture, %d x %d map, %d threads: best %.3f s, median %.3f s of %d runs\n", picture.width,
                picture.height, map.width, map.height, threads, seconds.front(), seconds[seconds.size() / 2], runs);
    return 0;
}
