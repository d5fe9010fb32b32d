// The 16-bit scale the command-line tool (and any other program handing files
// to the modules) delivers on: file values 0..65535, host values 0..32767.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "imaging/host_scale.h"
#include "imaging/image_files.h"
#include "imaging/layer_delivery.h"
#include "tests/support/tool_runner.h"

namespace zevra::test {
namespace {

using namespace zevra::imaging;

struct Mapped {
    uint32_t from;
    uint32_t to;
};

// Each value of the list through the mapping.
template <typename To, typename From>
void ExpectMapped(To (*map)(From), std::initializer_list<Mapped> values) {
    for (const Mapped& value : values) EXPECT_EQ(map(static_cast<From>(value.from)), value.to) << value.from;
}

TEST(HostScale, FullScaleAndZeroMapExactly) {
    // The ends map exactly, and both directions round to nearest.
    ExpectMapped(FileToHost16, {{0, 0}, {65535, 32767}, {1, 0}, {2, 1}, {32768, 16384}});
    // Back the same way; only a foreign module would write above full scale (32768 and up).
    ExpectMapped(HostToFile16, {{0, 0}, {32767, 65535}, {1, 2}, {16384, 32769}, {32768, 65535}, {65535, 65535}});
}

// Computed without division, as the formulas divide.
TEST(HostScale, EveryValueMapsAsItsFormulaSays) {
    for (uint32_t value = 0; value <= 65535; ++value) {
        ASSERT_EQ(FileToHost16(static_cast<uint16_t>(value)), (value * 32767 + 32767) / 65535) << value;
        const uint32_t back = value >= 32767 ? 65535 : (value * 65535 + 16383) / 32767;
        ASSERT_EQ(HostToFile16(static_cast<uint16_t>(value)), back) << value;
    }
}

TEST(HostScale, EveryHostValueSurvivesTheTripToAFileValueAndBack) {
    for (uint32_t h = 0; h <= 32767; ++h) {
        ASSERT_EQ(FileToHost16(HostToFile16(static_cast<uint16_t>(h))), h);
    }
}

TEST(HostScale, FileValuesGoToTheNearestHostValue) {
    for (uint32_t v = 0; v <= 65535; ++v) {
        const uint16_t h = FileToHost16(static_cast<uint16_t>(v));
        // |v − h × 65535 / 32767| is at most half a host step.
        const double offset = static_cast<double>(v) - h * 65535.0 / 32767.0;
        ASSERT_LE(offset, 65535.0 / 32767.0 / 2.0 + 1e-9) << v;
        ASSERT_GE(offset, -65535.0 / 32767.0 / 2.0 - 1e-9) << v;
    }
}

TEST(HostScale, MasksOfTheOtherDepth) {
    ExpectMapped(Widen8To16, {{0, 0}, {255, 65535}, {128, 32896}});
    ExpectMapped(Narrow16To8, {{0, 0}, {65535, 255}, {128, 0}, {129, 1}});
    for (uint32_t value = 0; value <= 255; ++value) ASSERT_EQ(Narrow16To8(Widen8To16(static_cast<uint8_t>(value))), value);
}

// Every host value 0..32767 as a 16-bit gray+alpha layer, out to a file of
// each format and back: the same host values come back.
TEST(HostScale, EveryHostValueSurvivesAWriteAndARead) {
    const ScratchFolder folder;
    Layer layer;
    layer.depth = 16;
    layer.rows = 128;
    layer.columns = 256;
    layer.planes = 2;
    layer.colourPlanes = 1;
    layer.hasTransparency = true;
    for (uint32_t h = 0; h <= 32767; ++h) {
        for (const uint32_t value : {h, 32767 - h}) {
            layer.samples.push_back(static_cast<uint8_t>(value));
            layer.samples.push_back(static_cast<uint8_t>(value >> 8));
        }
    }
    const RasterImage image = ConvertedImageFromLayer(layer, layer.samples, true);
    for (const char* name : {"all.png", "all.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        std::string error;
        ASSERT_TRUE(WriteImageFile(path, *FormatForName(path), image, error)) << error;
        const auto read = ReadImageFile(path, error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->bitDepth, 16);
        EXPECT_TRUE(read->hasAlpha);
        const Layer back = MakeLayer(*read, {});
        ASSERT_EQ(back.samples, layer.samples);
    }
}

}  // namespace
}  // namespace zevra::test
