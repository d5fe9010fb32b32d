// What the writers store is what the readers give back, sample for sample, for
// every layout the files hold: gray or RGB, with alpha or without, 8 or 16
// bits. The picture is wide enough to fill many TIFF strips, the last one
// short, and mixes noise (which deflate cannot shrink) with flat and smooth
// areas (which it shrinks most). TIFF strips as libtiff's own encoders write
// them, in either byte order, come back as stored too: the reader decodes
// runs of them side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "imaging/image_files.h"
#include "imaging/raster_image.h"
#include "imaging/thread_tasks.h"

namespace zevra::test {
namespace {

using namespace zevra::imaging;

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/zevra-image-files-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

RasterImage TestPicture(int colourChannels, bool hasAlpha, int bitDepth) {
    RasterImage image = BlankImage(2999, 97, colourChannels, hasAlpha, bitDepth);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(0, image.FullScale());
    const size_t perRow = static_cast<size_t>(image.width) * static_cast<size_t>(image.Channels());
    for (size_t i = 0; i < image.SampleCount(); ++i) {
        const size_t row = i / perRow, column = i % perRow;
        uint16_t value = 0;
        if (row % 3 == 0) value = static_cast<uint16_t>(any(random));
        if (row % 3 == 1) value = static_cast<uint16_t>((column * 41 + row * 7) % (image.FullScale() + 1u));
        if (row % 3 == 2 && column % 5 == 0) value = image.FullScale();
        image.SetSample(i, value);
    }
    return image;
}

std::vector<char> Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Layout {
    int colourChannels;
    bool hasAlpha;
};

TEST(ImageFiles, WhatIsWrittenReadsBackSampleForSample) {
    Folder folder;
    for (const char* name : {"/picture.png", "/picture.tif"}) {
        for (const int bitDepth : {8, 16}) {
            for (const Layout layout : {Layout{1, false}, Layout{1, true}, Layout{3, false}, Layout{3, true}}) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(bitDepth) + " bits, " +
                             std::to_string(layout.colourChannels) + (layout.hasAlpha ? " + alpha" : ""));
                const RasterImage image = TestPicture(layout.colourChannels, layout.hasAlpha, bitDepth);
                const std::string path = folder.path + name;
                std::string error;
                ASSERT_TRUE(WriteImageFile(path, *FormatForName(path), image, error)) << error;
                const auto read = ReadImageFile(path, error);
                ASSERT_TRUE(read) << error;
                EXPECT_EQ(read->width, image.width);
                EXPECT_EQ(read->height, image.height);
                EXPECT_EQ(read->colourChannels, image.colourChannels);
                EXPECT_EQ(read->hasAlpha, image.hasAlpha);
                EXPECT_EQ(read->bitDepth, image.bitDepth);
                ASSERT_TRUE(read->samples == image.samples);
                // Strips are compressed in threads: the file must not depend on which finished first.
                const std::vector<char> first = Bytes(path);
                ASSERT_TRUE(WriteImageFile(path, *FormatForName(path), image, error)) << error;
                EXPECT_TRUE(Bytes(path) == first);
            }
        }
    }
}

// A write the disk refuses says why, whichever writer it stopped.
TEST(ImageFiles, AFullDiskIsNamedAsTheCause) {
    struct Case {
        ImageFormat format;
        TiffCompression compression;
    } const cases[] = {{ImageFormat::Png, TiffCompression::Deflate},
                       {ImageFormat::Jpeg, TiffCompression::Deflate},
                       {ImageFormat::Tiff, TiffCompression::Deflate},
                       {ImageFormat::Tiff, TiffCompression::None}};
    ImageFile file;
    file.image = TestPicture(3, false, 8);
    for (const Case& c : cases) {
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        std::string error;
        EXPECT_FALSE(WriteImage(full, c.format, file, {0, c.compression}, error));
        EXPECT_EQ(error, "cannot write: No space left on device") << static_cast<int>(c.format);
        close(full);
    }
}

// TIFF files as libtiff's own encoders write them, in either byte order, in
// strips that the reader decodes side by side: each comes back as stored.
struct TiffKind {
    const char* name;
    uint16_t compression;
    uint16_t predictor;
    const char* byteOrder;  // libtiff's mode letter: "b" big-endian, "l" little-endian
};

void WriteWithLibtiff(const std::string& path, const RasterImage& image, const TiffKind& kind, uint32_t rowsPerStrip) {
    TIFF* tiff = TIFFOpen(path.c_str(), (std::string("w") + kind.byteOrder).c_str());
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bitDepth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.Channels()));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.compression);
    if (kind.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, kind.predictor);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const size_t rowBytes = image.RowBytes();
    std::vector<uint8_t> strip(rowBytes * rowsPerStrip);
    uint32_t index = 0;
    for (size_t top = 0; top < static_cast<size_t>(image.height); top += rowsPerStrip, ++index) {
        const size_t bytes = std::min<size_t>(rowsPerStrip, static_cast<size_t>(image.height) - top) * rowBytes;
        std::memcpy(strip.data(), image.samples.data() + top * rowBytes, bytes);  // libtiff encodes in place
        ASSERT_EQ(TIFFWriteEncodedStrip(tiff, index, strip.data(), static_cast<tmsize_t>(bytes)), static_cast<tmsize_t>(bytes));
    }
    TIFFClose(tiff);
}

TEST(ImageFiles, TiffStripsOfOtherWritersReadBackSampleForSample) {
    Folder folder;
    const TiffKind kinds[] = {
        {"uncompressed", COMPRESSION_NONE, PREDICTOR_NONE, "b"},
        {"PackBits", COMPRESSION_PACKBITS, PREDICTOR_NONE, "l"},
        {"LZW with predictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, "b"},
        {"deflate with predictor", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, "b"},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, "l"},
    };
    for (const TiffKind& kind : kinds) {
        for (const int bitDepth : {8, 16}) {
            SCOPED_TRACE(std::string(kind.name) + (kind.byteOrder[0] == 'b' ? ", big-endian, " : ", little-endian, ") +
                         std::to_string(bitDepth) + " bits");
            const RasterImage image = TestPicture(3, true, bitDepth);
            const std::string path = folder.path + "/libtiff.tif";
            WriteWithLibtiff(path, image, kind, 5);
            std::string error;
            const auto read = ReadImageFile(path, error);
            ASSERT_TRUE(read) << error;
            ASSERT_TRUE(read->samples == image.samples);
        }
    }
}

}  // namespace
}  // namespace zevra::test

// The fingerprint that tells whether a lent buffer was written: the same for
// the same bytes wherever they lie and however many threads read them; a
// changed bit in any of its blocks, its lanes or its tail, or blocks in
// another order, change it.
TEST(ImageFiles, AFingerprintChangesWithAnyByte) {
    using zevra::imaging::Fingerprint;
    constexpr size_t kBlock = size_t{1} << 20;
    std::vector<uint8_t> bytes(3 * kBlock + 13);
    std::mt19937 random(7);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    const uint64_t original = Fingerprint(bytes);

    std::vector<uint8_t> shifted(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
    EXPECT_EQ(Fingerprint(std::span(shifted).subspan(1)), original);
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const uint64_t onOneThread = Fingerprint(bytes);
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(onOneThread, original);

    for (const size_t at : {size_t{0}, size_t{7}, size_t{31}, size_t{32}, kBlock - 1, kBlock, 2 * kBlock + 100,
                            3 * kBlock, bytes.size() - 1}) {
        for (const int bit : {0, 7}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
            std::vector<uint8_t> changed = bytes;
            changed[at] = static_cast<uint8_t>(changed[at] ^ (1u << bit));
            EXPECT_NE(Fingerprint(changed), original);
        }
    }
    std::vector<uint8_t> swapped = bytes;
    std::swap_ranges(swapped.begin(), swapped.begin() + kBlock, swapped.begin() + kBlock);
    EXPECT_NE(Fingerprint(swapped), original);
    EXPECT_NE(Fingerprint(std::span(bytes).first(bytes.size() - 1)), original);
    EXPECT_NE(Fingerprint(std::vector<uint8_t>(16, 0)), Fingerprint(std::vector<uint8_t>(17, 0)));
}

// The readers' and writers' threads follow the processors the process may use
// (taskset, a container's limit), not every processor the machine has.
TEST(ImageFiles, ThreadsFollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    size_t first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned usable = zevra::imaging::UsableProcessors();
    const unsigned threads = zevra::imaging::ThreadsFor(8);
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(usable, 1u);
    EXPECT_EQ(threads, 1u);
}
