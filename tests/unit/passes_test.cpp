// The White, Alpha and Black passes called directly, on buffers laid out as
// hosts deliver them: separate input and output strides, padding after each
// row, bottom-up rows, and guard bytes around both buffers. Every output byte
// starts with a pattern, so a sample written where nothing may be written
// shows, and so does one that is not written where it must be. Alpha is given
// the key snapshot its module would take.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filters/alpha/alpha_pass.h"
#include "filters/black/black_pass.h"
#include "filters/white/white_pass.h"
#include "tests/support/pass_scenarios.h"

namespace zevra::test {
namespace {

constexpr size_t kGuardBytes = 32;

// One buffer: guard bytes, the rows at their stride, guard bytes. Every byte
// starts as a pattern that no filter writes by chance at every place.
struct TestBuffer {
    std::vector<uint8_t> storage;
    size_t firstRow = 0;
    int32_t rowBytes = 0;
    ptrdiff_t rowStep = 0;
    uint8_t* Row(int row) { return storage.data() + static_cast<ptrdiff_t>(firstRow) + row * rowStep; }
};

TestBuffer MakeBuffer(int rows, size_t tightRowBytes, int padding, bool bottomUp, uint8_t seed) {
    TestBuffer buffer;
    const size_t stride = tightRowBytes + static_cast<size_t>(padding);
    buffer.rowBytes = bottomUp ? -static_cast<int32_t>(stride) : static_cast<int32_t>(stride);
    buffer.rowStep = buffer.rowBytes;
    buffer.storage.resize(2 * kGuardBytes + stride * static_cast<size_t>(rows));
    for (size_t i = 0; i < buffer.storage.size(); ++i) {
        buffer.storage[i] = static_cast<uint8_t>(0x81 + (i * 7 + seed) % 61);
    }
    buffer.firstRow = kGuardBytes + (bottomUp && rows > 0 ? stride * static_cast<size_t>(rows - 1) : 0);
    return buffer;
}

using PassCall = std::function<void(const ImageBuffers&)>;

struct Layout {
    int rows, columns, planes, sampleBytes;
    size_t pixelBytes() const { return static_cast<size_t>(planes) * static_cast<size_t>(sampleBytes); }
    size_t tightRowBytes() const { return static_cast<size_t>(columns) * pixelBytes(); }
};

std::string Locate(TestBuffer& buffer, const Layout& layout, size_t index) {
    for (int row = 0; row < layout.rows; ++row) {
        const size_t start = static_cast<size_t>(buffer.Row(row) - buffer.storage.data());
        if (index >= start && index < start + layout.tightRowBytes()) {
            const size_t offset = index - start;
            return "row " + std::to_string(row) + " column " + std::to_string(offset / layout.pixelBytes()) +
                   " plane " + std::to_string(offset % layout.pixelBytes() / static_cast<size_t>(layout.sampleBytes)) +
                   " byte " + std::to_string(offset % static_cast<size_t>(layout.sampleBytes));
        }
    }
    return "outside the pixels (padding or guard), storage byte " + std::to_string(index);
}

void ExpectSameBytes(TestBuffer& actual, const std::vector<uint8_t>& expected, const Layout& layout,
                     const std::string& context) {
    int reported = 0;
    for (size_t i = 0; i < expected.size() && reported < 4; ++i) {
        if (actual.storage[i] == expected[i]) continue;
        ADD_FAILURE() << context << ": " << Locate(actual, layout, i) << " is " << int{actual.storage[i]}
                      << ", expected " << int{expected[i]};
        ++reported;
    }
}

// Lays the pixels (row by row) out as the host would, runs the pass and checks
// every byte of both buffers: the input unchanged, the output as expected and
// everything around the pixels untouched.
void RunAndCheck(const PassCall& pass, const Format& format, const Geometry& geometry,
                 const std::vector<PixelSamples>& pixels, const std::vector<ExpectedPixel>& outPixels,
                 const std::string& context) {
    const Layout layout = {std::max<int>(geometry.rows, 0), std::max<int>(geometry.columns, 0),
                           std::max<int>(format.planes, 0), SampleBytes(format.depth)};
    TestBuffer in = MakeBuffer(layout.rows, layout.tightRowBytes(), geometry.inPadding, geometry.inBottomUp, 0x11);
    TestBuffer out = MakeBuffer(layout.rows, layout.tightRowBytes(), geometry.outPadding, geometry.outBottomUp, 0x2B);
    std::vector<uint8_t> expected = out.storage;
    const std::string where = context + " [" + Describe(format) + ", " + geometry.name + "]";
    for (int row = 0; row < layout.rows; ++row) {
        for (int column = 0; column < layout.columns; ++column) {
            const PixelSamples& pixel = pixels.at(static_cast<size_t>(row * layout.columns + column));
            const ExpectedPixel& outPixel = outPixels.at(static_cast<size_t>(row * layout.columns + column));
            const size_t pixelOffset = static_cast<size_t>(column) * layout.pixelBytes();
            const size_t outIndex = static_cast<size_t>(out.Row(row) - out.storage.data()) + pixelOffset;
            for (int plane = 0; plane < layout.planes; ++plane) {
                const size_t sampleOffset = static_cast<size_t>(plane * layout.sampleBytes);
                PutSample(in.Row(row) + pixelOffset + sampleOffset, pixel.at(static_cast<size_t>(plane)),
                          layout.sampleBytes);
                const int64_t value = outPixel.at(static_cast<size_t>(plane));
                if (value == kUnwritten) continue;
                ASSERT_GE(value, 0) << where;
                ASSERT_LT(value, int64_t{1} << (8 * layout.sampleBytes)) << where;
                PutSample(expected.data() + outIndex + sampleOffset, value, layout.sampleBytes);
            }
        }
    }
    const std::vector<uint8_t> inputBefore = in.storage;
    ImageBuffers buffers;
    buffers.inData = in.Row(0);
    buffers.inRowBytes = in.rowBytes;
    buffers.outData = out.Row(0);
    buffers.outRowBytes = out.rowBytes;
    buffers.rows = static_cast<int16_t>(geometry.rows);
    buffers.columns = static_cast<int16_t>(geometry.columns);
    buffers.planes = format.planes;
    buffers.imageMode = format.imageMode;
    buffers.depth = format.depth;
    pass(buffers);
    EXPECT_TRUE(in.storage == inputBefore) << where << ": the input buffer was written";
    ExpectSameBytes(out, expected, layout, where);
}

// Every (first plane, transparency) pair of the list, in a grayscale image
// with transparency, a few rows of up to 16384 pixels.
void CheckPairs(const PassCall& pass, const Format& format, const std::vector<PixelSamples>& pairs,
                const std::function<ExpectedPixel(const PixelSamples&)>& expect, const std::string& context) {
    const int columns = static_cast<int>(std::min<size_t>(pairs.size(), 16384));
    const int rows = static_cast<int>((pairs.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns));
    std::vector<PixelSamples> pixels = pairs;
    pixels.resize(static_cast<size_t>(rows * columns), PixelSamples{0, 0});
    const Geometry geometry = {"pair sweep", static_cast<int16_t>(rows), static_cast<int16_t>(columns), 2, 4, false, true};
    std::vector<ExpectedPixel> expected;
    for (const PixelSamples& pixel : pixels) expected.push_back(expect(pixel));
    RunAndCheck(pass, format, geometry, pixels, expected, context);
}


PassCall PassOf(PassFilter filter, const Keys& held) {
    switch (filter) {
    case PassFilter::White: return WhitePass;
    case PassFilter::Black: return BlackPass;
    case PassFilter::Alpha: break;
    }
    const ModifierKeys keys = {held.shift, held.control, held.space};
    return [keys](const ImageBuffers& buffers) { AlphaPass(buffers, keys); };
}

// ---- The scenarios every runner goes through -------------------------------

class PassScenarioTest : public ::testing::TestWithParam<ScenarioParam> {};

TEST_P(PassScenarioTest, OutputIsTheReferences) {
    for (const PassScenario& s : PassScenarios(GetParam().filter, GetParam().group)) {
        RunAndCheck(PassOf(GetParam().filter, s.held), s.format, s.geometry, s.pixels, s.expected, s.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, PassScenarioTest, ::testing::ValuesIn(EveryFilterAndGroup()),
                         [](const ::testing::TestParamInfo<ScenarioParam>& param) { return NameOf(param.param); });

// ---- White and Black: the reference itself and every pair of samples ------

struct TurningPass {
    const char* name;
    void (*pass)(const ImageBuffers&);
    ExpectedPixel (*reference)(const Format&, const PixelSamples&);
    std::vector<PixelCase> (*cases)();
};

const TurningPass kTurningPasses[] = {
    {"White", WhitePass, WhiteReference, WhiteCases},
    {"Black", BlackPass, BlackReference, BlackCases},
};

void PrintTo(const TurningPass& pass, std::ostream* os) { *os << pass.name; }

class TurningPassTest : public ::testing::TestWithParam<TurningPass> {
protected:
    PassCall Pass() const { return GetParam().pass; }
    std::function<ExpectedPixel(const PixelSamples&)> Reference(const Format& format) const {
        auto reference = GetParam().reference;
        return [reference, format](const PixelSamples& pixel) { return reference(format, pixel); };
    }
};

TEST_P(TurningPassTest, ReferenceMeetsTheFiltersNumbers) {
    for (const PixelCase& c : GetParam().cases()) {
        EXPECT_EQ(GetParam().reference(c.format, c.input), c.expected) << c.name << " " << Describe(c.format);
    }
}

TEST_P(TurningPassTest, EveryEightBitPair) {
    std::vector<PixelSamples> pairs;
    for (uint32_t transparency = 0; transparency < 256; ++transparency) {
        for (uint32_t first = 0; first < 256; ++first) pairs.push_back({first, transparency});
    }
    CheckPairs(Pass(), kGray8Alpha, pairs, Reference(kGray8Alpha), "every 8-bit pair");
}

// Every 16-bit first plane against the transparencies at the ends of the
// range, and every transparency against the first planes at the ends.
TEST_P(TurningPassTest, SixteenBitSweeps) {
    const uint32_t ends[] = {0, 1, 2, 16384, 32766, 32767, 32768, 32769, 65535};
    std::vector<PixelSamples> pairs;
    for (uint32_t end : ends) {
        for (uint32_t value = 0; value < 65536; ++value) {
            pairs.push_back({value, end});
            pairs.push_back({end, value});
        }
    }
    CheckPairs(Pass(), kGray16Alpha, pairs, Reference(kGray16Alpha), "16-bit sweep");
}

INSTANTIATE_TEST_SUITE_P(WhiteAndBlack, TurningPassTest, ::testing::ValuesIn(kTurningPasses),
                         [](const ::testing::TestParamInfo<TurningPass>& param) { return std::string(param.param.name); });

// ---- Alpha: the reference itself and the two steps on their own ----------

TEST(AlphaPassTest, ReferenceMeetsTheFiltersNumbers) {
    for (const PixelCase& c : AlphaCases()) {
        EXPECT_EQ(AlphaReference(c.format, c.keys, c.input), c.expected) << c.name;
    }
}

std::vector<ExpectedPixel> Each(const Geometry& geometry, const ExpectedPixel& pixel) {
    return std::vector<ExpectedPixel>(static_cast<size_t>(geometry.rows * geometry.columns), pixel);
}

std::vector<PixelSamples> Each(const Geometry& geometry, const PixelSamples& pixel) {
    return std::vector<PixelSamples>(static_cast<size_t>(geometry.rows * geometry.columns), pixel);
}

// KeepChannels writes only planes 0 to 2 and nothing for a view of fewer than
// three planes, MakeOpaque only its plane.
TEST(AlphaPassTest, StepsWriteOnlyTheirPlanes) {
    const ModifierKeys shiftSpace = {true, false, true};
    const PassCall keep = [shiftSpace](const ImageBuffers& buffers) { KeepChannels(buffers, shiftSpace); };
    RunAndCheck(keep, {kModeRGBColor, 8, 5}, kGeometries[1], Each(kGeometries[1], PixelSamples{1, 2, 3, 4, 5}),
                Each(kGeometries[1], ExpectedPixel{1, 0, 3, U, U}), "KeepChannels, 5 planes");
    RunAndCheck(keep, kRgb16Alpha, kGeometries[4], Each(kGeometries[4], PixelSamples{40000, 2, 65535, 0}),
                Each(kGeometries[4], ExpectedPixel{40000, 0, 65535, U}), "KeepChannels, 16-bit");
    for (int16_t planes : {int16_t{2}, int16_t{1}}) {
        const Format format = {kModeRGBColor, 8, planes};
        RunAndCheck(keep, format, kGeometries[1], Each(kGeometries[1], PixelSamples(static_cast<size_t>(planes), 9)),
                    Each(kGeometries[1], Untouched(format)), "KeepChannels, too few planes");
    }
    const PassCall opaque = [](const ImageBuffers& buffers) { MakeOpaque(buffers, 1); };
    RunAndCheck(opaque, kRgb8Alpha, kGeometries[3], Each(kGeometries[3], PixelSamples{5, 6, 7, 8}),
                Each(kGeometries[3], ExpectedPixel{U, 255, U, U}), "MakeOpaque on plane 1");
}

}  // namespace
}  // namespace zevra::test
