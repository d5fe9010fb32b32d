/*
 * Writes PNG and TIFF fixtures and reads result images back, calling libpng and libtiff directly.
 * Pixels travel as a TestImage, whose samples lie row by row with channels interleaved, one
 * uint16_t a sample at either bit depth. The PNG writers share one pattern: construct a PngWriter,
 * set the header through its handles, then hand over packed rows. ReadTestImage picks a reader by
 * the file's leading bytes, not by its name. Several failures are reported through GoogleTest, so
 * these functions belong inside a running test.
 */
#include "tests/integration/zevra_test_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace zevra::test {

namespace {

// Counts other than 1 to 3 fall to RGB with alpha, so callers pass 1 to 4.
int PngColourType(int channels) {
    switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

// Big-endian rows, as PNG stores 16-bit samples, so no transform is involved.
std::vector<uint8_t> PngRow(const TestImage& image, int row) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < image.width * image.channels; ++i) {
        // Rows follow each other without padding: in a 4-pixel-wide RGB image row 1 starts at
        // sample 12.
        const uint16_t value = image.samples[static_cast<size_t>(row * image.width * image.channels + i)];
        // At 16 bits 0x1234 becomes 0x12, 0x34; at 8 bits only the low byte is stored, so samples
        // must be at most 255.
        if (image.bitDepth == 16) bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Owns the open file and libpng's write state for one image. The caller sets IHDR, and any
// palette, between construction and the single call of Rows, because Rows begins by writing those
// chunks out. The file is complete on disk only once the destructor has closed it, so a fixture
// may be read after its writer has gone out of scope.
struct PngWriter {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;

    explicit PngWriter(const std::string& path) {
        file = std::fopen(path.c_str(), "wb");
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_init_io(png, file);
    }
    ~PngWriter() {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }
    void Rows(std::vector<std::vector<uint8_t>>& rows) {
        png_write_info(png, info);
        for (auto& row : rows) png_write_row(png, row.data());
        png_write_end(png, nullptr);
    }
};

// The index counts samples, not bytes: at 16 bits sample 3 is bytes 6 and 7. libtiff hands rows
// over in the machine's byte order, so no swap is needed, and memcpy avoids reading a uint16_t
// through a byte pointer.
uint16_t TiffSample(const std::vector<uint8_t>& row, size_t index, int bitDepth) {
    if (bitDepth == 8) return row[index];
    uint16_t value;
    std::memcpy(&value, row.data() + 2 * index, 2);
    return value;
}

TestImage ReadPng(const std::string& path) {
    TestImage image;
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error in the calls below by jumping back here, where the test is failed,
    // both handles are released and an empty image is returned.
    if (setjmp(png_jmpbuf(png)) != 0) {
        ADD_FAILURE() << path << ": not a PNG the test can read";
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return TestImage{};
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    // A palette file's samples would be indices rather than colours, so it counts as a failure
    // here instead of being expanded.
    EXPECT_NE(type, PNG_COLOR_TYPE_PALETTE) << path;
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.bitDepth = png_get_bit_depth(png, info);
    image.channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < image.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int i = 0; i < image.width * image.channels; ++i) {
            const auto at = static_cast<size_t>(i);
            // PNG stores the high byte first: 0x12, 0x34 gives 0x1234 on any machine.
            image.samples.push_back(image.bitDepth == 16 ? static_cast<uint16_t>(row[2 * at] << 8 | row[2 * at + 1]) : row[at]);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return image;
}

TestImage ReadTiff(const std::string& path) {
    TestImage image;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        ADD_FAILURE() << path << ": not a TIFF the test can read";
        return image;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, channels = 0, planar = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted calls fill in the TIFF default where a tag is absent, such as one sample per
    // pixel.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    // The loop below takes each scanline as whole interleaved pixels, which holds only for
    // contiguous, untiled files. Both checks record a failure without stopping the read.
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG) << path;
    EXPECT_FALSE(TIFFIsTiled(tiff)) << path;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.bitDepth = bits;
    image.channels = channels;
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (uint32_t y = 0; y < height; ++y) {
        EXPECT_GE(TIFFReadScanline(tiff, row.data(), y, 0), 0) << path;
        for (size_t i = 0; i < static_cast<size_t>(image.width * image.channels); ++i) {
            image.samples.push_back(TiffSample(row, i, image.bitDepth));
        }
    }
    TIFFClose(tiff);
    return image;
}

}  // namespace

void WriteTestPng(const std::string& path, const TestImage& image) {
    PngWriter writer(path);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, PngColourType(image.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < image.height; ++y) rows.push_back(PngRow(image, y));
    writer.Rows(rows);
}

// Takes one index byte per pixel, row by row, and the palette as RGB triples.
void WritePalettePng(const std::string& path, int width, int height, const std::vector<uint8_t>& indices,
                     const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& alphas) {
    PngWriter writer(path);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // An incomplete triple at the end is dropped: 7 bytes give two entries.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) palette.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    png_set_PLTE(writer.png, writer.info, palette.data(), static_cast<int>(palette.size()));
    // The alphas belong to the first palette entries; PNG treats entries beyond the list as
    // opaque.
    if (!alphas.empty()) png_set_tRNS(writer.png, writer.info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        rows.emplace_back(indices.begin() + y * width, indices.begin() + (y + 1) * width);
    }
    writer.Rows(rows);
}

void WriteLowBitGrayPng(const std::string& path, int width, int height, int bits, const std::vector<uint8_t>& levels) {
    PngWriter writer(path);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < height; ++y) {
        // Each row starts on a byte boundary, so its size rounds up: 5 pixels of 2 bits are 10
        // bits and take 2 bytes. It starts zeroed because pixels are ORed in.
        std::vector<uint8_t> row(static_cast<size_t>((width * bits + 7) / 8), 0);
        for (int x = 0; x < width; ++x) {
            // With 2 bits, pixel 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. Levels
            // must fit in the given bits, or they would spill into a neighbouring pixel.
            const int bit = x * bits;
            const int shift = 8 - bits - bit % 8;  // the first pixel in the high bits
            row[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(levels[static_cast<size_t>(y * width + x)] << shift);
        }
        rows.push_back(row);
    }
    writer.Rows(rows);
}

// Writes the same pixels uncompressed as tiles, separate planes or interleaved strips. The
// premultiplied flag changes only the alpha tag; samples are stored as given.
void WriteTestTiff(const std::string& path, const TestImage& image, TiffLayout layout, bool premultiplied) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr) << path;
    const auto channels = static_cast<uint16_t>(image.channels);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bitDepth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, image.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout == TiffLayout::Planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (image.HasAlpha()) {
        const uint16_t kind[1] = {static_cast<uint16_t>(premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kind);
    }
    const size_t bytes = image.bitDepth == 16 ? 2 : 1;
    const auto put = [&](std::vector<uint8_t>& to, size_t index, uint16_t value) {
        if (bytes == 1) to[index] = static_cast<uint8_t>(value);
        else std::memcpy(to.data() + 2 * index, &value, 2);
    };
    if (layout == TiffLayout::Tiles) {
        // 16 x 16 tiles, the smallest libtiff writes: small fixtures are one
        // partly filled tile, larger ones several.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
        for (int top = 0; top < image.height; top += 16) {
            for (int left = 0; left < image.width; left += 16) {
                // A tile is handed over at full size even at the image's edge, with zeros outside
                // the image. An image 20 pixels wide has a second tile with 4 columns filled.
                std::vector<uint8_t> tile(16 * 16 * static_cast<size_t>(image.channels) * bytes, 0);
                for (int y = top; y < std::min(top + 16, image.height); ++y) {
                    for (int x = left; x < std::min(left + 16, image.width); ++x) {
                        for (int c = 0; c < image.channels; ++c) {
                            // For RGB, pixel x = 18, y = 3 lies in the tile at left 16, top 0, and
                            // starts at sample (3 * 16 + 2) * 3 = 150.
                            const size_t at = (static_cast<size_t>((y - top) * 16 + (x - left))) * channels + static_cast<size_t>(c);
                            put(tile, at, image.samples[image.At(y * image.width + x, c)]);
                        }
                    }
                }
                EXPECT_GE(TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(left), static_cast<uint32_t>(top), 0, 0), 0);
            }
        }
    } else {
        // Two rows a strip, so that an image of 5 rows spans three strips.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2u);
        // Separate planes are written one whole channel after another, each row holding one sample
        // per pixel. Otherwise a single pass writes all channels together, so of plane and c below
        // one is always 0.
        const int planes = layout == TiffLayout::Planes ? image.channels : 1;
        const int perRow = layout == TiffLayout::Planes ? 1 : image.channels;
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < image.height; ++y) {
                std::vector<uint8_t> row(static_cast<size_t>(image.width * perRow) * bytes);
                for (int x = 0; x < image.width; ++x) {
                    for (int c = 0; c < perRow; ++c) {
                        put(row, static_cast<size_t>(x * perRow + c), image.samples[image.At(y * image.width + x, plane + c)]);
                    }
                }
                EXPECT_GE(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane)), 0);
            }
        }
    }
    TIFFClose(tiff);
}

// Whatever lacks the PNG start, an empty or missing file included, goes to ReadTiff, which fails
// the test if libtiff cannot open it.
TestImage ReadTestImage(const std::string& path) {
    const std::vector<uint8_t> head = FileBytes(path);
    if (head.size() >= 8 && head[0] == 0x89 && head[1] == 'P') return ReadPng(path);
    return ReadTiff(path);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held; its folder must already exist.
void PutFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zevra::test
