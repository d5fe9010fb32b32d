// The band split and one band's steps on this thread, and the workers that
// read a host record of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/unit/depth_test_image.h"
#include "tests/unit/depth_test_keys.h"
#include "filters/depth/depth_band.h"
#include "filters/depth/depth_pixel_pass.h"
#include "host/platform_calls.h"
#include "shell/filter_pass.h"
#include "tests/reference/depth_reference.h"
#include "tests/support/depth_formats.h"

namespace zevra {
namespace {

using test::DeliveredImage;
using test::DepthImage;
using test::kMask;
using test::kTransparency;
using test::Key;
using test::Lcg;
using test::ReferenceKeysOf;

// A band has a quarter of the rows, rounded down, and the last one also takes the remainder: 7
// rows give 1, 1, 1 and 4, and 32767 rows give three bands of 8191 and one of 8194. Each band
// starts where the one before it ends, so no row is missed or done twice.
TEST(BandRows, FourBandsTheLastTakingTheRest) {
    const struct {
        int16_t rows;
        BandRows bands[4];
    } kCases[] = {
        {4, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {7, {{0, 1}, {1, 2}, {2, 3}, {3, 7}}},
        {10, {{0, 2}, {2, 4}, {4, 6}, {6, 10}}},
        {16, {{0, 4}, {4, 8}, {8, 12}, {12, 16}}},
        {32767, {{0, 8191}, {8191, 16382}, {16382, 24573}, {24573, 32767}}},
    };
    for (const auto& c : kCases) {
        for (int32_t i = 0; i < kBandCount; ++i) {
            const BandRows band = BandRowsOf(c.rows, i);
            EXPECT_EQ(band.firstRow, c.bands[i].firstRow) << c.rows << " rows, band " << i;
            EXPECT_EQ(band.endRow, c.bands[i].endRow) << c.rows << " rows, band " << i;
        }
    }
}

// A host record for a delivered image; gFilterRecord points at it while the
// worker steps run, as it does during a Start call.
struct RecordedDelivery {
    // The record below points into these buffers, so both live and go together.
    DeliveredImage delivered;
    FilterRecord record{};

    RecordedDelivery(const DepthImage& input, const DepthImage& output, int16_t imageMode, int16_t planes)
        : delivered(input, output, {5, true}, {2, false}) {
        const ImageBuffers buffers = delivered.Buffers(input, imageMode, planes);
        record.planes = planes;
        // The rectangle starts away from the origin, with a negative top, so only the differences
        // of its edges give the size: 8 rows and 6 columns become -3 to 5 and 40 to 46.
        record.filterRect = {-3, 40, static_cast<int16_t>(-3 + input.rows), static_cast<int16_t>(40 + input.columns)};
        record.inData = buffers.inData;
        record.inRowBytes = buffers.inRowBytes;
        record.outData = buffers.outData;
        record.outRowBytes = buffers.outRowBytes;
        record.imageMode = imageMode;
        record.depth = input.depth;
        // The global holds this object's own address, so the object has to stay in place until the
        // pass is done, and only one may be alive at a time: the destructor clears the pointer
        // whoever set it.
        gFilterRecord = &record;
    }
    ~RecordedDelivery() { gFilterRecord = nullptr; }
};

// The seed alone decides the samples, so a failing case comes back the same on the next run. At 16
// bits the bound of 40000 lies beyond the host's full scale of 32768, which lets samples above it
// into the blur.
DepthImage RandomImage(int rows, int columns, int depth, uint32_t seed) {
    DepthImage image(rows, columns, depth);
    Lcg random{seed};
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int p = 0; p < 5; ++p) image.Set(y, x, p, random.Below(depth == 8 ? 256 : 40000));
    return image;
}

class BandWorkerTest : public testing::Test {
protected:
    // The platform calls are process-wide, so they are reset on both sides of a test: scripted
    // keys or a small thread stack must not reach the next one.
    void SetUp() override { host::ResetPlatformCalls(); }
    void TearDown() override { host::ResetPlatformCalls(); }
};

// The bands run one after another on this thread, with no key held, and are compared with a
// reference that takes all rows in one go. A blur that treated a band's edge as the image's edge
// would differ there. Of 13 rows the bands get 3, 3, 3 and 4.
TEST_F(BandWorkerTest, FourBandsWriteWhatOneWholeBandWrites) {
    for (int depth : {8, 16}) {
        for (int rows : {4, 7, 10, 13}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << rows << " rows");
            const DepthImage input = RandomImage(rows, 9, depth, static_cast<uint32_t>(rows * depth));
            const DepthImage delivered(rows, 9, depth, 0x5A);
            DeliveredImage run(input, delivered, {5, true}, {2, false});
            const ImageBuffers view = run.Buffers(input, depth == 8 ? plugInModeRGBColor : plugInModeRGB48, 5);
            for (int32_t band = 0; band < kBandCount; ++band)
                RunBand(view, BandRowsOf(view.rows, band), BlurPath::Plain, {});
            // The reference starts from the delivered output, so a sample it does not write must
            // be left alone by the bands too.
            std::vector<uint8_t> expected = delivered.samples;
            reference::ReferenceBlurRows(input.samples, expected, rows, 9, depth, 0, rows, {});
            EXPECT_EQ(run.output.Tight(), expected);
        }
    }
}

// With mask 0 everywhere each pixel of a band gets transparency 255, which cannot be mistaken for
// the delivered 0x5A. Band 1 of 10 rows must thus show 255 in rows 2 and 3 and 0x5A in the other
// eight.
TEST_F(BandWorkerTest, EachBandWritesOnlyItsRows) {
    const DepthImage input = RandomImage(10, 5, 8, 5u);
    for (int32_t band = 0; band < kBandCount; ++band) {
        SCOPED_TRACE(testing::Message() << "band " << band);
        DepthImage zeroMask = input;
        zeroMask.FillPlane(kMask, 0);
        // A fresh output for each band, or the rows of the bands before it would show as written.
        DeliveredImage run(zeroMask, DepthImage(10, 5, 8, 0x5A), {5, true}, {2, false});
        const ImageBuffers view = run.Buffers(zeroMask, plugInModeRGBColor, 5);
        RunBand(view, BandRowsOf(view.rows, band), BlurPath::Plain, {});
        // The copy only lends its shape, so that Get can find a sample by row and column; its
        // samples are replaced by the written output.
        DepthImage out = zeroMask;
        out.samples = run.output.Tight();
        const BandRows rows = BandRowsOf(10, band);
        for (int y = 0; y < 10; ++y) {
            const bool inBand = y >= rows.firstRow && y < rows.endRow;
            EXPECT_EQ(out.Get(y, 0, kTransparency), inBand ? 255 : 0x5A) << "row " << y;
        }
    }
}

// Each worker's key reads, in the order it made them: Shift, Ctrl, Space.
std::map<uint64_t, std::vector<uint32_t>> KeyReadsByThread(const std::vector<host::CallEvent>& log) {
    // The workers' reads may interleave in the log, but those of one thread keep their order when
    // sorted out by thread.
    std::map<uint64_t, std::vector<uint32_t>> reads;
    for (const host::CallEvent& event : log) {
        if (event.call == host::PlatformCall::GetAsyncKeyState) reads[event.threadId].push_back(event.value);
    }
    return reads;
}

// Comparing whole lists checks number and order together: a worker that read the keys twice would
// have six entries, and one that read none would be missing from the map.
void ExpectEachWorkerReadTheKeysOnce(const std::vector<host::CallEvent>& log) {
    const std::map<uint64_t, std::vector<uint32_t>> reads = KeyReadsByThread(log);
    EXPECT_EQ(reads.size(), static_cast<size_t>(kBandCount));
    EXPECT_EQ(reads.count(host::CurrentThreadId()), 0u) << "the host's thread reads no keys";
    for (const auto& [thread, keys] : reads) EXPECT_EQ(keys, (std::vector<uint32_t>{0x10, 0x11, 0x20}));
}

TEST_F(BandWorkerTest, EachWorkerReadsTheKeysOnceShiftCtrlSpace) {
    // Only bit 15 means held, so the 0x0001 for Ctrl does not count, while 0x8001 for Space does.
    host::ScriptKeys({0x8000, 0x0001, 0x8001});  // Shift and Space held: Space wins
    const DepthImage input = RandomImage(8, 6, 16, 8u);
    const DepthImage delivered(8, 6, 16, 0x11);
    RecordedDelivery run(input, delivered, plugInModeRGB48, 5);
    DepthPixelPass(run.delivered.Buffers(input, plugInModeRGB48, 5));
    std::vector<uint8_t> expected = delivered.samples;
    reference::DepthKeys space;
    // Shift is left out here although it is held, which is how the test shows that Space takes
    // precedence.
    space.space = true;
    reference::ReferenceBlurRows(input.samples, expected, 8, 6, 16, 0, 8, space);
    EXPECT_EQ(run.delivered.output.Tight(), expected);
    ExpectEachWorkerReadTheKeysOnce(host::TakeCallLog());
}

// The expected output is simply the delivered one. The key reads are still checked, since a worker
// reads its keys even when the format gives it nothing to write.
TEST_F(BandWorkerTest, FormatsOtherThanRgbWithMaskAreLeftAlone) {
    for (const test::Format& format : test::FormatsDepthLeavesAlone()) {
        SCOPED_TRACE(testing::Message() << "mode " << format.imageMode << ", depth " << format.depth << ", "
                                        << format.planes << " planes");
        // A five-plane image with mask 0 everywhere, so any write would show.
        DepthImage input(6, 6, format.depth);
        input.FillPlane(kMask, 0);
        const DepthImage delivered(6, 6, format.depth, 0x3C);
        RecordedDelivery run(input, delivered, format.imageMode, format.planes);
        DepthPixelPass(run.delivered.Buffers(input, format.imageMode, format.planes));
        EXPECT_EQ(run.delivered.output.Tight(), delivered.samples);
        // Taking the log has to empty it in each round, or the threads of the format before would
        // be counted again.
        ExpectEachWorkerReadTheKeysOnce(host::TakeCallLog());  // whatever the format
    }
}

// A host whose default thread stack is too small for the vector scratch: the
// workers see it and take the plain path, and every strength writes the
// reference bytes without a fault.
TEST_F(BandWorkerTest, WorkersOnSmallStacksTakeThePlainPath) {
    constexpr size_t kSmallStack = 128 * 1024;
    host::SetDefaultThreadStackBytes(kSmallStack);
    for (int depth : {8, 16}) {
        for (Key key : {Key::None, Key::Shift, Key::Control, Key::Space}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, " << test::KeyName(key));
            // At most one key has bit 15 set, and for no key all three states are 0, which matches
            // the keys the reference is given below.
            host::ScriptKeys({static_cast<uint16_t>(key == Key::Shift ? 0x8000 : 0),
                              static_cast<uint16_t>(key == Key::Control ? 0x8000 : 0),
                              static_cast<uint16_t>(key == Key::Space ? 0x8000 : 0)});
            // The seed depends on the depth only, 11 or 19, so the four keys blur the same picture
            // and differ by strength alone.
            DepthImage input = RandomImage(24, 30, depth, static_cast<uint32_t>(depth) + 3u);
            input.FillPlane(kMask, 0);  // the widest windows
            const DepthImage delivered(24, 30, depth, 0x5A);
            // The record must be in place before the pass starts, as the workers read it through
            // gFilterRecord. The 24 rows give each of them 6.
            RecordedDelivery run(input, delivered, depth == 8 ? plugInModeRGBColor : plugInModeRGB48, 5);
            DepthPixelPass(run.delivered.Buffers(input, depth == 8 ? plugInModeRGBColor : plugInModeRGB48, 5));
            std::vector<uint8_t> expected = delivered.samples;
            reference::ReferenceBlurRows(input.samples, expected, 24, 30, depth, 0, 24, ReferenceKeysOf(key));
            EXPECT_EQ(run.delivered.output.Tight(), expected);
        }
    }
    host::SetDefaultThreadStackBytes(0);
}

}  // namespace
}  // namespace zevra
