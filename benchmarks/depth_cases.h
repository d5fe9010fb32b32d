// The cases Depth is measured on, and the pass as the module runs it: four
// fixed bands on four threads, each worker with tables of its own. Shared by
// the Google Benchmark program and by the simple timing program that also runs
// under wine in the Windows builds.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/depth_map.h"
#include "filters/depth/blur_band_paths.h"
#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_band.h"
#include "filters/depth/depth_tables.h"
#include "shell/image_buffers.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <thread>
#endif

namespace zevra::bench {

constexpr int kRows = 1500;
constexpr int kColumns = 2000;
constexpr int kPlanes = 5;

enum class MaskKind { Zero, Gradient, Photo, DepthMap };
enum class Strength { None, Shift, Control, Space };

inline const char* MaskName(MaskKind mask) {
    switch (mask) {
        case MaskKind::Zero: return "mask 0";
        case MaskKind::Gradient: return "gradient";
        case MaskKind::DepthMap: return "depth map";
        default: return "photo";
    }
}

inline const char* StrengthName(Strength strength) {
    switch (strength) {
        case Strength::Shift: return "Shift";
        case Strength::Control: return "Ctrl";
        case Strength::Space: return "Space";
        default: return "none";
    }
}

inline const char* PathName(BlurPath path) {
    switch (path) {
        case BlurPath::Sse2: return "SSE2";
        case BlurPath::Avx2: return "AVX2";
        default: return "plain";
    }
}

inline ModifierKeys KeysOf(Strength strength) {
    return {strength == Strength::Shift, strength == Strength::Control, strength == Strength::Space};
}

inline BlurStrength StrengthOf(Strength strength) { return SelectBlurStrength(KeysOf(strength)); }

struct Image {
    int depth = 8;
    std::vector<uint8_t> input;
    int32_t rowBytes = 0;
};

inline int FullScale(int depth) { return depth == 8 ? 255 : 32767; }

inline void Put(Image& image, size_t index, int value) {
    if (image.depth == 8) {
        image.input[index] = static_cast<uint8_t>(value);
    } else {
        image.input[2 * index] = static_cast<uint8_t>(value & 0xFF);
        image.input[2 * index + 1] = static_cast<uint8_t>(value >> 8);
    }
}

inline int Get(const Image& image, size_t index) {
    if (image.depth == 8) return image.input[index];
    return image.input[2 * index] | (image.input[2 * index + 1] << 8);
}

// Colours like a photograph's (smooth shading with some grain) and one of the
// four masks:
// - mask 0: every pixel at the largest radius, the worst case;
// - gradient: the top quarter sharp (full scale), then from full scale at the
//   quarter down to 0 at the bottom row;
// - photo: a depth map as one would paint it for a portrait: a sharp subject
//   (an ellipse), a background whose depth changes smoothly along rows and
//   columns, and fine grain, so that neighbouring pixels rarely share a value
//   at 16 bits;
// - depth map: a rendered scene's depth (tests/support/depth_map.h), smooth
//   surfaces with edges, changing at almost every pixel at 16 bits.
inline Image MakeImage(int depth, MaskKind mask) {
    Image image;
    image.depth = depth;
    const int bytes = depth / 8;
    image.rowBytes = kColumns * kPlanes * bytes;
    image.input.assign(static_cast<size_t>(kRows) * static_cast<size_t>(image.rowBytes), 0);
    const int full = FullScale(depth);
    const double top = depth == 8 ? 255.0 : 65535.0;
    uint32_t grain = 12345;
    uint32_t dither = 777;
    auto nextGrain = [&grain]() {
        grain = grain * 1664525u + 1013904223u;
        return static_cast<double>(grain >> 8) / 16777216.0 - 0.5;
    };
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            const size_t pixel = (static_cast<size_t>(y) * kColumns + static_cast<size_t>(x)) * kPlanes;
            for (int c = 0; c < 3; ++c) {
                const double shade = 0.5 + 0.35 * std::sin(x * (0.004 + 0.002 * c) + y * 0.003) *
                                               std::cos(y * (0.005 - 0.001 * c) - x * 0.001);
                const double value = (shade + 0.03 * nextGrain()) * top;
                Put(image, pixel + static_cast<size_t>(c), static_cast<int>(std::fmin(std::fmax(value, 0.0), top)));
            }
            Put(image, pixel + 3, full);
            int m = 0;
            if (mask == MaskKind::Gradient) {
                const int sharpRows = kRows / 4;
                m = y < sharpRows ? full : (kRows - 1 - y) * full / (kRows - 1 - sharpRows);
            } else if (mask == MaskKind::Photo) {
                const double dx = (x - 0.45 * kColumns) / (0.18 * kColumns);
                const double dy = (y - 0.5 * kRows) / (0.35 * kRows);
                const double inside = dx * dx + dy * dy;
                double depthMap = 0.45 + 0.3 * std::sin(x * 0.0031 + 0.7) * std::cos(y * 0.0043 - 0.4) +
                                  0.2 * std::sin((x + 2 * y) * 0.0011);
                if (inside < 1.0) depthMap = 1.0;                                  // the subject, sharp
                else if (inside < 1.4) depthMap = 1.0 - (inside - 1.0) / 0.4 * (1.0 - depthMap);  // its edge
                depthMap += 0.004 * nextGrain();
                m = static_cast<int>(std::fmin(std::fmax(depthMap, 0.0), 1.0) * full);
            } else if (mask == MaskKind::DepthMap) {
                m = DepthMapMask(y, x, kRows, kColumns, full, dither);
            }
            Put(image, pixel + 4, m);
        }
    }
    return image;
}

// Neighbours the plain kernel adds for every pixel (inside the rectangle and
// strictly within the radius): each costs it 4 double additions (W and three
// sums) and 3 multiplications. The bands are fixed, so the pass lasts as long
// as its busiest worker: on masks whose depth changes down the picture one
// band holds far more of the work than the others.
struct Neighbours {
    double total = 0.0;
    double busiestBand = 0.0;  // of the four bands BandRowsOf cuts
};

inline Neighbours ContributingNeighbours(const Image& image, Strength strength) {
    const BlurStrength blur = StrengthOf(strength);
    const double factor = image.depth == 8 ? blur.radiusFactor8 : blur.radiusFactor16;
    const int full = FullScale(image.depth);
    DistanceTable distances;
    BuildDistanceTable(distances, blur.tableExtent);
    // Per mask value, the reach of each window row: neighbours up to this many
    // columns away contribute.
    std::vector<std::vector<int>> reach(static_cast<size_t>(full));
    Neighbours neighbours;
    for (int32_t b = 0; b < kBandCount; ++b) {
        const BandRows band = BandRowsOf(static_cast<int16_t>(kRows), b);
        double inBand = 0.0;
        for (int y = band.firstRow; y < band.endRow; ++y) {
            for (int x = 0; x < kColumns; ++x) {
                const int m = Get(image, (static_cast<size_t>(y) * kColumns + static_cast<size_t>(x)) * kPlanes + 4);
                const double v = static_cast<double>(full - m) * factor;
                if (!(v > 0.0)) continue;
                const double r = v + 1.0;
                const int e = static_cast<int>(r + 0.5);
                std::vector<int>& rows = reach[static_cast<size_t>(m)];
                if (rows.empty()) {
                    for (int j = 0; j <= e; ++j) {
                        int k = -1;
                        while (k + 1 <= e && r > static_cast<double>(distances.entries[j * kDistanceTableSize + k + 1])) ++k;
                        rows.push_back(k);
                    }
                }
                for (int dy = -e; dy <= e; ++dy) {
                    if (y + dy < 0 || y + dy >= kRows) continue;
                    const int k = rows[static_cast<size_t>(dy < 0 ? -dy : dy)];
                    if (k < 0) continue;
                    const int from = x - k < 0 ? 0 : x - k;
                    const int to = x + k > kColumns - 1 ? kColumns - 1 : x + k;
                    inBand += to - from + 1;
                }
            }
        }
        neighbours.total += inBand;
        if (inBand > neighbours.busiestBand) neighbours.busiestBand = inBand;
    }
    return neighbours;
}

struct BandJob {
    const ImageBuffers* buffers;
    BandRows band;
    BlurPath path;
    ModifierKeys keys;
};

inline void RunBandJob(const BandJob& job) { RunBand(*job.buffers, job.band, job.path, job.keys); }

#if defined(_WIN32)
inline unsigned __stdcall BandThread(void* job) {
    RunBandJob(*static_cast<const BandJob*>(job));
    return 0;
}
#endif

// One whole pass over the image on four threads, each running the module's
// own band; returns its wall time in seconds. The output buffer is the
// caller's.
inline double RunPass(BlurPath path, const Image& image, std::vector<uint8_t>& output, Strength strength) {
    ImageBuffers buffers;
    buffers.inData = image.input.data();
    buffers.inRowBytes = image.rowBytes;
    buffers.outData = output.data();
    buffers.outRowBytes = image.rowBytes;
    buffers.rows = static_cast<int16_t>(kRows);
    buffers.columns = static_cast<int16_t>(kColumns);
    buffers.planes = kPlanes;
    buffers.imageMode = image.depth == 8 ? plugInModeRGBColor : plugInModeRGB48;
    buffers.depth = image.depth;
    BandJob jobs[kBandCount];
    for (int32_t i = 0; i < kBandCount; ++i) jobs[i] = {&buffers, BandRowsOf(buffers.rows, i), path, KeysOf(strength)};
    const auto start = std::chrono::steady_clock::now();
#if defined(_WIN32)
    uintptr_t threads[kBandCount];
    for (int32_t i = 0; i < kBandCount; ++i) threads[i] = _beginthreadex(nullptr, 0, BandThread, &jobs[i], 0, nullptr);
    for (int32_t i = 0; i < kBandCount; ++i) {
        WaitForSingleObject(reinterpret_cast<HANDLE>(threads[i]), INFINITE);
        CloseHandle(reinterpret_cast<HANDLE>(threads[i]));
    }
#else
    std::thread threads[kBandCount];
    for (int32_t i = 0; i < kBandCount; ++i) threads[i] = std::thread(RunBandJob, jobs[i]);
    for (std::thread& thread : threads) thread.join();
#endif
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The core clock, from a chain of dependent double additions, taking their
// latency as 3 cycles (AMD Zen 2 to 4; Intel cores since Skylake take 4, and
// AMD Zen 5 takes 2: pass the clock on the command line there).
inline double MeasureClockGHz() {
    double best = 0.0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        volatile double seed = 1e-300;
        double x = 0.0;
        const double step = seed;
        constexpr long kAdds = 100000000;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < kAdds; i += 4) {
            x = x + step;
            x = x + step;
            x = x + step;
            x = x + step;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seed = x;
        const double ghz = static_cast<double>(kAdds) * 3.0 / seconds / 1e9;
        if (ghz > best) best = ghz;
    }
    return best;
}

// The machine's peak for the gather's additions: two vector add ports, four
// double lanes each (AVX2), at the clock, on the four worker threads.
inline double PeakAddsPerSecond(double clockGHz) { return 2.0 * 4.0 * clockGHz * 1e9 * kBandCount; }

// A digest of a pass's output, to compare the paths' bytes without keeping
// every output (FNV-1a, 64 bits).
inline uint64_t Digest(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

struct CaseKey {
    int depth;
    MaskKind mask;
    Strength strength;
    bool operator<(const CaseKey& other) const {
        return std::tie(depth, mask, strength) < std::tie(other.depth, other.mask, other.strength);
    }
};

inline std::string CaseName(const CaseKey& key) {
    return std::to_string(key.depth) + "-bit/" + MaskName(key.mask) + "/" + StrengthName(key.strength);
}

inline std::vector<CaseKey> AllCases() {
    std::vector<CaseKey> cases;
    for (int depth : {8, 16})
        for (MaskKind mask : {MaskKind::Zero, MaskKind::Gradient, MaskKind::Photo, MaskKind::DepthMap})
            for (Strength strength : {Strength::None, Strength::Shift, Strength::Control, Strength::Space})
                cases.push_back({depth, mask, strength});
    return cases;
}

struct CaseResult {
    std::map<BlurPath, double> seconds;  // the best run of each path
    Neighbours neighbours;
    bool compared = false;  // a vector path's output was checked against the plain one
    bool identical = true;
};

// For each case: every path's time, the plain time's ratio to each vector
// path's, the best path's share of the peak for the 4 additions per
// contributing neighbour, the busiest band's part of those neighbours, and
// that band's worker's share of one core's peak (what the pass reaches where
// the work is shared out evenly, as at mask 0).
inline void PrintTable(const std::map<CaseKey, CaseResult>& results, double clockGHz) {
    const double peak = PeakAddsPerSecond(clockGHz);
    std::printf("\nPeak for the additions: 2 vector add ports x 4 doubles x %.2f GHz x 4 threads = %.1f G adds/s;\n"
                "each contributing neighbour costs 4 additions (weight sum and three colour sums).\n\n",
                clockGHz, peak / 1e9);
    std::printf("%-7s %-9s %-6s %10s %10s %10s %8s %8s %8s %8s %8s  %s\n", "depth", "mask", "keys", "plain s", "SSE2 s",
                "AVX2 s", "SSE2 x", "AVX2 x", "of peak", "busiest", "its core", "bytes");
    for (const auto& [key, result] : results) {
        auto time = [&](BlurPath path) {
            auto found = result.seconds.find(path);
            return found == result.seconds.end() ? 0.0 : found->second;
        };
        const double plain = time(BlurPath::Plain), sse2 = time(BlurPath::Sse2), avx2 = time(BlurPath::Avx2);
        const double best = avx2 > 0.0 ? avx2 : sse2;
        auto ratio = [&](double seconds) { return plain > 0.0 && seconds > 0.0 ? plain / seconds : 0.0; };
        const double share = best > 0.0 ? 4.0 * result.neighbours.total / best / peak : 0.0;
        const double busiest =
            result.neighbours.total > 0.0 ? result.neighbours.busiestBand / result.neighbours.total : 0.0;
        const double itsCore = best > 0.0 ? 4.0 * result.neighbours.busiestBand / best / (peak / kBandCount) : 0.0;
        std::printf("%-7s %-9s %-6s %10.3f %10.3f %10.3f %8.1f %8.1f %7.0f%% %7.0f%% %7.0f%%  %s\n",
                    (std::to_string(key.depth) + "-bit").c_str(), MaskName(key.mask), StrengthName(key.strength),
                    plain, sse2, avx2, ratio(sse2), ratio(avx2), 100.0 * share, 100.0 * busiest, 100.0 * itsCore,
                    result.compared ? (result.identical ? "identical" : "DIFFERENT") : "-");
    }
    std::fflush(stdout);
}

}  // namespace zevra::bench
