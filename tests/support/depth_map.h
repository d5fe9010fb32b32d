// A synthetic depth map that behaves like a real one: a renderer's depth pass
// or a depth estimator's output, near as white. A ground plane receding to a
// back wall, and three spheres and a box standing on it: every surface
// smooth, with edges where one hides another, and at 16 bits a value that
// changes at almost every pixel along rows and along columns (the surfaces
// slope in both directions, and a dither of a level or two on top, as an
// estimator's output has). The benchmark's depth-map mask and the Depth tests'
// both come from here.
#pragma once

#include <cmath>
#include <cstdint>

namespace zevra::bench {

// Nearness from 0 (far) to 1 (near) at column fraction u and row fraction v,
// both 0 to 1, on a picture aspect wide and 1 high.
inline double DepthMapNearness(double u, double v, double aspect) {
    const double x = u * aspect;
    // The ground, nearer towards the bottom, tilted a little sideways.
    double nearness = 0.12 + 0.55 * std::pow(v, 1.4) + 0.09 * u + 0.015 * std::sin(7.0 * x + 3.0 * v);
    // The back wall behind the top third, turned slightly away on the right.
    if (v < 0.32) nearness = 0.08 + 0.12 * (1.0 - u) + 0.04 * v;
    // Spheres: centre column, centre row, radius (in rows), nearness of the
    // nearest point.
    const double spheres[3][4] = {{0.55, 0.62, 0.26, 0.88}, {1.05, 0.48, 0.16, 0.62}, {0.22, 0.40, 0.12, 0.45}};
    for (const auto& s : spheres) {
        const double dx = x - s[0] * aspect * 0.75;
        const double dy = v - s[1];
        const double d2 = (dx * dx + dy * dy) / (s[2] * s[2]);
        if (d2 < 1.0) {
            const double surface = s[3] - 0.12 * (1.0 - std::sqrt(1.0 - d2));
            if (surface > nearness) nearness = surface;
        }
    }
    // A box whose front face turns towards the viewer on its left.
    const double boxLeft = 0.78 * aspect, boxRight = 0.95 * aspect;
    if (x > boxLeft && x < boxRight && v > 0.55 && v < 0.85) {
        const double face = 0.70 - 0.15 * (x - boxLeft) / (boxRight - boxLeft) + 0.05 * (v - 0.55);
        if (face > nearness) nearness = face;
    }
    return nearness < 0.0 ? 0.0 : (nearness > 1.0 ? 1.0 : nearness);
}

// The mask value at (y, x) of a rows x columns picture, full scale fullScale
// (255 or 32767); dither is the picture's running random state.
inline int DepthMapMask(int y, int x, int rows, int columns, int fullScale, uint32_t& dither) {
    const double u = (x + 0.5) / columns;
    const double v = (y + 0.5) / rows;
    dither = dither * 1664525u + 1013904223u;
    const int noise = static_cast<int>(dither >> 30) - 1;  // -1 to 2 levels
    const int value =
        static_cast<int>(DepthMapNearness(u, v, static_cast<double>(columns) / rows) * fullScale) + noise;
    return value < 0 ? 0 : (value > fullScale ? fullScale : value);
}

}  // namespace zevra::bench
