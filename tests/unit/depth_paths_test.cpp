// Every path of Depth's gather (plain, SSE2, AVX2) against the naive
// reference, byte for byte, on the same cases; built and run in all three
// builds, so the 32-bit and x86-64 vector code is proven under wine too. A
// path the processor lacks is skipped, with a message.
#include <gtest/gtest.h>

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/depth_map.h"
#include "filters/depth/blur_band_faults.h"
#include "tests/unit/depth_test_image.h"
#include "tests/unit/depth_test_keys.h"
#include "tests/unit/depth_weight_tables.h"
#include "filters/depth/blur_band_paths.h"
#include "filters/depth/blur_strength.h"
#include "filters/depth/cpu_features.h"
#include "filters/depth/depth_band.h"
#include "filters/depth/depth_tables.h"
#include "platform/thread_stack.h"
#include "shell/filter_record.h"
#include "tests/reference/depth_reference.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zevra {
namespace {

using test::DeliveredImage;
using test::DepthImage;
using test::kMask;
using test::Lcg;
using test::RowLayout;

using test::Key;
using test::KeyName;
using test::KeysOf;
using test::ReferenceKeysOf;

const char* PathName(BlurPath path) {
    switch (path) {
        case BlurPath::Sse2: return "SSE2";
        case BlurPath::Avx2: return "AVX2";
        default: return "plain";
    }
}

using BandKernel = std::function<void(const ImageBuffers&, int16_t, int16_t, const BlurStrength&,
                                      const FalloffCurve&, const DistanceTable&)>;

BandKernel PathKernel(BlurPath path, int depth) {
    if (depth == 8) {
        return [path](const ImageBuffers& b, int16_t first, int16_t end, const BlurStrength& s, const FalloffCurve& c,
                      const DistanceTable& d) { BlurBand8With(path, b, first, end, s, c, d); };
    }
    return [path](const ImageBuffers& b, int16_t first, int16_t end, const BlurStrength& s, const FalloffCurve& c,
                  const DistanceTable& d) { BlurBand16With(path, b, first, end, s, c, d); };
}

int FullScale(int depth) { return depth == 8 ? 255 : 32767; }
int SampleLimit(int depth) { return depth == 8 ? 256 : 65536; }

// What the pictures hold. Noise alone hides a reordered sum: where S / W is a
// whole number in exact arithmetic only the rounding direction decides the
// truncated value, and that is what flat areas and blocks of one colour show.
enum class Colours { Noise, Flat, Blocks, TopOfRange };
enum class Masks { Zero, Ramp, Special, Random, Blocks, SharpAndGradient, Constant, DepthMap, Grain, Levels };

struct ImageCase {
    const char* name;
    int rows, columns, depth;
    Key key;
    Colours colours;
    int flatValue;
    Masks masks;
    RowLayout in, out;
    int bands;  // the rows are cut into this many bands, each blurred on its own
    int maskValue = 0;  // for Masks::Constant and Masks::Levels
};

// Masks the tests must meet: sharp and just below sharp, the deepest, and at
// 16 bits everything from 32766 up to 65535, which a host may deliver.
const int kSpecialMasks8[] = {0, 1, 65, 128, 179, 217, 236, 253, 254, 255};
const int kSpecialMasks16[] = {0, 1, 8447, 16384, 23039, 27903, 30335, 32639, 32766, 32767, 32768, 40000, 65534, 65535};

int SpecialMaskAt(int depth, int index) {
    if (depth == 8) return kSpecialMasks8[index % static_cast<int>(std::size(kSpecialMasks8))];
    return kSpecialMasks16[index % static_cast<int>(std::size(kSpecialMasks16))];
}

int SpecialMask(int depth, Lcg& random) {
    if (depth == 16 && random.Below(4) == 0) return 32766 + random.Below(65535 - 32766 + 1);
    return SpecialMaskAt(depth, random.Below(100));
}

int BlockColour(int depth, int index) {
    static const int k8[] = {100, 255, 0, 1, 254, 37, 128};
    static const int k16[] = {100, 65535, 0, 32767, 32768, 255, 12345};
    return depth == 8 ? k8[index % 7] : k16[index % 7];
}

DepthImage MakeImage(const ImageCase& c, uint32_t seed) {
    DepthImage image(c.rows, c.columns, c.depth);
    Lcg random{seed};
    uint32_t dither = seed;
    const int full = FullScale(c.depth);
    for (int y = 0; y < c.rows; ++y) {
        for (int x = 0; x < c.columns; ++x) {
            const int block = (y / 7) * 31 + (x / 5);
            for (int p = 0; p < 4; ++p) {
                int value = 0;
                switch (c.colours) {
                    case Colours::Noise: value = random.Below(SampleLimit(c.depth)); break;
                    case Colours::Flat: value = c.flatValue; break;
                    case Colours::Blocks: value = BlockColour(c.depth, block + p); break;
                    case Colours::TopOfRange: value = SampleLimit(c.depth) - 1 - random.Below(3); break;
                }
                image.Set(y, x, p, value);
            }
            int mask = 0;
            switch (c.masks) {
                case Masks::Zero: mask = 0; break;
                case Masks::Ramp: mask = (y * c.columns + x) * (c.depth == 8 ? 1 : 97) % (full + 1); break;
                case Masks::Special: mask = SpecialMask(c.depth, random); break;
                case Masks::Random: mask = random.Below(SampleLimit(c.depth)); break;
                case Masks::Blocks: mask = SpecialMaskAt(c.depth, block * 3); break;
                case Masks::Constant: mask = c.maskValue; break;
                case Masks::Levels: mask = c.maskValue + (x + 2 * y) % 4; break;
                case Masks::DepthMap: mask = bench::DepthMapMask(y, x, c.rows, c.columns, full, dither); break;
                case Masks::Grain:  // a depth that changes smoothly, with grain wider than a few levels
                    mask = (full / 8 + (x - y) * full / (8 * (c.rows + c.columns)) + random.Below(129) - 64) & full;
                    break;
                case Masks::SharpAndGradient:
                    mask = y < c.rows / 3 ? full : (c.rows - 1 - y) * full / (c.rows - 1 - c.rows / 3);
                    break;
            }
            image.Set(y, x, kMask, mask);
        }
    }
    return image;
}

std::vector<int> BandEdges(int rows, int bands) {
    std::vector<int> edges;
    for (int b = 0; b <= bands; ++b) edges.push_back(rows * b / bands);
    return edges;
}

// The kernel over every band of the image, each band with tables of its own
// as a worker builds them; returns the output, tightly packed.
std::vector<uint8_t> RunKernel(const BandKernel& kernel, const ImageCase& c, const DepthImage& input,
                               const DepthImage& delivered, bool* inputAndPaddingUntouched) {
    DeliveredImage buffers(input, delivered, c.in, c.out);
    const ImageBuffers view = buffers.Buffers(input, c.depth == 8 ? plugInModeRGBColor : plugInModeRGB48);
    const std::vector<int> edges = BandEdges(c.rows, c.bands);
    for (int b = 0; b < c.bands; ++b) {
        FalloffCurve curve;
        BuildFalloffCurve(curve);
        const BlurStrength strength = SelectBlurStrength(KeysOf(c.key));
        DistanceTable distances;
        BuildDistanceTable(distances, strength.tableExtent);
        kernel(view, static_cast<int16_t>(edges[static_cast<size_t>(b)]),
               static_cast<int16_t>(edges[static_cast<size_t>(b) + 1]), strength, curve, distances);
    }
    *inputAndPaddingUntouched = buffers.input.Tight() == input.samples && buffers.input.PaddingUntouched() &&
                                buffers.output.PaddingUntouched();
    return buffers.output.Tight();
}

DepthImage DeliveredOutput(const ImageCase& c) { return DepthImage(c.rows, c.columns, c.depth, 0xA5); }

// The oracle's output for a case, computed once for all paths.
const std::vector<uint8_t>& Expected(const ImageCase& c, const DepthImage& input, uint32_t seed) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    const std::string key = c.name + std::string("/") + std::to_string(c.depth) + KeyName(c.key) +
                            std::to_string(c.rows) + "x" + std::to_string(c.columns) + "/" + std::to_string(seed);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    std::vector<uint8_t> expected = DeliveredOutput(c).samples;
    reference::ReferenceBlurRows(input.samples, expected, c.rows, c.columns, c.depth, 0, c.rows,
                                 ReferenceKeysOf(c.key));
    return cache.emplace(key, std::move(expected)).first->second;
}

// Where the two outputs first differ, as "row, column, plane: a vs b".
std::string FirstDifference(const ImageCase& c, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    DepthImage left(c.rows, c.columns, c.depth), right(c.rows, c.columns, c.depth);
    left.samples = a;
    right.samples = b;
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.columns; ++x)
            for (int p = 0; p < 5; ++p)
                if (left.Get(y, x, p) != right.Get(y, x, p)) {
                    return std::to_string(y) + ", " + std::to_string(x) + ", plane " + std::to_string(p) + ": " +
                           std::to_string(left.Get(y, x, p)) + " vs " + std::to_string(right.Get(y, x, p));
                }
    return "none";
}

// Sizes from 4 x 4 up; odd widths leave partial blocks at the right edge.
const ImageCase kRandomCases[] = {
    {"4x4", 4, 4, 8, Key::None, Colours::Noise, 0, Masks::Special, {}, {}, 1},
    {"4x9", 4, 9, 16, Key::Shift, Colours::Noise, 0, Masks::Special, {}, {}, 4},
    {"9x4", 9, 4, 8, Key::Control, Colours::Noise, 0, Masks::Random, {3, false}, {0, true}, 4},
    {"7x13", 7, 13, 16, Key::Space, Colours::Noise, 0, Masks::Random, {}, {5, false}, 2},
    {"17x23", 17, 23, 8, Key::Shift, Colours::Noise, 0, Masks::Special, {1, true}, {}, 4},
    {"21x19", 21, 19, 16, Key::None, Colours::Noise, 0, Masks::Special, {}, {}, 3},
    {"33x37", 33, 37, 8, Key::Space, Colours::Noise, 0, Masks::Special, {2, false}, {7, true}, 4},
    {"31x45", 31, 45, 16, Key::Control, Colours::Noise, 0, Masks::Random, {}, {}, 4},
    {"40x71", 40, 71, 8, Key::None, Colours::Noise, 0, Masks::Random, {}, {}, 4},
    {"25x67", 25, 67, 16, Key::Shift, Colours::TopOfRange, 0, Masks::Random, {6, true}, {1, false}, 4},
    {"29x35", 29, 35, 8, Key::Control, Colours::TopOfRange, 0, Masks::Ramp, {}, {}, 1},
    {"13x80", 13, 80, 16, Key::Space, Colours::Noise, 0, Masks::Ramp, {}, {3, false}, 4},
};

// Uniform colours and blocks, with masks that are flat, stepped or graded.
// 130 x 120 at Shift holds pixels whose 105 x 105 window lies wholly inside
// the rectangle and pixels whose window crosses each edge.
const ImageCase kFlatCases[] = {
    {"flat 100", 130, 120, 8, Key::Shift, Colours::Flat, 100, Masks::Zero, {}, {}, 4},
    {"flat 255", 130, 120, 8, Key::Shift, Colours::Flat, 255, Masks::SharpAndGradient, {3, false}, {}, 4},
    {"blocks", 70, 64, 8, Key::Shift, Colours::Blocks, 0, Masks::Blocks, {}, {2, true}, 4},
    {"flat 100", 70, 64, 8, Key::None, Colours::Flat, 100, Masks::Zero, {}, {}, 4},
    {"flat 255", 70, 64, 8, Key::None, Colours::Flat, 255, Masks::Ramp, {}, {}, 2},
    {"blocks", 70, 64, 8, Key::None, Colours::Blocks, 0, Masks::Blocks, {}, {}, 4},
    {"flat 100", 40, 37, 8, Key::Control, Colours::Flat, 100, Masks::Ramp, {}, {}, 4},
    {"blocks", 40, 37, 8, Key::Control, Colours::Blocks, 0, Masks::Zero, {}, {}, 4},
    {"flat 255", 20, 26, 8, Key::Space, Colours::Flat, 255, Masks::Zero, {}, {}, 4},
    {"blocks", 20, 26, 8, Key::Space, Colours::Blocks, 0, Masks::Ramp, {}, {}, 4},
    {"flat 32767", 70, 64, 16, Key::Shift, Colours::Flat, 32767, Masks::Blocks, {}, {}, 4},
    {"blocks", 130, 120, 16, Key::Shift, Colours::Blocks, 0, Masks::SharpAndGradient, {}, {}, 4},
    {"flat 65535", 70, 64, 16, Key::None, Colours::Flat, 65535, Masks::Ramp, {}, {4, false}, 4},
    {"blocks", 70, 64, 16, Key::None, Colours::Blocks, 0, Masks::Zero, {}, {}, 4},
    {"flat 1000", 40, 37, 16, Key::Control, Colours::Flat, 1000, Masks::Zero, {}, {}, 4},
    {"blocks", 20, 26, 16, Key::Space, Colours::Blocks, 0, Masks::Blocks, {}, {}, 4},
    // Depth maps: smooth surfaces with edges, a mask value of its own at
    // almost every pixel at 16 bits; and a grainy depth whose neighbours
    // rarely come close, which the vector kernels gather with lane tables.
    {"flat 100, depth map", 130, 120, 16, Key::Shift, Colours::Flat, 100, Masks::DepthMap, {}, {1, true}, 4},
    {"flat 32767, depth map", 90, 100, 16, Key::None, Colours::Flat, 32767, Masks::DepthMap, {2, false}, {}, 4},
    {"blocks, depth map", 90, 100, 16, Key::None, Colours::Blocks, 0, Masks::DepthMap, {}, {}, 4},
    {"flat 200, depth map", 70, 64, 8, Key::Shift, Colours::Flat, 200, Masks::DepthMap, {}, {}, 4},
    {"flat 1000, grain", 130, 120, 16, Key::Shift, Colours::Flat, 1000, Masks::Grain, {}, {3, false}, 4},
    {"flat 100, grain", 90, 100, 16, Key::None, Colours::Flat, 100, Masks::Grain, {}, {}, 4},
    {"blocks, grain", 90, 100, 16, Key::None, Colours::Blocks, 0, Masks::Grain, {1, true}, {}, 4},
    // Neighbours one level apart, four levels side by side: tables that
    // differ in a few entries only, at the widest windows and at others.
    {"flat 100, levels", 70, 64, 16, Key::None, Colours::Flat, 100, Masks::Levels, {}, {}, 4, 0},
    {"flat 65535, levels", 130, 120, 16, Key::Shift, Colours::Flat, 65535, Masks::Levels, {}, {}, 4, 20000},
    {"flat 200, levels", 70, 64, 8, Key::None, Colours::Flat, 200, Masks::Levels, {}, {}, 4, 0},
};

std::string PathParameterName(const testing::TestParamInfo<BlurPath>& parameter) {
    return PathName(parameter.param);
}

class BlurPathTest : public testing::TestWithParam<BlurPath> {
protected:
    void SetUp() override {
        if (!BlurPathAvailable(GetParam())) GTEST_SKIP() << "this processor has no " << PathName(GetParam());
    }

    void ExpectOracleBytes(const ImageCase& c, uint32_t seed) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.rows << "x" << c.columns << ", " << c.depth << "-bit, "
                                        << KeyName(c.key) << ", " << c.bands << " bands");
        const DepthImage input = MakeImage(c, seed);
        bool untouched = false;
        const std::vector<uint8_t> output = RunKernel(PathKernel(GetParam(), c.depth), c, input, DeliveredOutput(c),
                                                      &untouched);
        const std::vector<uint8_t>& expected = Expected(c, input, seed);
        EXPECT_TRUE(output == expected) << "first difference at " << FirstDifference(c, output, expected);
        EXPECT_TRUE(untouched) << "the input and the row padding are never written";
    }
};

TEST_P(BlurPathTest, RandomImagesOfManySizes) {
    uint32_t seed = 11;
    for (const ImageCase& c : kRandomCases) ExpectOracleBytes(c, seed++);
}

TEST_P(BlurPathTest, FlatAndBlockImages) {
    for (const ImageCase& c : kFlatCases) ExpectOracleBytes(c, 5);
}

TEST_P(BlurPathTest, EveryStrengthAndDepthOnSpecialMasks) {
    for (Key key : {Key::None, Key::Shift, Key::Control, Key::Space}) {
        for (int depth : {8, 16}) {
            const ImageCase c = {"special masks", 23, 29, depth, key, Colours::Noise, 0, Masks::Special,
                                 {1, false}, {0, true}, 4};
            ExpectOracleBytes(c, 3u + static_cast<uint32_t>(depth));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlurPathTest, testing::Values(BlurPath::Plain, BlurPath::Sse2, BlurPath::Avx2),
                         PathParameterName);

TEST(BlurPathChoice, BestPathFollowsTheProcessor) {
    const CpuFeatures features = ReadCpuFeatures();
    EXPECT_TRUE(BlurPathAvailable(BlurPath::Plain));
    EXPECT_TRUE(features.sse2) << "every processor the modules run on has SSE2";
    EXPECT_EQ(BlurPathAvailable(BlurPath::Sse2), features.sse2);
    EXPECT_EQ(BlurPathAvailable(BlurPath::Avx2), features.avx2);
    EXPECT_EQ(BestBlurPath(), features.avx2 ? BlurPath::Avx2 : BlurPath::Sse2);
    std::cout << "[          ] best path on this processor: " << PathName(BestBlurPath()) << "\n";
}

// The operating system's register state, read with the compiler's own
// intrinsic (the module writes the instruction out as bytes).
__attribute__((target("xsave"))) uint64_t SavedRegisterState() { return static_cast<uint64_t>(_xgetbv(0)); }

// AVX2 counts exactly when the processor has AVX and AVX2 and the system saves
// the XMM and upper YMM halves on a thread switch.
TEST(BlurPathChoice, Avx2OnlyWithTheSystemSavingItsRegisters) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_NE(__get_cpuid(1, &eax, &ebx, &ecx, &edx), 0);
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    unsigned ebx7 = 0;
    const bool avx2 = __get_cpuid_count(7, 0, &eax, &ebx7, &ecx, &edx) != 0 && (ebx7 & (1u << 5)) != 0;
    const bool saved = osxsave && (SavedRegisterState() & 0x6) == 0x6;
    EXPECT_EQ(ReadCpuFeatures().avx2, avx && avx2 && saved)
        << "OSXSAVE " << osxsave << ", AVX " << avx << ", AVX2 " << avx2 << ", XMM and YMM state saved " << saved;
}

// A worker takes the vector path only where its stack's reserve holds the
// scratch; with less it writes the same bytes on the plain path.
TEST(BlurPathChoice, PlainPathWhereTheStackReserveIsShort) {
    constexpr uintptr_t kHere = uintptr_t{0x40000000};
    const struct {
        uintptr_t reserve;
        bool vector;
    } kCases[] = {{64 * 1024, false}, {128 * 1024, false}, {256 * 1024, false}, {1024 * 1024, true}};
    for (BlurPath best : {BlurPath::Sse2, BlurPath::Avx2}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << PathName(best) << ", " << c.reserve / 1024 << " KiB left");
            EXPECT_EQ(PathForStack(best, ThreadStack{kHere - c.reserve, kHere}), c.vector ? best : BlurPath::Plain);
        }
        EXPECT_EQ(PathForStack(best, ThreadStack{kHere + 4096, kHere}), BlurPath::Plain) << "bounds that make no sense";
    }
}

#if defined(_WIN32)

// The base read from the TEB is the base of the reservation the current
// frame lies in, as the system's own memory query gives it.
ThreadStack StackAndItsReservation(uintptr_t* reservation) {
    const ThreadStack stack = CurrentThreadStack();
    MEMORY_BASIC_INFORMATION region;
    const SIZE_T queried = VirtualQuery(reinterpret_cast<void*>(stack.current), &region, sizeof region);
    *reservation = queried != 0 ? reinterpret_cast<uintptr_t>(region.AllocationBase) : 0;
    return stack;
}

TEST(ThreadStackBounds, TheReserveBaseIsTheStacksReservation) {
    uintptr_t reservation = 0;
    const ThreadStack stack = StackAndItsReservation(&reservation);
    EXPECT_EQ(stack.reserveBase, reservation);
    EXPECT_GT(StackReserveLeft(stack), uintptr_t{64 * 1024});
    std::cout << "[          ] this thread's stack reserve: " << StackReserveLeft(stack) / 1024 << " KiB left\n";
}

#else

void* ReadOwnStack(void* stack) {
    *static_cast<ThreadStack*>(stack) = CurrentThreadStack();
    return nullptr;
}

// On a thread given a stack of the test's own, the base read is that stack's
// lowest address, and the reserve left is most of it.
TEST(ThreadStackBounds, TheReserveBaseIsTheThreadsOwnStack) {
    constexpr size_t kStackBytes = 256 * 1024;
    std::vector<uint8_t> memory(kStackBytes + 64);
    uint8_t* lowest = memory.data() + (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, lowest, kStackBytes);
    ThreadStack stack{};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, ReadOwnStack, &stack), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(stack.reserveBase, reinterpret_cast<uintptr_t>(lowest));
    EXPECT_GT(StackReserveLeft(stack), uintptr_t{kStackBytes - 16 * 1024});
    EXPECT_LE(StackReserveLeft(stack), uintptr_t{kStackBytes});
}

#endif

// The vector paths replace the division per neighbour by a table per mask
// value, or lane tables for pixels side by side, built with a product and a
// check near each step: every entry of every mask value's table and lane, at
// every strength and depth, is the plain kernel's.
TEST(WeightTables, EveryMaskValueAtEveryStrength) {
    FalloffCurve curve;
    BuildFalloffCurve(curve);
    for (Key key : {Key::None, Key::Shift, Key::Control, Key::Space}) {
        const BlurStrength strength = SelectBlurStrength(KeysOf(key));
        DistanceTable distances;
        BuildDistanceTable(distances, strength.tableExtent);
        for (int depth : {8, 16}) {
            SCOPED_TRACE(testing::Message() << depth << "-bit, " << KeyName(key));
            EXPECT_EQ(test::Sse2WeightTableMismatches(depth, strength, curve, distances), 0);
            EXPECT_EQ(test::Sse2LaneTableMismatches(depth, strength, curve, distances), 0);
            if (BlurPathAvailable(BlurPath::Avx2)) {
                EXPECT_EQ(test::Avx2WeightTableMismatches(depth, strength, curve, distances), 0);
                EXPECT_EQ(test::Avx2LaneTableMismatches(depth, strength, curve, distances), 0);
            }
        }
    }
    if (!BlurPathAvailable(BlurPath::Avx2)) std::cout << "[  SKIPPED ] AVX2 tables: this processor has no AVX2\n";
}

// The suite proves its own power: kernels with a fault built in must fail the
// identity with the oracle on the flat and block cases.
struct FaultyKernel {
    const char* name;
    void (*eightBit)(const ImageBuffers&, int16_t, int16_t, const BlurStrength&, const FalloffCurve&,
                     const DistanceTable&);
    void (*sixteenBit)(const ImageBuffers&, int16_t, int16_t, const BlurStrength&, const FalloffCurve&,
                       const DistanceTable&);
    BlurPath needs;
    bool needsFma;
};

bool ProcessorHasFma() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 12)) != 0;
}

// A fused multiply-add changes no sum: every product of a whole sample and a
// single-precision weight is exact in double precision. It changes a radius
// (F - m) * f + 1 rounded once, for one mask value per strength and depth,
// radius 4.8 each time, whose neighbours three pixels straight away then take
// the next falloff entry.
const ImageCase kFusedRadiusCases[] = {
    {"blocks, mask 217", 30, 30, 8, Key::None, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 217},
    {"blocks, mask 236", 30, 30, 8, Key::Shift, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 236},
    {"blocks, mask 179", 30, 30, 8, Key::Control, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 179},
    {"blocks, mask 65", 30, 30, 8, Key::Space, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 65},
    {"blocks, mask 27903", 30, 30, 16, Key::None, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 27903},
    {"blocks, mask 30335", 30, 30, 16, Key::Shift, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 30335},
    {"blocks, mask 23039", 30, 30, 16, Key::Control, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 23039},
    {"blocks, mask 8447", 30, 30, 16, Key::Space, Colours::Blocks, 0, Masks::Constant, {}, {}, 4, 8447},
};

bool DiffersFromTheOracle(const FaultyKernel& faulty, const ImageCase& c) {
    const DepthImage input = MakeImage(c, 5);
    const BandKernel kernel = c.depth == 8 ? BandKernel(faulty.eightBit) : BandKernel(faulty.sixteenBit);
    bool untouched = false;
    return RunKernel(kernel, c, input, DeliveredOutput(c), &untouched) != Expected(c, input, 5);
}

bool Available(const FaultyKernel& faulty) {
    if (BlurPathAvailable(faulty.needs) && (!faulty.needsFma || ProcessorHasFma())) return true;
    std::cout << "[  SKIPPED ] " << faulty.name << ": this processor lacks it\n";
    return false;
}

// Sums of a few hundred products are exact in double precision, whatever
// their order: with Ctrl and Space a reordered kernel writes the same bytes,
// and no test could tell. The wide windows of no key and Shift round, and on a
// flat area the rounding decides the truncated value.
TEST(IdentityTests, CatchAReorderedKernelOnFlatAreas) {
    const FaultyKernel kReordered[] = {
        {"SSE2, right half first", ReorderedBlurBand8Sse2, ReorderedBlurBand16Sse2, BlurPath::Sse2, false},
        {"AVX2, right half first", ReorderedBlurBand8Avx2, ReorderedBlurBand16Avx2, BlurPath::Avx2, false},
    };
    for (const FaultyKernel& faulty : kReordered) {
        SCOPED_TRACE(faulty.name);
        if (!Available(faulty)) continue;
        for (const ImageCase& c : kFlatCases) {
            if (c.colours != Colours::Flat || (c.key != Key::Shift && c.key != Key::None)) continue;
            SCOPED_TRACE(testing::Message() << c.name << ", " << c.depth << "-bit, " << KeyName(c.key));
            EXPECT_TRUE(DiffersFromTheOracle(faulty, c));
        }
    }
}

TEST(IdentityTests, CatchAnFmaBuild) {
    const FaultyKernel fused = {"AVX2, FMA build", FusedBlurBand8Avx2, FusedBlurBand16Avx2, BlurPath::Avx2, true};
    if (!Available(fused)) GTEST_SKIP() << "this processor has no AVX2 with FMA";
    for (const ImageCase& c : kFusedRadiusCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(DiffersFromTheOracle(fused, c));
    }
}

// A worker's band over the whole view, as a worker thread runs it: its two
// tables on its own stack, then the kernel.
struct WorkerJob {
    BlurPath path;
    const ImageBuffers* buffers;
    Key key;
};

void RunWorkerJob(const WorkerJob& job) {
    RunBand(*job.buffers, {0, job.buffers->rows}, job.path, KeysOf(job.key));
}

#if defined(_WIN32)

// Room for the thread's own start-up frames around the worker's band.
constexpr size_t kStartUpMargin = 32 * 1024;

DWORD WINAPI WorkerThread(void* job) {
    RunWorkerJob(*static_cast<const WorkerJob*>(job));
    return 0;
}

// Runs the job on a thread whose stack reserve is the budget and a margin: a
// job that needs more dies of a stack overflow on Windows and takes the test
// with it (wine gives every thread a larger stack, so there it proves only
// that the band runs). Measures nothing.
std::optional<size_t> StackUsedBy(const WorkerJob& job, size_t budget) {
    HANDLE thread = CreateThread(nullptr, budget + kStartUpMargin, WorkerThread, const_cast<WorkerJob*>(&job),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(thread, nullptr);
    if (thread == nullptr) return std::nullopt;
    WaitForSingleObject(thread, INFINITE);
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(exitCode, 0u);
    return std::nullopt;
}

#else

// Stack beyond the budget, so that a job needing more is measured rather
// than crashing.
constexpr size_t kHeadroom = 256 * 1024;

void* WorkerThread(void* job) {
    RunWorkerJob(*static_cast<const WorkerJob*>(job));
    return nullptr;
}

// Runs the job on a thread with a stack of the budget and some headroom,
// painted beforehand, above a guard page. Returns the depth of the deepest
// byte the thread changed.
std::optional<size_t> StackUsedBy(const WorkerJob& job, size_t budget) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stackBytes = budget + kHeadroom;
    const size_t mapped = stackBytes + page;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    if (memory == MAP_FAILED) return std::nullopt;
    uint8_t* guard = static_cast<uint8_t*>(memory);
    mprotect(guard, page, PROT_NONE);
    uint8_t* stack = guard + page;
    constexpr uint8_t kPaint = 0xC3;
    std::fill(stack, stack + stackBytes, kPaint);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, stackBytes);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, WorkerThread, const_cast<WorkerJob*>(&job));
    EXPECT_EQ(created, 0);
    if (created == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    size_t untouched = 0;
    while (untouched < stackBytes && stack[untouched] == kPaint) ++untouched;
    munmap(memory, mapped);
    if (created != 0) return std::nullopt;
    return stackBytes - untouched;
}

#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class BlurPathStackTest : public testing::TestWithParam<BlurPath> {
protected:
    void SetUp() override {
        if (!BlurPathAvailable(GetParam())) GTEST_SKIP() << "this processor has no " << PathName(GetParam());
        // A sanitizer's runtime widens the frames and takes stack of its own.
        if (kSanitized) GTEST_SKIP() << "the stack budget is measured in builds without sanitizers";
    }
};

// The vector paths' scratch (weight tables, converted samples, sums) lives on
// the worker's stack: at most kVectorPathStackBytes with the worker's own
// tables, whatever the strength and depth. The
// plain path, which the host's own thread runs for a band whose worker did
// not start, needs a small frame only.
TEST_P(BlurPathStackTest, AWorkerBandFitsItsStackBudget) {
    const size_t budget = GetParam() == BlurPath::Plain ? 64 * 1024 : static_cast<size_t>(kVectorPathStackBytes);
    for (int depth : {8, 16}) {
        for (Key key : {Key::Shift, Key::Space}) {
            SCOPED_TRACE(testing::Message() << depth << "-bit, " << KeyName(key));
            const ImageCase c = {"stack", 24, 70, depth, key, Colours::Noise, 0, Masks::Random, {}, {}, 1};
            const DepthImage input = MakeImage(c, 9);
            DeliveredImage buffers(input, DeliveredOutput(c));
            const ImageBuffers view = buffers.Buffers(input, depth == 8 ? plugInModeRGBColor : plugInModeRGB48);
            const WorkerJob job = {GetParam(), &view, key};
            const std::optional<size_t> used = StackUsedBy(job, budget);
            if (used) {
                EXPECT_LE(*used, budget);
                std::cout << "[          ] " << PathName(GetParam()) << ", " << depth << "-bit " << KeyName(key)
                          << ": " << *used / 1024 << " KiB of stack\n";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BlurPathStackTest, testing::Values(BlurPath::Plain, BlurPath::Sse2, BlurPath::Avx2),
                         PathParameterName);

}  // namespace
}  // namespace zevra
