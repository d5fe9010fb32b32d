/*
 * Writes PNG and TIFF files whose headers promise more pixels than their data holds. The two cut
 * writers hand libpng or libtiff the full claimed size, feed a few rows of repeatable noise and
 * close early. The single-tile TIFF is put together byte by byte in memory and stored in one go. A
 * file that a cut writer cannot open is a fatal gtest failure, which ends that writer but not its
 * caller.
 */
#include "tests/integration/hostile_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <vector>

#include "tests/integration/zevra_test_files.h"

namespace zevra::test {

namespace {

// Takes the top byte of a 32-bit state that wraps on overflow, so a seed gives the same bytes on
// every run. Seed 0 starts from state 1 and its first byte is 60.
std::vector<uint8_t> NoiseRow(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> row(bytes);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : row) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return row;
}

// Channels must be 1 to 4, as the count less one is the index: 3 gives RGB.
int PngColourType(int channels) {
    const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    return types[channels - 1];
}

// Widened before multiplying. The default claim gives 32767 * 4 * 2 = 262136 bytes a row; bitDepth
// must be a multiple of 8.
size_t RowBytes(const ClaimedImage& image) {
    return static_cast<size_t>(image.width) * static_cast<size_t>(image.channels) * static_cast<size_t>(image.bitDepth / 8);
}

// Little-endian TIFF fields, for a file libtiff would not write.
struct TiffBytes {
    std::vector<uint8_t> bytes;
    void Short(uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    void Long(uint32_t value) {
        Short(static_cast<uint16_t>(value));
        Short(static_cast<uint16_t>(value >> 16));
    }
    // One 12-byte directory entry with a single value. A short fills the first two bytes of the
    // value field and is padded to four; other types are written as a long.
    void Entry(uint16_t tag, uint16_t type, uint32_t value) {
        Short(tag);
        Short(type);
        Long(1);
        if (type == TIFF_SHORT) {
            Short(static_cast<uint16_t>(value));
            Short(0);
        } else {
            Long(value);
        }
    }
};

}  // namespace

void WriteCutPng(const std::string& path, const ClaimedImage& image, uint32_t rows) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, PngColourType(image.channels), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t row = 0; row < rows; ++row) png_write_row(png, NoiseRow(RowBytes(image), row).data());
    // Pushes out the rows zlib still holds; without it they could be missing from the file.
    png_write_flush(png);
    png_destroy_write_struct(&png, &info);  // no end: the file stops here
    std::fclose(file);
}

void WriteCutTiff(const std::string& path, const ClaimedImage& image, uint32_t rows, bool compressed) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr) << path;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bitDepth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, image.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compressed ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    // With one row per strip, the strips after `rows` stay without data while the directory still
    // counts the full height.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
    // The photometric value covers one or three channels, so a second or fourth has to be declared
    // as alpha.
    if (image.channels == 2 || image.channels == 4) {
        const uint16_t kind[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kind);
    }
    for (uint32_t row = 0; row < rows; ++row) {
        EXPECT_GE(TIFFWriteScanline(tiff, NoiseRow(RowBytes(image), row).data(), row, 0), 0);
    }
    TIFFClose(tiff);
}

void WriteOneTileTiff(const std::string& path, uint32_t width, uint32_t height, uint32_t tileSide) {
    // Must equal the number of Entry calls below, which go in ascending tag order as TIFF
    // requires.
    constexpr uint16_t kEntries = 11;
    constexpr uint32_t kDirectory = 8;
    // The pixels follow the directory: 8 + 2 + 11 * 12 + 4 = 146.
    constexpr uint32_t kData = kDirectory + 2 + kEntries * 12 + 4;
    TiffBytes file;
    file.bytes = {'I', 'I', 42, 0};
    file.Long(kDirectory);
    file.Short(kEntries);
    file.Entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, width);
    file.Entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, height);
    file.Entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8);
    file.Entry(TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_NONE);
    file.Entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK);
    file.Entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1);
    file.Entry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, PLANARCONFIG_CONTIG);
    file.Entry(TIFFTAG_TILEWIDTH, TIFF_LONG, tileSide);
    file.Entry(TIFFTAG_TILELENGTH, TIFF_LONG, tileSide);
    file.Entry(TIFFTAG_TILEOFFSETS, TIFF_LONG, kData);
    // Counts the image's bytes, not the tile's: a 10 x 10 image states 100 whatever tileSide is.
    file.Entry(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, width * height);
    file.Long(0);  // no next directory
    const std::vector<uint8_t> pixels = NoiseRow(static_cast<size_t>(width) * height, 7);
    file.bytes.insert(file.bytes.end(), pixels.begin(), pixels.end());
    PutFileBytes(path, file.bytes);
}

}  // namespace zevra::test
