// The depth-of-field gather at 8 and 16 bits, on buffers laid out as hosts
// deliver them, against the cases worked out by hand and the naive reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/depth_test_image.h"
#include "tests/unit/depth_test_keys.h"
#include "filters/depth/blur_band.h"
#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"
#include "shell/filter_record.h"
#include "tests/reference/depth_reference.h"

namespace zevra {
namespace {

using test::DeliveredImage;
using test::DepthImage;
using test::kBlue;
using test::kGreen;
using test::kMask;
using test::kRed;
using test::kTransparency;
using test::Lcg;
using test::RowLayout;

using test::Key;
using test::KeyName;
using test::KeysOf;
using test::ReferenceKeysOf;

// Runs the module's kernel over rows [firstRow, endRow) as one worker would,
// with tables of its own, and returns the output area, tightly packed.
std::vector<uint8_t> Blur(const DepthImage& input, const DepthImage& output, Key key, int firstRow, int endRow,
                          RowLayout inLayout = {}, RowLayout outLayout = {}, bool* paddingUntouched = nullptr) {
    // Each call lays both images out afresh in the padding and row direction asked for, so the
    // caller's images keep their contents and the result has to be fetched from delivered.
    DeliveredImage delivered(input, output, inLayout, outLayout);
    // The image mode and the kernel called below both follow input.depth, and the two choices must
    // change together.
    const ImageBuffers buffers = delivered.Buffers(input, input.depth == 8 ? plugInModeRGBColor : plugInModeRGB48);
    FalloffCurve curve;
    BuildFalloffCurve(curve);
    // The strength has to be chosen before the distance table, because its tableExtent says how
    // far that table must reach. The falloff curve takes no key, so it is built the same way for
    // every strength.
    const BlurStrength strength = SelectBlurStrength(KeysOf(key));
    DistanceTable distances;
    BuildDistanceTable(distances, strength.tableExtent);
    // The kernels take 16-bit row numbers, so firstRow and endRow must not exceed 32767; the test
    // images are far smaller.
    const auto first = static_cast<int16_t>(firstRow);
    const auto end = static_cast<int16_t>(endRow);
    if (input.depth == 8) {
        BlurBand8(buffers, first, end, strength, curve, distances);
    } else {
        BlurBand16(buffers, first, end, strength, curve, distances);
    }
    const std::vector<uint8_t> before = input.samples;
    EXPECT_EQ(delivered.input.Tight(), before) << "the input is never written";
    // Padding is checked in both buffers, but only for a caller that passes a pointer; the null
    // default skips it.
    if (paddingUntouched != nullptr) {
        *paddingUntouched = delivered.input.PaddingUntouched() && delivered.output.PaddingUntouched();
    }
    return delivered.output.Tight();
}

// A single band over all the rows, in the default row layout, for the tests that are not about
// bands or strides.
std::vector<uint8_t> BlurAll(const DepthImage& input, const DepthImage& output, Key key) {
    return Blur(input, output, key, 0, input.rows);
}

// The kernel's result is bare bytes. Borrowing rows, columns and depth from an image of the same
// shape lets a test read single samples with Get.
DepthImage Result(const DepthImage& shape, std::vector<uint8_t> samples) {
    DepthImage image = shape;
    image.samples = std::move(samples);
    return image;
}

// A sentinel output, so that every sample the kernel leaves alone shows.
constexpr int kUntouched8 = 0xA5;
// Both bytes are the same, so the sentinel reads alike in either byte order. As 42405 it also lies
// above 32767, so it cannot be mistaken for the opaque value that the kernel writes at 16 bits.
constexpr int kUntouched16 = 0xA5A5;

int Untouched(int depth) { return depth == 8 ? kUntouched8 : kUntouched16; }
// This is the scale of the mask and of the transparency written. Colour samples at 16 bits are not
// bound by it and run up to 65535, as the tests with unsigned samples show.
int FullScale(int depth) { return depth == 8 ? 255 : 32767; }

// Every sample but those of pixel (y0, x0) still holds the sentinel.
bool OnlyPixelWritten(const DepthImage& out, int y0, int x0, int untouched) {
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.columns; ++x) {
            // All five planes of this pixel are passed over, its mask included, so a test that
            // cares about them has to check them itself.
            if (y == y0 && x == x0) continue;
            for (int p = 0; p < 5; ++p) {
                if (out.Get(y, x, p) != untouched) return false;
            }
        }
    }
    return true;
}

// Mask 254: radius 1 + 0.1 (or less), half-size 1: the pixel and its four edge
// neighbours contribute, the diagonals (1.4142135 away) do not.
struct EdgeCase {
    Key key;
    double edgeWeight;  // the falloff entry each edge neighbour gets
};

// The index i fits 1024 / r with the fraction dropped: 1024 / 1.1 = 930.9 gives 930, and 1024 /
// 1.2 = 853.3 gives 853. A larger radius therefore means a smaller index and a heavier edge
// weight.
const EdgeCase kMask254Cases[] = {
    {Key::None, 0.04087017},   // r 1.1, i 930
    {Key::Space, 0.002073638},  // r 1.02, i 1003
    {Key::Control, 0.01124651},  // r 1.05, i 975
    {Key::Shift, 0.1299647},    // r 1.2, i 853
};

// The centre has weight 1 and each edge neighbour edgeWeight. The cast drops the fraction rather
// than rounding: with 100, 800, 4 and 0.04087017 the quotient is 132.696 / 1.16348 = 114.05, which
// gives 114. Rounding here would break the comparison whenever the fraction is one half or more,
// as for blue, where 42.81 must give 42.
int WeightedMean(int centre, int edgeSum, int edgeCount, double edgeWeight) {
    return static_cast<int>((centre + edgeSum * edgeWeight) / (1 + edgeCount * edgeWeight));
}

// A 5 x 5 image, all sharp but the centre; the centre's edge neighbours,
// diagonals and the rest carry different colours, all fully transparent.
DepthImage Mask254Image(int depth, int centreMask) {
    // centreMask decides the radius; every other pixel is at full scale and so stays unwritten.
    DepthImage image(5, 5, depth);
    const int sharp = depth == 8 ? 255 : 32767;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) image.SetPixel(y, x, 30, 30, 30, 0, sharp);
    image.SetPixel(2, 2, 100, 255, 40, 0, centreMask);
    // These four give the edge sums the tests pass to WeightedMean: 800 for red, 0 for green and
    // 240 for blue.
    for (auto [y, x] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) image.SetPixel(y, x, 200, 0, 60, 0, sharp);
    // The diagonals differ strongly from the edge neighbours, above all in blue, so a kernel that
    // let them in would miss the expected means.
    for (auto [y, x] : {std::pair{1, 1}, {1, 3}, {3, 1}, {3, 3}}) image.SetPixel(y, x, 0, 0, 250, 0, sharp);
    return image;
}

TEST(BlurBand, Mask254AtEveryStrength) {
    for (const EdgeCase& c : kMask254Cases) {
        SCOPED_TRACE(KeyName(c.key));
        const DepthImage input = Mask254Image(8, 254);
        // The output starts as sentinels rather than as a copy of the input; otherwise a pixel
        // written back with its own value would look untouched.
        const DepthImage out = Result(input, BlurAll(input, DepthImage(5, 5, 8, kUntouched8), c.key));
        EXPECT_EQ(out.Get(2, 2, kRed), WeightedMean(100, 800, 4, c.edgeWeight));
        EXPECT_EQ(out.Get(2, 2, kGreen), WeightedMean(255, 0, 4, c.edgeWeight));
        EXPECT_EQ(out.Get(2, 2, kBlue), WeightedMean(40, 240, 4, c.edgeWeight));
        EXPECT_EQ(out.Get(2, 2, kTransparency), 255) << "written pixels become opaque";
        EXPECT_EQ(out.Get(2, 2, kMask), kUntouched8) << "the mask plane is never written";
        EXPECT_TRUE(OnlyPixelWritten(out, 2, 2, kUntouched8));
    }
}

TEST(BlurBand, Mask254NoKeyGivesRed114) {
    const DepthImage input = Mask254Image(8, 254);
    // Written out as a plain number, so that this case does not lean on WeightedMean. Here the
    // input also serves as the initial output.
    const DepthImage out = Result(input, BlurAll(input, input, Key::None));
    EXPECT_EQ(out.Get(2, 2, kRed), 114);
}

TEST(BlurBand, Mask16BitWithTheSameRadiusAsMask254) {
    // 128 levels below 32767 at 16 bits is one level below 255 at 8 bits.
    const DepthImage input = Mask254Image(16, 32767 - 128);
    const DepthImage out = Result(input, BlurAll(input, DepthImage(5, 5, 16, kUntouched16), Key::None));
    // The mask is 128 / 128 = 1 level of 8 bits below full scale, so the radius is again 1.1 and
    // the same colours give the same 114.
    EXPECT_EQ(out.Get(2, 2, kRed), 114);
    EXPECT_EQ(out.Get(2, 2, kTransparency), 32767);
    EXPECT_EQ(out.Get(2, 2, kMask), kUntouched16);
}

TEST(BlurBand, Mask32766NoKeyTakesTheLastFalloffEntry) {
    DepthImage input = Mask254Image(16, 32766);
    // The weight at this radius is so small that only very bright neighbours can move the result.
    // The radius is 1 + 0.1 / 128 = 1.00078, and 1024 / 1.00078 = 1023.2 picks entry 1023.
    for (auto [y, x] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) input.Set(y, x, kRed, 60000);
    input.Set(2, 2, kRed, 1000);
    const DepthImage out = Result(input, BlurAll(input, input, Key::None));
    EXPECT_EQ(out.Get(2, 2, kRed), WeightedMean(1000, 240000, 4, 4.706185e-06));
    // The four neighbours add 240000 * 4.706185e-06 = 1.13 to 1000, and the quotient 1001.11 is
    // cut to 1001. Were the neighbours left out, the result would stay at 1000.
    EXPECT_EQ(out.Get(2, 2, kRed), 1001);
}

TEST(BlurBand, SixteenBitColourSamplesAreUnsigned) {
    DepthImage input = Mask254Image(16, 32767 - 128);
    input.Set(2, 2, kRed, 1000);
    // 32768 and 65535 are the smallest and largest values with the top bit set; read as signed
    // they would be -32768 and -1 and pull the mean down.
    input.Set(1, 2, kRed, 32768);
    input.Set(3, 2, kRed, 65535);
    input.Set(2, 1, kRed, 32768);
    input.Set(2, 3, kRed, 65535);
    for (auto [y, x] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) input.Set(y, x, kGreen, 65535);
    // With centre and neighbours all at 65535, the mean must come back as 65535 itself, so a sum
    // that wrapped or a result clipped at 32767 would show.
    input.Set(2, 2, kGreen, 65535);
    const DepthImage out = Result(input, BlurAll(input, input, Key::None));
    EXPECT_EQ(out.Get(2, 2, kRed), WeightedMean(1000, 2 * 32768 + 2 * 65535, 4, 0.04087017));
    // Red works out as (1000 + 196606 * 0.04087017) / 1.16348 = 7765.8, cut to 7765.
    EXPECT_EQ(out.Get(2, 2, kGreen), 65535);
}

TEST(BlurBand, NeighboursExactlyAtTheRadiusAreLeftOut) {
    // Radius 2.0 or 3.0 exactly: the neighbours 2 or 3 pixels straight away
    // lie on the radius and are the only ones with any red.
    const struct {
        // The radius is levels below full scale times the key's step, plus 1. Mask 245 with no key
        // gives 10 * 0.1 + 1 = 2, Shift at 250 gives 5 * 0.2 + 1 = 2, and Space at 205 gives 50 *
        // 0.02 + 1 = 2. At 16 bits 128 levels count as one, so 1280 stands for 10.
        int depth;
        Key key;
        int mask;
        int radius;
    } kCases[] = {
        {8, Key::None, 245, 2},  {8, Key::None, 235, 3},   {8, Key::Shift, 250, 2},
        {8, Key::Control, 235, 2}, {8, Key::Space, 205, 2}, {16, Key::None, 32767 - 1280, 2},
        {16, Key::Shift, 32767 - 640, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.depth << "-bit, " << KeyName(c.key) << ", mask " << c.mask);
        // With the blurred pixel at (3, 3), 7 x 7 is just large enough for neighbours 3 away on
        // every side.
        DepthImage input(7, 7, c.depth);
        input.FillPlane(kMask, FullScale(c.depth));
        input.Set(3, 3, kMask, c.mask);
        for (auto [dy, dx] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            input.Set(3 + dy * c.radius, 3 + dx * c.radius, kRed, c.depth == 8 ? 250 : 64000);
        }
        const DepthImage out = Result(input, BlurAll(input, input, c.key));
        // Any weight given to a neighbour on the radius could bring in red. The opaque
        // transparency below shows that the pixel was really computed, so the zero is not merely
        // the input left in place.
        EXPECT_EQ(out.Get(3, 3, kRed), 0);
        EXPECT_EQ(out.Get(3, 3, kTransparency), FullScale(c.depth));
    }
}

TEST(BlurBand, FullScaleMaskLeavesThePixelAsDelivered) {
    const struct {
        int depth;
        // At 16 bits every mask from 32767 up counts as sharp, not just the exact value; one read
        // as signed would turn 32768 into a very deep pixel.
        int mask;
    } kCases[] = {{8, 255}, {16, 32767}, {16, 32768}, {16, 40000}, {16, 65535}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.depth << "-bit mask " << c.mask);
        DepthImage input(6, 6, c.depth);
        Lcg random{77};
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                for (int p = 0; p < 4; ++p) input.Set(y, x, p, random.Below(c.depth == 8 ? 256 : 65536));
        input.FillPlane(kMask, c.mask);
        input.Set(0, 0, kMask, 0);  // one blurred pixel shows the kernel ran
        // The output holds sentinels while the input is random, so even a copy of the input into a
        // sharp pixel would be caught.
        const DepthImage delivered(6, 6, c.depth, Untouched(c.depth));
        const DepthImage out = Result(input, BlurAll(input, delivered, Key::Shift));
        EXPECT_EQ(out.Get(0, 0, kTransparency), FullScale(c.depth));
        EXPECT_TRUE(OnlyPixelWritten(out, 0, 0, Untouched(c.depth)));
    }
}

TEST(BlurBand, UniformAreasWithTheWholeWindowInside) {
    // Truncating the quotient of the two double sums: some uniform areas
    // come out one level darker, others keep their value.
    const struct {
        Key key;
        int value;
        int expected;
    } kCases[] = {
        {Key::None, 100, 99},     {Key::None, 255, 255},  {Key::Shift, 255, 254},   {Key::Shift, 100, 100},
        {Key::Control, 100, 100}, {Key::Control, 255, 255}, {Key::Space, 100, 100}, {Key::Space, 255, 255},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << KeyName(c.key) << ", uniform " << c.value);
        // The widest window is at mask 0: 255 * 0.2 + 1 = 52 with Shift and 255 * 0.1 + 1 = 26.5
        // without a key. The other two keys give smaller radii, so 27 covers them too.
        const int halfSize = c.key == Key::Shift ? 52 : 27;  // covers the window at every strength
        const int side = 2 * halfSize + 1;
        DepthImage input(side, side, 8);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) input.SetPixel(y, x, c.value, c.value, c.value, 255, 255);
        // Only the middle pixel is blurred, which keeps its window inside the image and the
        // expected value free of edge effects.
        input.Set(halfSize, halfSize, kMask, 0);
        const DepthImage out = Result(input, BlurAll(input, input, c.key));
        // The loop relies on red, green and blue being consecutive plane numbers.
        for (int p = kRed; p <= kBlue; ++p) EXPECT_EQ(out.Get(halfSize, halfSize, p), c.expected);
    }
}

TEST(BlurBand, CornersAverageOnlyTheNeighboursInside) {
    // Each corner at mask 254 has two edge neighbours inside the rectangle.
    // Row padding of full-scale bytes stands where a reader past the row ends
    // would look.
    const int rows = 4, columns = 5;
    const struct {
        int y, x;
    } kCorners[] = {{0, 0}, {0, columns - 1}, {rows - 1, 0}, {rows - 1, columns - 1}};
    for (const auto& corner : kCorners) {
        SCOPED_TRACE(testing::Message() << "corner " << corner.y << "," << corner.x);
        DepthImage input(rows, columns, 8);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) input.SetPixel(y, x, 7, 7, 7, 255, 255);
        input.SetPixel(corner.y, corner.x, 100, 100, 100, 255, 254);
        // The neighbour inside the image is one step inwards: row 1 from the top, row 2 from the
        // bottom of four. The column is found the same way.
        const int ny = corner.y == 0 ? 1 : rows - 2;
        const int nx = corner.x == 0 ? 1 : columns - 2;
        input.Set(ny, corner.x, kRed, 200);
        input.Set(corner.y, nx, kRed, 200);
        // Input and output run in opposite directions in both rounds, so a kernel that used one
        // buffer's stride for the other would go wrong.
        for (bool bottomUp : {false, true}) {
            bool paddingUntouched = false;
            const DepthImage out = Result(
                input, Blur(input, input, Key::None, 0, rows, {9, bottomUp}, {3, !bottomUp}, &paddingUntouched));
            EXPECT_EQ(out.Get(corner.y, corner.x, kRed), WeightedMean(100, 400, 2, 0.04087017));
            // Two weights belong in the divisor: 116.348 / 1.08174 = 107.6, cut to 107. Counting
            // the two missing neighbours in the divisor as well would bring it down to 100.
            EXPECT_EQ(out.Get(corner.y, corner.x, kRed), 107);
            EXPECT_EQ(out.Get(corner.y, corner.x, kGreen), WeightedMean(100, 14, 2, 0.04087017));
            EXPECT_TRUE(paddingUntouched);
        }
    }
}

TEST(BlurBand, FirstRowOfABandReadsTheRowsAbove) {
    DepthImage input(5, 5, 8);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) input.SetPixel(y, x, 100, 100, 100, 255, 255);
    input.Set(2, 2, kMask, 254);
    input.Set(1, 2, kRed, 200);  // above the band
    input.Set(3, 2, kGreen, 200);  // below the band
    const DepthImage delivered(5, 5, 8, kUntouched8);
    // The band is row 2 alone, yet its window needs rows 1 and 3. Red tests the row above and
    // green the row below, while blue is uniform.
    const DepthImage out = Result(input, Blur(input, delivered, Key::None, 2, 3));
    EXPECT_EQ(out.Get(2, 2, kRed), WeightedMean(100, 500, 4, 0.04087017));
    // The one bright neighbour makes the edge sum 500: 120.435 / 1.16348 = 103.5, cut to 103.
    EXPECT_EQ(out.Get(2, 2, kRed), 103);
    EXPECT_EQ(out.Get(2, 2, kGreen), 103);
    EXPECT_EQ(out.Get(2, 2, kBlue), 100);
}

TEST(BlurBand, WritesOnlyItsOwnRows) {
    DepthImage input(6, 4, 16);
    // With mask 0 everywhere no pixel is sharp, so only the band limits can keep rows 0, 1, 4 and
    // 5 as they were.
    input.FillPlane(kMask, 0);
    const DepthImage delivered(6, 4, 16, kUntouched16);
    const DepthImage out = Result(input, Blur(input, delivered, Key::Space, 2, 4));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool inBand = y >= 2 && y < 4;
            EXPECT_EQ(out.Get(y, x, kTransparency), inBand ? 32767 : kUntouched16) << y << "," << x;
            EXPECT_EQ(out.Get(y, x, kMask), kUntouched16);
        }
}

TEST(BlurBand, WrittenPixelsBecomeFullyOpaqueAndTransparentNeighboursCount) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        DepthImage input(4, 4, depth);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) input.SetPixel(y, x, 0, 0, 0, 0, 0);
        // This is the only colour in the image, on a fully transparent pixel, so any red at (0, 0)
        // must have come from it.
        input.Set(0, 1, kRed, 200);
        const DepthImage out = Result(input, BlurAll(input, DepthImage(4, 4, depth, Untouched(depth)), Key::Space));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(out.Get(y, x, kTransparency), FullScale(depth));
                EXPECT_EQ(out.Get(y, x, kMask), Untouched(depth));
            }
        EXPECT_GT(out.Get(0, 0, kRed), 0) << "a transparent neighbour's colour counts";
    }
}

// Images for the comparison with the reference.
DepthImage RandomImage(int rows, int columns, int depth, uint32_t seed) {
    // The same seed gives the same image only as long as the order of the draws stays: four
    // samples, the pick, and a mask draw only when the pick is 3 or more.
    DepthImage image(rows, columns, depth);
    Lcg random{seed};
    const int limit = depth == 8 ? 256 : 65536;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            for (int p = 0; p < 4; ++p) image.Set(y, x, p, random.Below(limit));
            // Masks over the whole range, with many sharp and many deep pixels.
            const int pick = random.Below(8);
            const int full = FullScale(depth);
            // Picks 1 and 2 agree at 8 bits, both giving 255. At 16 bits they differ, 32767 and
            // 65535, and so cover both ends of the sharp range.
            image.Set(y, x, kMask, pick == 0 ? 0 : pick == 1 ? full : pick == 2 ? limit - 1 : random.Below(limit));
        }
    return image;
}

DepthImage FlatImage(int rows, int columns, int depth, int value) {
    DepthImage image(rows, columns, depth);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) image.SetPixel(y, x, value, value, value, value, 0);
    // The last argument puts the mask at 0, so every pixel gets the widest window and windows are
    // cut off at all four borders.
    return image;
}

DepthImage BlockImage(int rows, int columns, int depth) {
    DepthImage image(rows, columns, depth);
    const int full = FullScale(depth);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            // Blocks are 5 rows by 6 columns, three to a row at the 18 columns used here, which
            // gives numbers 0 to 11 over 20 rows.
            const int block = (y / 5) * 3 + x / 6;
            // The factor 257 stretches 0 to 255 over 0 to 65535. Halved, the level is at most
            // 32767, so the green below never falls under 0.
            const int level = (block * 37) % 256 * (depth == 8 ? 1 : 257);
            // The mask steps through 0, a third, two thirds and full scale, so neighbouring blocks
            // have different radii and every fourth block is sharp.
            image.SetPixel(y, x, level, full - level / 2, (block % 2) * full, 0, (block % 4) * full / 3);
        }
    return image;
}

struct ImageCase {
    std::string name;
    DepthImage image;
};

std::vector<ImageCase> ComparisonImages(int depth) {
    // The sizes are uneven and not square, so mixed-up rows and columns would show. Each depth has
    // its own random seed.
    return {
        {"random", RandomImage(23, 19, depth, 1234u + static_cast<uint32_t>(depth))},
        {"flat 100", FlatImage(17, 21, depth, depth == 8 ? 100 : 25700)},
        {"flat full", FlatImage(9, 12, depth, depth == 8 ? 255 : 65535)},
        {"blocks", BlockImage(20, 18, depth)},
    };
}

TEST(BlurBand, MatchesTheReference) {
    for (int depth : {8, 16}) {
        for (const ImageCase& c : ComparisonImages(depth)) {
            for (Key key : {Key::None, Key::Shift, Key::Control, Key::Space}) {
                SCOPED_TRACE(testing::Message() << depth << "-bit " << c.name << ", " << KeyName(key));
                const DepthImage delivered(c.image.rows, c.image.columns, depth, Untouched(depth));
                // The reference writes over the same sentinels as the kernel, so comparing all
                // bytes also compares which samples were left alone.
                std::vector<uint8_t> expected = delivered.samples;
                reference::ReferenceBlurRows(c.image.samples, expected, c.image.rows, c.image.columns, depth, 0,
                                             c.image.rows, ReferenceKeysOf(key));
                EXPECT_EQ(BlurAll(c.image, delivered, key), expected);
            }
        }
    }
}

TEST(BlurBand, RowStridesOfEveryKind) {
    const struct {
        RowLayout in, out;
    } kLayouts[] = {
        {{0, false}, {0, false}}, {{7, false}, {13, false}}, {{3, true}, {0, false}},
        {{0, false}, {5, true}},  {{1, true}, {11, true}},
    };
    for (int depth : {8, 16}) {
        const DepthImage input = RandomImage(11, 9, depth, 99u);
        const DepthImage delivered(11, 9, depth, Untouched(depth));
        // One expected result per depth is enough, because Blur returns its output without padding
        // and the layout must not change a single sample.
        std::vector<uint8_t> expected = delivered.samples;
        reference::ReferenceBlurRows(input.samples, expected, 11, 9, depth, 0, 11, ReferenceKeysOf(Key::None));
        for (const auto& layout : kLayouts) {
            SCOPED_TRACE(testing::Message() << depth << "-bit, input padding " << layout.in.padding
                                            << (layout.in.bottomUp ? " bottom-up" : "") << ", output padding "
                                            << layout.out.padding << (layout.out.bottomUp ? " bottom-up" : ""));
            bool paddingUntouched = false;
            EXPECT_EQ(Blur(input, delivered, Key::None, 0, 11, layout.in, layout.out, &paddingUntouched), expected);
            EXPECT_TRUE(paddingUntouched);
        }
    }
}

}  // namespace
}  // namespace zevra
