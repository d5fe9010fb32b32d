// The real Depth module of this build, driven through the project's host:
// its output against the naive reference, byte for byte, and the thread and
// key calls it makes through its imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/module_host.h"
#include "host/platform_calls.h"
#include "tests/reference/depth_reference.h"
#include "tests/support/depth_formats.h"

namespace zevra::host {
namespace {

// GetAsyncKeyState sets the top bit of its 16-bit result while the key is down; bit 0 only tells
// of an earlier press. So 0x8001 counts as held and 0x0001 does not.
constexpr uint16_t kHeld = 0x8000;
// The Win32 INFINITE timeout, with which WaitForSingleObject returns only once the thread has
// ended.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// What the module's workers make of the scripted keys: only bit 15 counts.
reference::DepthKeys KeysHeld(const KeyScript& script) {
    reference::DepthKeys keys;
    keys.shift = (script.shift & kHeld) != 0;
    keys.control = (script.control & kHeld) != 0;
    keys.space = (script.space & kHeld) != 0;
    return keys;
}

// A linear congruential generator whose state wraps modulo 2^32 through unsigned arithmetic. The
// low eight bits, which repeat with short periods in such a generator, are dropped, so results run
// from 0 to 16777215. The same seed gives the same image in each run, which keeps a failure
// reproducible.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// A five-plane image whose masks span the whole range (sharp, deep and
// beyond full scale at 16 bits) and whose colours include the top of the
// 16-bit range.
std::vector<uint8_t> RandomFivePlanes(int rows, int columns, int depth, uint32_t seed) {
    Lcg random{seed};
    // Full is the mask value that stands for a sharp pixel, while limit is one past the largest
    // value a sample can store. At 8 bits the top sample is also full scale (255); at 16 bits
    // samples can reach 65535, well past 32767.
    const int full = depth == 8 ? 255 : 32767;
    const int limit = depth == 8 ? 256 : 65536;
    std::vector<uint8_t> samples;
    // Samples are stored low byte first: 32767 at 16 bits becomes 0xFF, 0x7F. At 8 bits a single
    // byte is stored.
    auto put = [&](int value) {
        samples.push_back(static_cast<uint8_t>(value & 0xFF));
        if (depth == 16) samples.push_back(static_cast<uint8_t>(value >> 8));
    };
    for (int i = 0; i < rows * columns; ++i) {
        for (int p = 0; p < 4; ++p) {
            const uint32_t pick = random.Next() % 8;
            // An eighth of the colour samples take the top value and an eighth the midpoint. Those
            // two picks use up one random number and the others two, so a change to the odds
            // shifts the rest of the image for a given seed.
            put(pick == 0 ? limit - 1 : pick == 1 ? limit / 2 : static_cast<int>(random.Next() % static_cast<uint32_t>(limit)));
        }
        const uint32_t pick = random.Next() % 6;
        // The random branch stays below full scale, so sharp masks come only from the explicit
        // picks. At 8 bits picks 1 and 2 both give 255; at 16 bits they give 32767 and 65535.
        put(pick == 0 ? 0 : pick == 1 ? full : pick == 2 ? limit - 1 : static_cast<int>(random.Next() % static_cast<uint32_t>(full)));
    }
    return samples;
}

// The rectangle is given as top, left, bottom, right with exclusive ends. Its origin is away from
// zero and its left edge negative, so a module that took absolute coordinates for buffer offsets
// would miss the pixels. Row strides and the output fill stay at their defaults unless the caller
// sets them.
Delivery FivePlaneDelivery(int depth, int rows, int columns, uint32_t seed) {
    Delivery delivery;
    delivery.imageMode = depth == 8 ? plugInModeRGBColor : plugInModeRGB48;
    delivery.depth = depth;
    delivery.planes = 5;
    delivery.filterRect = {100, -50, static_cast<int16_t>(100 + rows), static_cast<int16_t>(-50 + columns)};
    delivery.input = RandomFivePlanes(rows, columns, depth, seed);
    return delivery;
}

// The output the host should get back, from the delivered input and the
// output as it was delivered.
std::vector<uint8_t> Expected(const Delivery& delivery, const StartOutcome& outcome, const KeyScript& keys) {
    // Without a fill, the output is taken to arrive holding the same bytes as the input. The
    // expectation is built from the outcome's own input, and the reference is given no stride, so
    // it treats both buffers as packed rows.
    std::vector<uint8_t> deliveredOutput = outcome.input;
    if (delivery.outputFill) std::fill(deliveredOutput.begin(), deliveredOutput.end(), *delivery.outputFill);
    return reference::ReferenceDepthPass(outcome.input, deliveredOutput, outcome.rows, outcome.columns,
                                         delivery.planes, delivery.imageMode, delivery.depth, KeysHeld(keys));
}

// Log order is kept, so index i in the result is the i-th call of that kind. Tests rely on this to
// pair starts, waits and closes by band.
std::vector<CallEvent> Calls(const std::vector<CallEvent>& log, PlatformCall call) {
    std::vector<CallEvent> calls;
    for (const CallEvent& event : log) {
        if (event.call == call) calls.push_back(event);
    }
    return calls;
}

// Where in the log the calls of one kind stand; a kind that is missing
// stands past the end, so that an order check on it fails.
std::vector<size_t> Positions(const std::vector<CallEvent>& log, PlatformCall call) {
    // The result has at least one entry, so callers may use front() and back() without checking
    // for a kind that was not logged.
    std::vector<size_t> positions;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].call == call) positions.push_back(i);
    }
    if (positions.empty()) positions.push_back(log.size());
    return positions;
}

// The virtual keys each thread read, in its order of reading.
std::map<uint64_t, std::vector<uint32_t>> KeysReadByThread(const std::vector<CallEvent>& log) {
    // A thread gets an entry only when it reads a key, so the size of the map is the number of
    // threads that read any. Looking up a thread that read none with at() throws.
    std::map<uint64_t, std::vector<uint32_t>> keys;
    for (const CallEvent& event : Calls(log, PlatformCall::GetAsyncKeyState)) keys[event.threadId].push_back(event.value);
    return keys;
}

// The lists are compared element by element, so the order of reading matters as well as the set of
// keys.
const std::vector<uint32_t> kShiftCtrlSpace = {0x10, 0x11, 0x20};

// Each test builds a Delivery, passes it through Run with a key script, compares the outcome with
// Expected, and where the calls matter takes the log and sorts it by kind. The log, the scripted
// keys and the failing starts live outside the fixture and are shared by the whole process, so
// they are reset before and after each test.
class DepthModuleTest : public testing::Test {
protected:
    void SetUp() override {
        ResetPlatformCalls();
        std::string error;
        auto loaded = LoadModule(ModulePath("Depth"), error);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with an unloaded module_.
        ASSERT_TRUE(loaded) << error;
        module_ = *loaded;
    }
    void TearDown() override { ResetPlatformCalls(); }

    // The keys are scripted before the start call because the workers read them while it runs. The
    // four checks apply to each run, including those where the module writes nothing or the host
    // reports an error. They are EXPECTs because the ASSERT macros cannot be used in a function
    // that returns a value. The call log is left for the test to take.
    StartOutcome Run(const Delivery& delivery, const KeyScript& keys = {}) {
        ScriptKeys(keys);
        const StartOutcome outcome = RunStart(module_, delivery);
        EXPECT_EQ(outcome.advanceStateCalls, 1);
        EXPECT_TRUE(outcome.inputUntouched);
        EXPECT_TRUE(outcome.guardBytesUntouched);
        EXPECT_TRUE(outcome.recordOutsideFieldsUntouched);
        return outcome;
    }

    LoadedModule module_;
};

TEST_F(DepthModuleTest, OutputMatchesTheReference) {
    // Key scripts list Shift, Ctrl, Space in that order. Rows and columns differ in most cases, so
    // swapping them would show, and several row counts do not divide evenly among the four bands.
    // The cases with several keys held pin down that Space wins.
    const struct {
        int depth;
        int rows, columns;
        KeyScript keys;
        const char* name;
    } kCases[] = {
        {8, 13, 11, {}, "no key"},
        {8, 12, 10, {0x8000, 0, 0}, "Shift"},
        {8, 9, 14, {0, 0x8001, 0}, "Ctrl"},
        {8, 10, 9, {0, 0, 0x8000}, "Space"},
        {8, 11, 8, {0x8000, 0, 0x8000}, "Shift and Space: Space"},
        {8, 7, 12, {0x0001, 0x0001, 0x0001}, "pressed earlier, none held"},
        {16, 11, 12, {}, "no key"},
        {16, 10, 10, {0x8001, 0, 0}, "Shift"},
        {16, 8, 13, {0, 0x8000, 0}, "Ctrl"},
        {16, 9, 9, {0x8000, 0x8000, 0x8000}, "all three: Space"},
    };
    uint32_t seed = 1;
    for (const auto& c : kCases) {
        for (bool filledOutput : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.depth << "-bit " << c.rows << "x" << c.columns << ", " << c.name
                                            << (filledOutput ? ", output delivered filled" : ""));
            // The seed rises with each pass, so both the plain and the filled variant of a case
            // get an image of their own. Inserting a case changes the images of those after it.
            Delivery delivery = FivePlaneDelivery(c.depth, c.rows, c.columns, seed++);
            // With the default output, a sharp pixel already holds its input bytes, so a module
            // that copied it over would go unnoticed. The fill makes an untouched pixel differ
            // from a copied one.
            if (filledOutput) delivery.outputFill = 0x6B;
            const StartOutcome outcome = Run(delivery, c.keys);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.output, Expected(delivery, outcome, c.keys));
        }
    }
}

TEST_F(DepthModuleTest, RowStridesOfEveryKind) {
    const struct {
        int32_t in, out;  // extra bytes per row; a negative sign gives a bottom-up buffer
    } kStrides[] = {{7, 0}, {0, 3}, {-1, 0}, {0, -5}, {-9, -2}};
    for (int depth : {8, 16}) {
        for (const auto& stride : kStrides) {
            SCOPED_TRACE(testing::Message() << depth << "-bit, row padding " << stride.in << " / " << stride.out);
            // The seed depends on the depth alone, so the strides of one depth share an image and
            // differ only in layout.
            Delivery delivery = FivePlaneDelivery(depth, 9, 7, 40u + static_cast<uint32_t>(depth));
            const int32_t tight = 7 * 5 * (depth / 8);
            // The sign carries the direction and the magnitude the padding. At 8 bits a row is 35
            // bytes: extra 7 gives 42 and extra -5 gives -40. At 16 bits a row is 70 bytes, so
            // extra 7 gives 77 and every second row begins at an odd offset, where 16-bit samples
            // are not aligned.
            auto rowBytes = [&](int32_t extra) { return extra < 0 ? -(tight - extra) : tight + extra; };
            delivery.inRowBytes = rowBytes(stride.in);
            delivery.outRowBytes = rowBytes(stride.out);
            const StartOutcome outcome = Run(delivery);
            EXPECT_EQ(outcome.output, Expected(delivery, outcome, {}));
        }
    }
}

// The module's gather takes the fastest path the processor offers; whichever
// it is, the bytes are the reference's. Noise alone would hide a sum added in
// another order (where S / W is whole in exact arithmetic only the rounding
// decides the truncated value): flat areas and blocks of one colour show it.
enum class Picture { Noise, Flat, Blocks };
// Special draws edge values at random per pixel, Zero makes the whole image deepest, Blocks holds
// one special value across a block, and Ramp counts up in pixel order.
enum class MaskPattern { Special, Zero, Blocks, Ramp };

// flatValue is read only for Picture::Flat. Names need not be unique, since the trace adds depth,
// size and padding.
struct PassCase {
    const char* name;
    int depth;
    int rows, columns;
    KeyScript keys;
    Picture picture;
    int flatValue;
    MaskPattern masks;
    int32_t inPadding, outPadding;  // extra bytes per row; negative: bottom-up
};

// Sharp, just below sharp, the deepest; at 16 bits every value from 32766 up
// to 65535 that a host may deliver, and the values whose radius is 4.8.
int SpecialMaskValue(int depth, uint32_t pick) {
    static const int k8[] = {0, 1, 65, 128, 179, 217, 236, 253, 254, 255};
    static const int k16[] = {0, 1, 8447, 23039, 27903, 30335, 32639, 32766, 32767, 32768, 40000, 65534, 65535};
    if (depth == 8) return k8[pick % 10];
    // A fifth of the picks walk the range from 32766 to 65535 evenly: pick 10 gives 32766 + 2 =
    // 32768. The rest index the table, and as 5 and 13 share no factor, each table entry stays
    // reachable; pick 13 gives entry 0.
    if (pick % 5 == 0) return 32766 + static_cast<int>(pick / 5 % (65535 - 32766 + 1));
    return k16[pick % 13];
}

Delivery PassDelivery(const PassCase& c, uint32_t seed) {
    Lcg random{seed};
    const int full = c.depth == 8 ? 255 : 32767;
    const int limit = c.depth == 8 ? 256 : 65536;
    Delivery delivery;
    delivery.imageMode = c.depth == 8 ? plugInModeRGBColor : plugInModeRGB48;
    delivery.depth = c.depth;
    delivery.planes = 5;
    delivery.filterRect = {-7, 300, static_cast<int16_t>(-7 + c.rows), static_cast<int16_t>(300 + c.columns)};
    auto put = [&](int value) {
        delivery.input.push_back(static_cast<uint8_t>(value & 0xFF));
        if (c.depth == 16) delivery.input.push_back(static_cast<uint8_t>(value >> 8));
    };
    for (int y = 0; y < c.rows; ++y) {
        for (int x = 0; x < c.columns; ++x) {
            // Blocks are 9 rows by 6 columns. The factor 17 keeps block numbers distinct as long
            // as an image has at most 17 blocks across, that is 102 columns; the block cases here
            // are narrower.
            const int block = (y / 9) * 17 + x / 6;
            for (int p = 0; p < 4; ++p) {
                switch (c.picture) {
                    case Picture::Noise: put(static_cast<int>(random.Next() % static_cast<uint32_t>(limit))); break;
                    case Picture::Flat: put(c.flatValue); break;
                    // Modulo 4 the test reduces to block + p, so exactly one of the four planes in
                    // each block has the top value. Block 1 gives 37, 38, 39 and then the top
                    // value in plane 3.
                    case Picture::Blocks: put((block * 73 + p * 29) % 4 == 0 ? limit - 1 : (block * 37 + p) % limit); break;
                }
            }
            switch (c.masks) {
                case MaskPattern::Special: put(SpecialMaskValue(c.depth, random.Next())); break;
                case MaskPattern::Zero: put(0); break;
                // Stepping by 7 makes neighbouring blocks land on distant table entries: at 8 bits
                // blocks 0, 1 and 2 get 0, 253 and 179.
                case MaskPattern::Blocks: put(SpecialMaskValue(c.depth, static_cast<uint32_t>(block) * 7u)); break;
                // The remainder never reaches full scale, so a ramp has no sharp pixel. The 30x33
                // case at 8 bits wraps after 254 and repeats; the 37x53 case at 16 bits only
                // climbs to 1960 and stays deep.
                case MaskPattern::Ramp: put((y * c.columns + x) % full); break;
            }
        }
    }
    const int32_t tight = c.columns * 5 * (c.depth / 8);
    auto stride = [&](int32_t padding) { return padding < 0 ? -(tight - padding) : tight + padding; };
    delivery.inRowBytes = stride(c.inPadding);
    delivery.outRowBytes = stride(c.outPadding);
    // The fill is set for each pass case, so a pixel or mask byte written without need shows up
    // against the reference.
    delivery.outputFill = 0x5C;
    return delivery;
}

TEST_F(DepthModuleTest, EveryPathTheModuleTakesWritesTheReferenceBytes) {
    const KeyScript none = {}, shift = {kHeld, 0, 0}, ctrl = {0, kHeld, 0}, space = {0, 0, kHeld};
    // Sizes begin at 4x4, the smallest rectangle the module processes, and grow to 130x120, which
    // leaves room for large blurs away from the borders. The noise cases use odd and uneven sizes,
    // while the flat and block cases aim at rounding.
    const PassCase kCases[] = {
        {"4x4", 8, 4, 4, none, Picture::Noise, 0, MaskPattern::Special, 0, 0},
        {"5x9", 16, 5, 9, shift, Picture::Noise, 0, MaskPattern::Special, 3, -1},
        {"17x6", 8, 17, 6, ctrl, Picture::Noise, 0, MaskPattern::Special, -2, 5},
        {"23x31", 16, 23, 31, space, Picture::Noise, 0, MaskPattern::Special, 0, 2},
        {"41x37", 8, 41, 37, shift, Picture::Noise, 0, MaskPattern::Special, 7, 0},
        {"37x53", 16, 37, 53, none, Picture::Noise, 0, MaskPattern::Ramp, -4, -3},
        {"flat 255", 8, 130, 120, shift, Picture::Flat, 255, MaskPattern::Zero, 0, 6},
        {"flat 100", 8, 70, 64, none, Picture::Flat, 100, MaskPattern::Zero, -1, 0},
        {"flat 32767", 16, 70, 64, shift, Picture::Flat, 32767, MaskPattern::Blocks, 0, 0},
        {"flat 65535", 16, 40, 43, none, Picture::Flat, 65535, MaskPattern::Ramp, 2, 2},
        {"blocks", 8, 61, 58, none, Picture::Blocks, 0, MaskPattern::Blocks, 0, -7},
        {"blocks", 16, 45, 47, ctrl, Picture::Blocks, 0, MaskPattern::Zero, 5, 0},
        {"blocks", 8, 30, 33, space, Picture::Blocks, 0, MaskPattern::Ramp, 0, 0},
    };
    uint32_t seed = 900;
    for (const PassCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.depth << "-bit " << c.rows << "x" << c.columns
                                        << ", row padding " << c.inPadding << " / " << c.outPadding);
        const Delivery delivery = PassDelivery(c, seed++);
        const StartOutcome outcome = Run(delivery, c.keys);
        EXPECT_EQ(outcome.result, 0);
        // A mismatch is reported without sample values; the trace above is what identifies the
        // case.
        EXPECT_TRUE(outcome.output == Expected(delivery, outcome, c.keys));
    }
}

// Mask 254, the edge neighbours' weights at each strength; and uniform areas
// whose truncated quotient shows the precision of the sums.
TEST_F(DepthModuleTest, HandWorkedPixels) {
    // Each case checks one pixel against a literal number, so these expectations do not depend on
    // the reference code.
    struct PixelCase {
        const char* name;
        KeyScript keys;
        int side;        // a square image; the pixel under test is its centre
        int centreMask;  // every other pixel is sharp
        int centreRed;
        int neighbourRed;  // the four edge neighbours'; every other pixel has the centre's red
        // The quotient is truncated, so a sum that rounds to slightly less than its exact value
        // loses a whole level. That is why uniform 100 with no key expects 99 and uniform 255 with
        // Shift expects 254: adding in another order or at another precision can move these
        // results.
        int expectedRed;
    };
    // With red 100 at the centre and 200 at the edge neighbours, the result is 100 plus 100 times
    // the neighbours' share of the total weight, truncated. So 114 means a share from 14% to under
    // 15%, 134 with Shift from 34%, 104 with Ctrl from 4%, and 100 with Space under 1%.
    const PixelCase kCases[] = {
        {"mask 254, no key", {}, 5, 254, 100, 200, 114},
        {"mask 254, Space", {0, 0, kHeld}, 5, 254, 100, 200, 100},
        {"mask 254, Ctrl", {0, kHeld, 0}, 5, 254, 100, 200, 104},
        {"mask 254, Shift", {kHeld, 0, 0}, 5, 254, 100, 200, 134},
        {"uniform 100, no key", {}, 55, 0, 100, 100, 99},
        {"uniform 255, no key", {}, 55, 0, 255, 255, 255},
        {"uniform 255, Shift", {kHeld, 0, 0}, 105, 0, 255, 255, 254},
        {"uniform 100, Shift", {kHeld, 0, 0}, 105, 0, 100, 100, 100},
        {"uniform 100, Ctrl", {0, kHeld, 0}, 29, 0, 100, 100, 100},
        {"uniform 255, Ctrl", {0, kHeld, 0}, 29, 0, 255, 255, 255},
        {"uniform 100, Space", {0, 0, kHeld}, 13, 0, 100, 100, 100},
        {"uniform 255, Space", {0, 0, kHeld}, 13, 0, 255, 255, 255},
    };
    for (const PixelCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The sides are odd, so integer division gives the true centre: 2 for side 5, and 52 for
        // side 105 with 52 pixels on each side of it.
        const int centre = c.side / 2;
        Delivery delivery;
        delivery.imageMode = plugInModeRGBColor;
        delivery.depth = 8;
        delivery.planes = 5;
        delivery.filterRect = {0, 0, static_cast<int16_t>(c.side), static_cast<int16_t>(c.side)};
        // Zeroing the buffer leaves plane 3 at 0 throughout, so a 255 found there later can only
        // have been written by the module.
        delivery.input.assign(static_cast<size_t>(c.side * c.side * 5), 0);
        for (int y = 0; y < c.side; ++y) {
            for (int x = 0; x < c.side; ++x) {
                uint8_t* pixel = &delivery.input[static_cast<size_t>((y * c.side + x) * 5)];
                // A distance of 1 in rows plus columns selects the four pixels that share an edge
                // with the centre; the diagonal ones have distance 2 and keep the centre's red.
                const bool edge = std::abs(y - centre) + std::abs(x - centre) == 1;
                pixel[0] = static_cast<uint8_t>(edge ? c.neighbourRed : c.centreRed);
                pixel[1] = pixel[2] = static_cast<uint8_t>(c.centreRed);
                pixel[4] = static_cast<uint8_t>(y == centre && x == centre ? c.centreMask : 255);
            }
        }
        delivery.outputFill = 0x33;
        const StartOutcome outcome = Run(delivery, c.keys);
        // No stride is set, so the output is indexed as packed rows: for side 5 the centre is
        // pixel 12, at byte 60.
        const uint8_t* out = &outcome.output[static_cast<size_t>((centre * c.side + centre) * 5)];
        EXPECT_EQ(out[0], c.expectedRed);
        EXPECT_EQ(out[3], 255) << "a written pixel becomes opaque";
        EXPECT_EQ(out[4], 0x33) << "the mask plane is never written";
        EXPECT_EQ(outcome.output[0], 0x33) << "a sharp pixel is left as delivered";
    }
}

TEST_F(DepthModuleTest, FourWorkersStartedWaitedForAndClosed) {
    const Delivery delivery = FivePlaneDelivery(16, 10, 6, 77u);
    const StartOutcome outcome = Run(delivery, {kHeld, 0, 0});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.output, Expected(delivery, outcome, {kHeld, 0, 0}));

    const std::vector<CallEvent> log = TakeCallLog();
    const std::vector<CallEvent> starts = Calls(log, PlatformCall::BeginThread);
    // Fatal, because the loop below and the later handle comparisons index four starts.
    ASSERT_EQ(starts.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "band " << i);
        EXPECT_EQ(starts[i].security, 0u);
        EXPECT_EQ(starts[i].stackSize, 0u);
        EXPECT_EQ(starts[i].initFlag, 0u);
        EXPECT_EQ(starts[i].threadIdOut, 0u);
        EXPECT_NE(starts[i].handle, 0u);
        EXPECT_NE(starts[i].startAddress, 0u);
        EXPECT_EQ(starts[i].startAddress, starts[0].startAddress);
        EXPECT_EQ(starts[i].argumentValue, static_cast<int64_t>(i)) << "argument points to the band index";
        // The index slots are 4 bytes apart, at offsets 0, 4, 8 and 12. Each worker has a slot of
        // its own, so no later start can change the index an earlier worker is about to read.
        EXPECT_EQ(starts[i].argument, starts[0].argument + 4 * i) << "an array of four 32-bit indices";
        EXPECT_EQ(starts[i].threadId, CurrentThreadId());
    }

    // Every start comes before the first wait, every wait before the first
    // close; the waits and the closes take the handles in band order.
    EXPECT_LT(Positions(log, PlatformCall::BeginThread).back(), Positions(log, PlatformCall::WaitForSingleObject).front());
    EXPECT_LT(Positions(log, PlatformCall::WaitForSingleObject).back(), Positions(log, PlatformCall::CloseHandle).front());
    const std::vector<CallEvent> waits = Calls(log, PlatformCall::WaitForSingleObject);
    const std::vector<CallEvent> closes = Calls(log, PlatformCall::CloseHandle);
    ASSERT_EQ(waits.size(), 4u);
    ASSERT_EQ(closes.size(), 4u);
    // The wait must be without a time limit: if the module returned while a worker was still
    // running, that worker would go on writing into buffers the host has taken back.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(waits[i].handle, starts[i].handle);
        EXPECT_EQ(waits[i].value, kInfinite);
        EXPECT_EQ(closes[i].handle, starts[i].handle);
    }

    // Each worker reads Shift, Ctrl, Space once, on its own thread, and ends
    // through _endthreadex(0).
    const std::vector<CallEvent> exits = Calls(log, PlatformCall::ThreadExit);
    ASSERT_EQ(exits.size(), 4u);
    // A worker that returned from its start function would be logged as ThreadReturned instead of
    // ThreadExit, so this list must stay empty.
    EXPECT_TRUE(Calls(log, PlatformCall::ThreadReturned).empty());
    std::set<uint64_t> workers;
    for (const CallEvent& exit : exits) {
        EXPECT_EQ(exit.value, 0u);
        EXPECT_NE(exit.threadId, CurrentThreadId());
        workers.insert(exit.threadId);
    }
    // Four exits with four distinct ids mean that no thread handled two bands.
    EXPECT_EQ(workers.size(), 4u);
    const auto keys = KeysReadByThread(log);
    // Together with the loop below, four entries also show that the host's own thread read no key.
    EXPECT_EQ(keys.size(), 4u);
    for (uint64_t worker : workers) EXPECT_EQ(keys.at(worker), kShiftCtrlSpace);
    EXPECT_TRUE(Calls(log, PlatformCall::MessageBox).empty());
}

TEST_F(DepthModuleTest, FreshWorkersOnEveryRun) {
    // One delivery serves all three runs, so any state the module carried over from an earlier run
    // would show as a wrong output or call count.
    const Delivery delivery = FivePlaneDelivery(8, 6, 6, 3u);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        const StartOutcome outcome = Run(delivery);
        EXPECT_EQ(outcome.output, Expected(delivery, outcome, {}));
        // The counts are read before the log is taken. They must be 4 after each run, not 4, 8 and
        // 12.
        const ThreadCounts counted = CountThreads();  // what a host's progress line shows
        EXPECT_EQ(counted.started, 4);
        EXPECT_EQ(counted.ended, 4);
        const std::vector<CallEvent> log = TakeCallLog();
        EXPECT_EQ(Calls(log, PlatformCall::BeginThread).size(), 4u);
        EXPECT_EQ(Calls(log, PlatformCall::ThreadExit).size(), 4u);
        EXPECT_EQ(Calls(log, PlatformCall::CloseHandle).size(), 4u);
    }
}

// A band whose thread cannot start is blurred on the host's thread, which
// must never reach _endthreadex; a zero handle is neither waited for nor
// closed.
TEST_F(DepthModuleTest, FailedThreadStartsStillWriteEveryBand) {
    // The numbers are ordinals of the start calls, counted from 1, so {2} fails band 1. The sets
    // cover a gap in the middle, both ends, and no worker at all.
    const std::vector<std::vector<int>> kFailing = {{2}, {1, 4}, {1, 2, 3, 4}};
    for (const std::vector<int>& failing : kFailing) {
        for (int depth : {8, 16}) {
            SCOPED_TRACE(testing::Message() << depth << "-bit, " << failing.size() << " failed starts, first "
                                            << failing[0]);
            // The reset comes before the failures are scripted, so each pass starts from a fresh
            // state and its ordinals count from 1 again.
            ResetPlatformCalls();
            FailThreadStarts(failing);
            const KeyScript keys = {0, kHeld, 0};
            const Delivery delivery = FivePlaneDelivery(depth, 11, 7, 500u + static_cast<uint32_t>(failing.size()));
            const StartOutcome outcome = Run(delivery, keys);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.output, Expected(delivery, outcome, keys));
            // Only threads that started count; the host's own thread ends no thread.
            const ThreadCounts counted = CountThreads();
            // With starts 1 and 4 failing, two threads start and two end; the bands run on the
            // host's thread add to neither count.
            EXPECT_EQ(counted.started, 4 - static_cast<int>(failing.size()));
            EXPECT_EQ(counted.ended, counted.started);

            const std::vector<CallEvent> log = TakeCallLog();
            const std::vector<CallEvent> starts = Calls(log, PlatformCall::BeginThread);
            ASSERT_EQ(starts.size(), 4u);
            std::vector<uint64_t> started;
            for (size_t i = 0; i < 4; ++i) {
                const bool fails = std::count(failing.begin(), failing.end(), static_cast<int>(i + 1)) > 0;
                EXPECT_EQ(starts[i].handle == 0, fails) << "start " << i + 1;
                // Only successful handles are collected, in band order. Comparing the waited and
                // closed lists with this one checks the order and shows that no zero handle was
                // passed on.
                if (!fails) started.push_back(starts[i].handle);
            }
            std::vector<uint64_t> waited, closed;
            for (const CallEvent& wait : Calls(log, PlatformCall::WaitForSingleObject)) waited.push_back(wait.handle);
            for (const CallEvent& close : Calls(log, PlatformCall::CloseHandle)) closed.push_back(close.handle);
            EXPECT_EQ(waited, started);
            EXPECT_EQ(closed, started);

            const std::vector<CallEvent> exits = Calls(log, PlatformCall::ThreadExit);
            EXPECT_EQ(exits.size(), started.size());
            for (const CallEvent& exit : exits) EXPECT_NE(exit.threadId, CurrentThreadId());
            EXPECT_TRUE(Calls(log, PlatformCall::ThreadReturned).empty());
            const auto keysRead = KeysReadByThread(log);
            // The host's thread adds one reader however many bands it runs: 3 + 1 for {2}, 2 + 1
            // for {1, 4}, 0 + 1 when all four starts fail.
            EXPECT_EQ(keysRead.size(), started.size() + (failing.empty() ? 0 : 1));
            // Bands on the host's thread run one after another, so their reads do not interleave:
            // two failed starts give Shift, Ctrl, Space, Shift, Ctrl, Space.
            std::vector<uint32_t> expectedOnHost;
            for (size_t i = 0; i < failing.size(); ++i) {
                expectedOnHost.insert(expectedOnHost.end(), kShiftCtrlSpace.begin(), kShiftCtrlSpace.end());
            }
            EXPECT_EQ(keysRead.at(CurrentThreadId()), expectedOnHost) << "one snapshot per band run here";
        }
    }
}

TEST_F(DepthModuleTest, FormatsItLeavesAloneStillReadTheKeys) {
    for (const test::Format& format : test::FormatsDepthLeavesAlone()) {
        SCOPED_TRACE(testing::Message() << "mode " << format.imageMode << ", depth " << format.depth << ", "
                                        << format.planes << " planes");
        // No input or fill is set here, so the comparison below uses the input reported in the
        // outcome, and an untouched output must equal it.
        Delivery delivery;
        delivery.imageMode = format.imageMode;
        delivery.depth = format.depth;
        delivery.planes = format.planes;
        delivery.filterRect = {0, 0, 6, 5};
        const StartOutcome outcome = Run(delivery, {kHeld, 0, 0});
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.output, outcome.input);
        const std::vector<CallEvent> log = TakeCallLog();
        // The thread and key calls are the same as for a processed format: leaving the pixels
        // alone must not shorten the sequence of calls the host sees.
        EXPECT_EQ(Calls(log, PlatformCall::BeginThread).size(), 4u);
        EXPECT_EQ(Calls(log, PlatformCall::ThreadExit).size(), 4u);
        const auto keys = KeysReadByThread(log);
        EXPECT_EQ(keys.size(), 4u);
        for (const auto& [thread, read] : keys) EXPECT_EQ(read, kShiftCtrlSpace);
    }
}

TEST_F(DepthModuleTest, SmallRectanglesStartNoThreadAndReadNoKey) {
    // Both sides must be at least 4. The 3x8 and 8x3 cases test each side on its own, so a check
    // of the area or of one side only would fail.
    const struct {
        int rows, columns;
        bool processed;
    } kSizes[] = {{3, 3, false}, {3, 8, false}, {8, 3, false}, {1, 9, false}, {4, 4, true}, {4, 9, true}, {9, 4, true}};
    for (const auto& size : kSizes) {
        SCOPED_TRACE(testing::Message() << size.rows << " rows x " << size.columns << " columns");
        const Delivery delivery = FivePlaneDelivery(8, size.rows, size.columns, 9u);
        const StartOutcome outcome = Run(delivery);
        EXPECT_EQ(outcome.result, 0);
        const std::vector<CallEvent> log = TakeCallLog();
        if (size.processed) {
            EXPECT_EQ(outcome.output, Expected(delivery, outcome, {}));
            EXPECT_EQ(Calls(log, PlatformCall::BeginThread).size(), 4u);
        } else {
            EXPECT_EQ(outcome.output, outcome.input);
            // The whole log must be empty, not only the thread and key calls, so the module has to
            // turn back before any of its logged imports is used.
            EXPECT_TRUE(log.empty()) << "no thread, no key, no message";
        }
    }
}

TEST_F(DepthModuleTest, HostErrorShowsTheNoticeOnceAndReturnsTheCode) {
    // The codes cover a negative result, a small positive one, and one with bits set above the low
    // 16.
    for (uint32_t code : {0xFF94u /* -108 */, 0x0001u, 0x12340007u}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        Delivery delivery = FivePlaneDelivery(8, 8, 8, 1u);
        delivery.advanceResult = code;
        const StartOutcome outcome = Run(delivery);
        // Only the low 16 bits survive, read as signed: 0xFF94 is 65428 - 65536 = -108, and
        // 0x12340007 becomes 7. Run also checks that the failing advance call is made once and not
        // repeated.
        EXPECT_EQ(outcome.result, static_cast<int16_t>(code & 0xFFFF));
        const std::vector<CallEvent> log = TakeCallLog();
        // Fatal, because log[0] is read next. A single entry also shows that the failure ends the
        // run before any worker starts.
        ASSERT_EQ(log.size(), 1u) << "the notice, and no thread or key";
        EXPECT_EQ(log[0].call, PlatformCall::MessageBox);
        EXPECT_EQ(log[0].text, "   De");
        EXPECT_EQ(log[0].caption, "Zevra Filter");
        EXPECT_EQ(log[0].value, 0u);
        EXPECT_EQ(log[0].owner, 0u);
    }
}

}  // namespace
}  // namespace zevra::host
