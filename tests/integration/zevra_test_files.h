// Image files for the command-line tool's tests, written and read with libpng
// and libtiff directly, so that the tool's own file code is not its own judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zevra::test {

// Samples interleaved by channel, on the file's scale (0..255 or 0..65535).
struct TestImage {
    int width = 0;
    int height = 0;
    int channels = 3;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int bitDepth = 8;
    std::vector<uint16_t> samples;

    bool HasAlpha() const { return channels == 2 || channels == 4; }
    int ColourChannels() const { return channels <= 2 ? 1 : 3; }
    size_t At(int pixel, int channel) const { return static_cast<size_t>(pixel) * static_cast<size_t>(channels) + static_cast<size_t>(channel); }
};

enum class TiffLayout { Strips, Tiles, Planes };

void WriteTestPng(const std::string& path, const TestImage& image);
void WriteTestTiff(const std::string& path, const TestImage& image, TiffLayout layout = TiffLayout::Strips,
                   bool premultiplied = false);

// A palette PNG (8 bits per index), with a transparency entry per colour when
// alphas is not empty.
void WritePalettePng(const std::string& path, int width, int height, const std::vector<uint8_t>& indices,
                     const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& alphas);

// A gray PNG at 1, 2 or 4 bits; levels hold one value per pixel below 2^bits.
void WriteLowBitGrayPng(const std::string& path, int width, int height, int bits, const std::vector<uint8_t>& levels);

// Reads either format; fails the test (and returns an empty image) if it can't.
TestImage ReadTestImage(const std::string& path);

std::vector<uint8_t> FileBytes(const std::string& path);
void PutFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace zevra::test
