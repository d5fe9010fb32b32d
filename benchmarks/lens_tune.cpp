// The lens renderer against path-traced lens renders: for every case made by
// benchmarks/lens/tune_regions.py, decodes the 8-bit sRGB photograph to linear
// light, renders at the case's focus and blur, encodes to 8-bit sRGB and
// prints PSNR over the whole picture, the band around depth edges and the
// bright lights' discs, then the means. Settings come from the command line,
// so that defaults can be tuned on the scenes:
//
//   build/native/benchmarks/lens_tune REGIONS_DIR [--gain G] [--threshold T] [--window W] [--share S]
//       [--step Q] [--group G] [--rim F] [--widening F] [--reduced R] [--blades N] [--threads N] [--save DIR] [--only NAME]
//       [--gather 1]   (a plain gather instead, for comparison)
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lens/lens_render.h"

namespace {

// Each case goes from files through a render to three scores. Pictures load as interleaved integer
// samples in this struct, and main turns the photograph into planar linear floats and the
// disparity into one nearness per pixel. Either the lens renderer or the plain gather makes the
// blurred picture, which is encoded back to interleaved 8-bit sRGB before it is compared with the
// reference. The settings read from the command line are shared by all cases, while focus and blur
// come from each case's own text file. Depth says whether a sample's full scale is 255 or 65535.
struct Png {
    int width = 0;
    int height = 0;
    int channels = 0;
    int depth = 8;
    std::vector<uint16_t> samples;  // interleaved
};

// Decodes a whole PNG into interleaved samples of 8 or 16 bits. Width, channels, depth and row
// size are asked for after png_read_update_info, so they describe the expanded rows and not the
// file's own format.
Png ReadPng(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng reports a failure by jumping back here, where it
    // becomes an exception. The jump target must be set before the first read call.
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(file);
        throw std::runtime_error("cannot read " + path);
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // Expansion turns palette pictures into RGB, grays below 8 bits into 8, and a transparency
    // chunk into an alpha channel, so each sample afterwards fills one or two whole bytes.
    png_set_expand(png);
    // PNG stores 16-bit samples high byte first; the swap puts the low byte first, which the
    // joining of bytes below relies on.
    png_set_swap(png);
    png_read_update_info(png, info);
    Png out;
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.channels = png_get_channels(png, info);
    out.depth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> bytes(rowBytes * static_cast<size_t>(out.height));
    std::vector<png_bytep> rows(static_cast<size_t>(out.height));
    // libpng fills the picture through one pointer per row, all pointing into the single buffer,
    // so the rows end up contiguous and can be walked with one index.
    for (int y = 0; y < out.height; ++y) rows[static_cast<size_t>(y)] = bytes.data() + rowBytes * static_cast<size_t>(y);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    const size_t count = static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * static_cast<size_t>(out.channels);
    out.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // For 16 bits, the bytes 0x34, 0x12 give 0x1234; 8-bit samples are widened without
        // scaling, so 255 stays 255.
        out.samples[i] = out.depth == 16 ? static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)) : bytes[i];
    }
    return out;
}

// Expects interleaved RGB with no padding: row y starts at byte y * width * 3. An existing file at
// the path is overwritten.
void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The sRGB decoding curve, for values from 0 to 1: a straight line near black, a power above it. A
// sample of 128 is 0.502 and becomes about 0.216 in linear light.
float SrgbToLinear(double v) { return static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)); }

// The inverse curve, rounded to the nearest of 256 levels: 0.5 gives 0.735 and then 188. Light
// above 1 is clamped first, as it would otherwise not fit in a byte.
uint8_t LinearToSrgb8(float linear) {
    const double v = std::clamp(static_cast<double>(linear), 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(s * 255.0));
}

// Stream buffer iterators take the bytes unformatted, so values that happen to be whitespace codes
// are kept, as a mask needs.
std::vector<uint8_t> ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The mask holds one byte per pixel, not per sample, and nonzero bytes select; a null mask selects
// the whole picture. The reference is indexed with three samples per pixel on the 0 to 255 scale,
// so it must be 8-bit RGB without alpha.
double Psnr(const std::vector<uint8_t>& a, const Png& b, const std::vector<uint8_t>* where) {
    double sum = 0.0;
    size_t count = 0;
    const size_t pixels = a.size() / 3;
    for (size_t p = 0; p < pixels; ++p) {
        if (where != nullptr && (*where)[p] == 0) continue;
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a[3 * p + c]) - double(b.samples[3 * p + c]);
            sum += d * d;
        }
        ++count;
    }
    // A mask that selects nothing has no score; NAN marks this so that main can leave the case out
    // of the lights' mean.
    if (count == 0) return NAN;
    const double mse = sum / (3.0 * double(count));
    // Identical pixels would divide by zero, so they score a fixed 99 dB. If every sample is off
    // by 1, the mean squared error is 1 and the score is 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// For comparison only: a gather in linear light in which a neighbour counts
// where its own circle reaches the pixel, weighted by 1 / its circle's area,
// and the weights normalised; no layers, no fill, no light boost.
zevra::lens::LinearPicture Gather(const zevra::lens::LinearPicture& picture, const std::vector<float>& nearness,
                                  const zevra::lens::LensBand& band, int threads) {
    // The copy supplies the size and the planes; every worker reads from the untouched input, so
    // blurred values never feed into later pixels.
    zevra::lens::LinearPicture out = picture;
    const int width = picture.width;
    const int height = picture.height;
    const size_t pixels = picture.PixelCount();
    std::vector<float> radii(pixels);
    float largest = 0.0f;
    for (size_t p = 0; p < pixels; ++p) {
        radii[p] = static_cast<float>(zevra::lens::CircleOfConfusion(nearness[p], band));
        largest = std::max(largest, radii[p]);
    }
    // Rounding the largest radius up makes the search square wide enough for any circle in the
    // picture. The cost per pixel grows with the square of this reach.
    const int reach = static_cast<int>(std::ceil(largest));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Worker t takes rows t, t + threads and so on. No two workers write the same row, so
            // no lock is needed, and interleaving spreads costly regions among them.
            for (int y = t; y < height; y += threads) {
                for (int x = 0; x < width; ++x) {
                    double sums[3] = {0, 0, 0};
                    double weights = 0.0;
                    for (int dy = -reach; dy <= reach; ++dy) {
                        const int sy = y + dy;
                        if (sy < 0 || sy >= height) continue;
                        for (int dx = -reach; dx <= reach; ++dx) {
                            const int sx = x + dx;
                            if (sx < 0 || sx >= width) continue;
                            const size_t q = static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx);
                            // The floor of half a pixel avoids dividing by zero for pixels in
                            // focus, and lets them reach just themselves: a neighbour at distance
                            // 1 fails 1 <= 0.25. As every pixel reaches itself, the sum of weights
                            // is above zero.
                            const double r = std::max(radii[q], 0.5f);
                            if (double(dx) * dx + double(dy) * dy > r * r) continue;
                            // Pi is left out of the area because normalising cancels it. A circle
                            // of radius 2 weighs 0.25 against 4 for one of radius 0.5.
                            const double w = 1.0 / (r * r);
                            weights += w;
                            for (size_t c = 0; c < 3; ++c) sums[c] += w * picture.planes[c * pixels + q];
                        }
                    }
                    const size_t p = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                    for (size_t c = 0; c < 3; ++c) out.planes[c * pixels + p] = static_cast<float>(sums[c] / weights);
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: lens_tune REGIONS_DIR [--gain G] [--threshold T] [--window W] [--share S] [--step Q] [--reduced R] "
                     "[--rim F] [--widening F] [--blades N] [--threads N] [--save DIR] [--only NAME]\n";
        return 2;
    }
    zevra::lens::LensSettings base;
    base.threads = 4;
    std::string save;
    std::string only;
    bool gather = false;
    // Options come in pairs after the directory, so a last flag without a value is passed over.
    // The value is parsed as a number even for --save and --only, which then use the text itself.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (flag == "--gain") base.highlights.gain = value;
        else if (flag == "--threshold") base.highlights.threshold = value;
        else if (flag == "--window") base.highlights.window = value;
        else if (flag == "--share") base.highlights.share = value;
        else if (flag == "--rim") base.highlights.rim = value;
        else if (flag == "--widening") base.highlights.widening = value;
        else if (flag == "--step") base.detail.layerStep = value;
        else if (flag == "--group") base.detail.groupStep = value;
        else if (flag == "--reduced") base.detail.reducedRadius = value;
        else if (flag == "--blades") base.aperture.blades = static_cast<int>(value);
        else if (flag == "--threads") base.threads = static_cast<int>(value);
        else if (flag == "--save") save = argv[i + 1];
        else if (flag == "--only") only = argv[i + 1];
        else if (flag == "--gather") gather = value != 0;
        else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    std::vector<std::filesystem::path> cases;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() == ".txt") cases.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the printed lines in the same order between
    // runs, so that they can be compared.
    std::sort(cases.begin(), cases.end());
    double sums[3] = {0, 0, 0};
    int counted = 0;
    int lit = 0;
    for (const auto& casePath : cases) {
        const std::string name = casePath.stem().string();
        // The filter matches any part of the name, so one value can pick a group of cases.
        if (!only.empty() && name.find(only) == std::string::npos) continue;
        std::ifstream in(casePath);
        // The text file holds four fields split by whitespace: the scene's folder, the label that
        // picks the reference lens picture, the nearness in focus and the blur. The label and the
        // number are separate, as the first is used just in the file name.
        std::string folder, focus;
        double uf = 0, blur = 0;
        in >> folder >> focus >> uf >> blur;
        const Png photo = ReadPng(folder + "/photo.png");
        const Png disparity = ReadPng(folder + "/disparity.png");
        const Png lens = ReadPng(folder + "/lens-" + focus + ".png");
        const std::string stem = (casePath.parent_path() / name).string();
        const std::vector<uint8_t> edges = ReadRaw(stem + ".edges");
        const std::vector<uint8_t> lights = ReadRaw(stem + ".lights");

        zevra::lens::LinearPicture picture;
        picture.width = photo.width;
        picture.height = photo.height;
        picture.planeCount = 3;
        const size_t pixels = picture.PixelCount();
        picture.planes.resize(pixels * 3);
        for (size_t p = 0; p < pixels; ++p) {
            for (size_t c = 0; c < 3; ++c) {
                // Interleaved samples become planes, and a fourth channel is skipped: with four
                // channels, green of pixel 5 is read from sample 21 and stored at pixels + 5.
                picture.planes[c * pixels + p] = SrgbToLinear(photo.samples[p * static_cast<size_t>(photo.channels) + c] / 255.0);
            }
        }
        std::vector<float> nearness(pixels);
        // Full scale depends on the file's depth, so that nearness runs from 0 to 1 either way;
        // the first channel alone is read.
        const double scale = disparity.depth == 16 ? 65535.0 : 255.0;
        for (size_t p = 0; p < pixels; ++p) {
            nearness[p] = static_cast<float>(disparity.samples[p * static_cast<size_t>(disparity.channels)] / scale);
        }
        // A fresh copy per case keeps one case's focus and blur out of the shared settings.
        zevra::lens::LensSettings settings = base;
        settings.band.focus = uf;
        settings.band.blur = blur;
        // The clock spans the render alone, without file reading, encoding or scoring.
        const auto start = std::chrono::steady_clock::now();
        const zevra::lens::LinearPicture out =
            gather ? Gather(picture, nearness, settings.band, settings.threads) : zevra::lens::RenderLens(picture, nearness, settings);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<uint8_t> rgb(pixels * 3);
        for (size_t p = 0; p < pixels; ++p) {
            for (size_t c = 0; c < 3; ++c) rgb[3 * p + c] = LinearToSrgb8(out.planes[c * pixels + p]);
        }
        if (!save.empty()) WritePng(save + "/" + name + ".png", picture.width, picture.height, rgb);
        const double whole = Psnr(rgb, lens, nullptr);
        const double edge = Psnr(rgb, lens, &edges);
        const double light = Psnr(rgb, lens, &lights);
        std::printf("%-22s whole %6.2f  edges %6.2f  lights %6.2f dB  (%.0f ms)\n", name.c_str(), whole, edge, light, seconds * 1000);
        sums[0] += whole;
        sums[1] += edge;
        // A case without bright lights scores NAN here, and adding it would turn the whole mean
        // into NAN; lit counts the cases that did contribute.
        if (!std::isnan(light)) {
            sums[2] += light;
            ++lit;
        }
        ++counted;
    }
    // With no case run there is nothing to average, so no mean line is printed, and the program
    // still ends with 0.
    if (counted > 0) {
        std::printf("%-22s whole %6.2f  edges %6.2f  lights %6.2f dB\n", "mean", sums[0] / counted, sums[1] / counted,
                    lit > 0 ? sums[2] / lit : NAN);
    }
    return 0;
}
