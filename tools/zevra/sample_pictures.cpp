// Pictures for the README's demonstration, made with the tool's own image code:
//   zevra_pictures focus-band IMAGE CENTRE SHARP FADE MASK
//     a Depth mask of IMAGE's size for a tilt-shift look: white (sharp) within
//     SHARP of the row at CENTRE, falling smoothly to black over FADE; the
//     three are fractions of the image height.
//   zevra_pictures thumbnail INPUT WIDTH OUTPUT
//     INPUT reduced to WIDTH pixels across (box filter), over a checkerboard
//     where it is transparent, as an 8-bit RGB PNG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/image_files.h"

namespace {

using zevra::imaging::RasterImage;

int Fail(const std::string& message) {
    std::fprintf(stderr, "zevra_pictures: %s\n", message.c_str());
    return 1;
}

bool Write(const std::string& path, const RasterImage& image) {
    std::string error;
    if (zevra::imaging::WriteImageFile(path, zevra::imaging::ImageFormat::Png, image, error)) return true;
    std::fprintf(stderr, "zevra_pictures: %s: %s\n", path.c_str(), error.c_str());
    return false;
}

// 1 inside the band, easing to 0 with a smooth step over the fade.
double Sharpness(double distance, double sharp, double fade) {
    if (distance <= sharp) return 1.0;
    const double t = std::min(1.0, (distance - sharp) / fade);
    return 1.0 - t * t * (3.0 - 2.0 * t);
}

int FocusBand(const RasterImage& image, double centre, double sharp, double fade, const std::string& output) {
    RasterImage mask = zevra::imaging::BlankImage(image.width, image.height, 1, false, 8);
    for (int row = 0; row < image.height; ++row) {
        const double distance = std::abs((row + 0.5) / image.height - centre);
        const auto level = static_cast<uint8_t>(std::lround(255.0 * Sharpness(distance, sharp, fade)));
        for (int column = 0; column < image.width; ++column) {
            mask.SetSample(static_cast<size_t>(row) * static_cast<size_t>(image.width) + static_cast<size_t>(column), level);
        }
    }
    return Write(output, mask) ? 0 : 1;
}

double Checker(int row, int column) { return ((row / 8 + column / 8) % 2 == 0) ? 0.62 : 0.42; }

// The average of the source pixels under one thumbnail pixel, on 0..1.
struct Average {
    double colour[3] = {0, 0, 0};
    double alpha = 0;
};

Average AverageOver(const RasterImage& image, int top, int bottom, int left, int right) {
    Average average;
    const int channels = image.Channels();
    const double full = image.FullScale();
    double count = 0;
    for (int row = top; row < bottom; ++row) {
        for (int column = left; column < right; ++column) {
            const size_t pixel = (static_cast<size_t>(row) * static_cast<size_t>(image.width) + static_cast<size_t>(column)) *
                                 static_cast<size_t>(channels);
            const double alpha = image.hasAlpha ? image.Sample(pixel + static_cast<size_t>(channels - 1)) / full : 1.0;
            for (int c = 0; c < 3; ++c) {
                const size_t channel = image.colourChannels == 1 ? 0 : static_cast<size_t>(c);
                average.colour[c] += alpha * image.Sample(pixel + channel) / full;
            }
            average.alpha += alpha;
            count += 1;
        }
    }
    for (double& colour : average.colour) colour /= count;  // premultiplied
    average.alpha /= count;
    return average;
}

int Thumbnail(const RasterImage& image, int width, const std::string& output) {
    width = std::clamp(width, 1, image.width);
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.height) * width / image.width)));
    RasterImage thumbnail = zevra::imaging::BlankImage(width, height, 3, false, 8);
    for (int row = 0; row < height; ++row) {
        const int top = row * image.height / height;
        const int bottom = std::max(top + 1, (row + 1) * image.height / height);
        for (int column = 0; column < width; ++column) {
            const int left = column * image.width / width;
            const int right = std::max(left + 1, (column + 1) * image.width / width);
            const Average average = AverageOver(image, top, bottom, left, right);
            const double behind = Checker(row, column) * (1.0 - average.alpha);
            for (int c = 0; c < 3; ++c) {
                const double value = std::clamp(average.colour[c] + behind, 0.0, 1.0);
                thumbnail.SetSample((static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)) * 3 +
                                        static_cast<size_t>(c),
                                    static_cast<uint16_t>(std::lround(value * 255.0)));
            }
        }
    }
    return Write(output, thumbnail) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool band = arguments.size() == 6 && arguments[0] == "focus-band";
    const bool thumbnail = arguments.size() == 4 && arguments[0] == "thumbnail";
    if (!band && !thumbnail) {
        return Fail("usage: zevra_pictures focus-band IMAGE CENTRE SHARP FADE MASK | thumbnail INPUT WIDTH OUTPUT") + 1;
    }
    std::string error;
    const auto image = zevra::imaging::ReadImageFile(arguments[1], error);
    if (!image) return Fail(arguments[1] + ": " + error);
    if (band) {
        return FocusBand(*image, std::atof(arguments[2].c_str()), std::atof(arguments[3].c_str()),
                         std::atof(arguments[4].c_str()), arguments[5]);
    }
    return Thumbnail(*image, std::atoi(arguments[2].c_str()), arguments[3]);
}
