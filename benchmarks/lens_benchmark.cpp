// The lens renderer on made-up scenes of the sizes people refocus: a 256 x 256
// preview, a 1-megapixel picture and a 24-megapixel one, blurred up to a
// circle of about 130 px at full size, with a disc and with six blades, on 1
// and 4 threads; and the reading of a picture's edge spread, which tells its
// lights' brightness, on its own.
//
//   build/native/benchmarks/lens_benchmark [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "lens/lens_render.h"
#include "lens/light_brightness.h"
#include "lens/worker_pool.h"

namespace zevra::lens {
namespace {

struct Scene {
    LinearPicture picture;
    std::vector<float> nearness;
};

// A receding floor and wall, a subject in focus, a nearer object across a
// corner, textures and a few dozen small lights.
Scene MakeScene(int width, int height) {
    Scene scene;
    scene.picture.width = width;
    scene.picture.height = height;
    scene.picture.planeCount = 3;
    scene.picture.planes.resize(scene.picture.PixelCount() * 3);
    scene.nearness.resize(scene.picture.PixelCount());
    const size_t pixels = scene.picture.PixelCount();
    uint32_t state = 2027;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            const double fy = double(y) / height;
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            double u = 0.6 * fy;
            const bool subject = std::hypot(fx - 0.5, fy - 0.55) < 0.18;
            const bool near = fx + fy < 0.45;
            if (subject) u = 0.5;
            if (near) u = 0.95;
            state = state * 1664525u + 1013904223u;
            const float grain = static_cast<float>(state >> 24) / 2550.0f;
            const float stripes = 0.5f + 0.4f * static_cast<float>(std::sin(40.0 * fx + 25.0 * fy));
            scene.picture.planes[at] = stripes * 0.6f + grain;
            scene.picture.planes[pixels + at] = (subject ? 0.8f : 0.3f) + grain;
            scene.picture.planes[2 * pixels + at] = (near ? 0.7f : 0.2f) * stripes;
            scene.nearness[at] = static_cast<float>(u);
        }
    }
    for (int light = 0; light < 40; ++light) {
        const int cx = (light * 7919) % width;
        const int cy = ((light * 104729) % (height / 3));
        const int size = std::max(1, width / 800);
        for (int y = cy; y < std::min(height, cy + size); ++y) {
            for (int x = cx; x < std::min(width, cx + size); ++x) {
                for (int plane = 0; plane < 3; ++plane) {
                    scene.picture.planes[static_cast<size_t>(plane) * pixels + static_cast<size_t>(y) * static_cast<size_t>(width) +
                                         static_cast<size_t>(x)] = 1.0f;
                }
            }
        }
    }
    return scene;
}

const Scene& SceneOf(int width, int height) {
    static std::map<std::pair<int, int>, Scene> scenes;
    auto found = scenes.find({width, height});
    if (found == scenes.end()) found = scenes.emplace(std::pair{width, height}, MakeScene(width, height)).first;
    return found->second;
}

// args: width, height, threads, blades. The blur scales with the picture:
// a circle of 130 px at 6000 px across, both far and near.
void Render(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Scene& scene = SceneOf(width, height);
    LensSettings settings;
    settings.band.focus = 0.5;
    settings.band.blur = 260.0 * width / 6000.0;
    settings.threads = static_cast<int>(state.range(2));
    settings.aperture.blades = static_cast<int>(state.range(3));
    for (auto _ : state) {
        LinearPicture out = RenderLens(scene.picture, scene.nearness, settings);
        benchmark::DoNotOptimize(out.planes.data());
    }
    state.counters["megapixels"] = double(scene.picture.PixelCount()) / 1e6;
    state.counters["largest circle px"] = settings.band.blur / 2.0;
}

BENCHMARK(Render)
    ->ArgNames({"width", "height", "threads", "blades"})
    ->Args({256, 256, 1, 0})
    ->Args({256, 256, 4, 0})
    ->Args({1224, 816, 1, 0})
    ->Args({1224, 816, 4, 0})
    ->Args({1224, 816, 4, 6})
    ->Args({6000, 4000, 4, 0})
    ->Args({6000, 4000, 4, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// args: width, height, threads.
void ReadEdgeSpread(benchmark::State& state) {
    const Scene& scene = SceneOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    WorkerPool pool(static_cast<int>(state.range(2)));
    double spread = 0.0;
    for (auto _ : state) {
        spread = EdgeSpread(scene.picture, pool);
        benchmark::DoNotOptimize(spread);
    }
    state.counters["spread px"] = spread;
}

BENCHMARK(ReadEdgeSpread)
    ->ArgNames({"width", "height", "threads"})
    ->Args({1224, 816, 1})
    ->Args({6000, 4000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace zevra::lens

BENCHMARK_MAIN();
