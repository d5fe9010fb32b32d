// The record's layout as a host lays it out, checked through the real modules
// of this build: the test builds the record as raw bytes from the host's table
// of offsets (written out here, apart from the shell's record header), so a
// module that reads or writes any field at another offset fails here even when
// the shell's header and the project's host agree with each other.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_platform.h"
#include "host/module_host.h"
#include "host/platform_calls.h"

namespace zevra::host {
namespace {

constexpr bool kIs64 = sizeof(void*) == 8;

// The host's offsets, in bytes from the start of the record.
struct FieldOffset {
    const char* field;
    size_t bits32;
    size_t bits64;
};

const FieldOffset kFieldOffsets[] = {
    {"planes", 20, 32},     {"filterRect", 22, 34}, {"inRect", 52, 64},       {"inLoPlane", 60, 72},
    {"inHiPlane", 62, 74},  {"outRect", 64, 76},    {"outLoPlane", 72, 84},   {"outHiPlane", 74, 86},
    {"inData", 76, 88},     {"inRowBytes", 80, 96}, {"outData", 84, 100},     {"outRowBytes", 88, 108},
    {"imageMode", 128, 156}, {"advanceState", 224, 280}, {"depth", 380, 480},
};

size_t OffsetOf(const std::string& field) {
    for (const FieldOffset& entry : kFieldOffsets) {
        if (field == entry.field) return kIs64 ? entry.bits64 : entry.bits32;
    }
    ADD_FAILURE() << "no field " << field;
    return 0;
}

// The six fields a Start call requests with, and their sizes.
const std::pair<const char*, size_t> kRequestFields[] = {
    {"inRect", 8}, {"inLoPlane", 2}, {"inHiPlane", 2}, {"outRect", 8}, {"outLoPlane", 2}, {"outHiPlane", 2},
};

// A record far larger than the fields, every other byte a fill that reads as
// no image mode or depth a filter handles.
constexpr size_t kRecordBytes = 1024;
constexpr uint8_t kRecordFill = 0xA5;
constexpr uint8_t kOutputFill = 0xEE;

using Bytes = std::vector<uint8_t>;

struct Rect {
    int16_t top, left, bottom, right;
    bool operator==(const Rect&) const = default;
};

template <typename T>
void Put(Bytes& record, const char* field, T value) {
    std::memcpy(record.data() + OffsetOf(field), &value, sizeof value);
}

template <typename T>
T Get(const Bytes& record, const char* field) {
    T value{};
    std::memcpy(&value, record.data() + OffsetOf(field), sizeof value);
    return value;
}

bool IsRequestByte(size_t offset) {
    for (const auto& [field, size] : kRequestFields) {
        const size_t start = OffsetOf(field);
        if (offset >= start && offset < start + size) return true;
    }
    return false;
}

// The bytes at which two records differ outside the request fields.
std::vector<size_t> BytesChangedOutsideRequests(const Bytes& before, const Bytes& after) {
    std::vector<size_t> changed;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i] && !IsRequestByte(i)) changed.push_back(i);
    }
    return changed;
}

struct Request {
    Rect inRect, outRect;
    int16_t inLoPlane, inHiPlane, outLoPlane, outHiPlane;
};

Request RequestIn(const Bytes& record) {
    return {Get<Rect>(record, "inRect"),        Get<Rect>(record, "outRect"),
            Get<int16_t>(record, "inLoPlane"),  Get<int16_t>(record, "inHiPlane"),
            Get<int16_t>(record, "outLoPlane"), Get<int16_t>(record, "outHiPlane")};
}

// The Start call in progress, for the host's advanceState, which takes no
// argument. It lends the two buffers by writing their fields at the table's
// offsets.
struct RawCall {
    Bytes* record = nullptr;
    const uint8_t* input = nullptr;
    int32_t inRowBytes = 0;
    uint8_t* output = nullptr;
    int32_t outRowBytes = 0;
    int advanceCalls = 0;
    Bytes recordAtAdvance;
    Bytes recordAfterDelivery;
};

RawCall* gCall = nullptr;

int16_t RawAdvanceState() {
    RawCall& call = *gCall;
    ++call.advanceCalls;
    call.recordAtAdvance = *call.record;
    Put(*call.record, "inData", call.input);
    Put(*call.record, "inRowBytes", call.inRowBytes);
    Put(*call.record, "outData", call.output);
    Put(*call.record, "outRowBytes", call.outRowBytes);
    call.recordAfterDelivery = *call.record;
    return 0;
}

// One format a filter handles, on pixels that are all alike but for the one
// at row 1, column 1. Expected samples of -1 are not written by the module.
struct LayoutCase {
    const char* name;
    const char* filter;
    int16_t imageMode;
    int32_t depth;
    int16_t planes;
    Rect filterRect;
    std::vector<int> pixel, written;
    std::vector<int> centre, centreWritten;  // empty: as every other pixel
};

const LayoutCase kCases[] = {
    // Red copied into green and blue.
    {"White8Rgb", "White", 3, 8, 3, {-4, 7, -1, 12}, {90, 20, 30}, {90, 90, 90}, {}, {}},
    // White, with the transparency following red.
    {"White16RgbTransparent", "White", 11, 16, 4, {100, 200, 104, 203}, {16384, 5, 6, 32767},
     {32767, 32767, 32767, 16384}, {}, {}},
    // Black, with the transparency scaled down by the gray.
    {"Black8GrayTransparent", "Black", 1, 8, 2, {0, 0, 2, 5}, {128, 255}, {0, 127}, {}, {}},
    {"Black16Rgb", "Black", 11, 16, 3, {30, 31, 33, 35}, {32768, 1, 2}, {32768, 32768, 32768}, {}, {}},
    // Partly transparent pixels made opaque; colours not written.
    {"Alpha8RgbTransparent", "Alpha", 3, 8, 4, {5, 5, 9, 8}, {200, 100, 50, 1}, {-1, -1, -1, 255}, {}, {}},
    {"Alpha16GrayTransparent", "Alpha", 10, 16, 2, {-300, -200, -297, -196}, {900, 7}, {-1, 32767}, {}, {}},
    // Only the pixel whose mask is below full scale is blurred: a red of 100
    // among four edge neighbours of 200 gives 114 at 8 bits; at 16 bits their
    // weight is too small to move it. Its transparency becomes opaque.
    {"Depth8Masked", "Depth", 3, 8, 5, {40, 50, 44, 55}, {200, 200, 200, 9, 255}, {-1, -1, -1, -1, -1},
     {100, 100, 100, 9, 254}, {114, 114, 114, 255, -1}},
    {"Depth16Masked", "Depth", 11, 16, 5, {-2, -2, 3, 2}, {200, 200, 200, 9, 32767}, {-1, -1, -1, -1, -1},
     {100, 100, 100, 9, 32766}, {100, 100, 100, 32767, -1}},
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

int Rows(const LayoutCase& c) { return c.filterRect.bottom - c.filterRect.top; }
int Columns(const LayoutCase& c) { return c.filterRect.right - c.filterRect.left; }
size_t SampleBytes(const LayoutCase& c) { return c.depth == 16 ? 2 : 1; }

bool IsCentre(int row, int column) { return row == 1 && column == 1; }

// A buffer of the case's rows at a stride wider than the row, so that the
// module has to use the stride the record gives.
struct Buffer {
    Bytes storage;
    int32_t rowBytes = 0;
    uint8_t* Sample(int row, int column, int plane, const LayoutCase& c) {
        return storage.data() + static_cast<ptrdiff_t>(row) * rowBytes +
               static_cast<ptrdiff_t>((column * c.planes + plane) * static_cast<int>(SampleBytes(c)));
    }
};

Buffer MakeBuffer(const LayoutCase& c, int32_t padding, uint8_t fill) {
    Buffer buffer;
    buffer.rowBytes = static_cast<int32_t>(static_cast<size_t>(Columns(c) * c.planes) * SampleBytes(c)) + padding;
    buffer.storage.assign(static_cast<size_t>(buffer.rowBytes) * static_cast<size_t>(Rows(c)), fill);
    return buffer;
}

void PutSample(uint8_t* at, int value, const LayoutCase& c) {
    at[0] = static_cast<uint8_t>(value);
    if (SampleBytes(c) == 2) at[1] = static_cast<uint8_t>(value >> 8);
}

int SampleAt(const uint8_t* at, const LayoutCase& c) { return SampleBytes(c) == 2 ? at[0] | at[1] << 8 : at[0]; }

Buffer InputOf(const LayoutCase& c) {
    Buffer input = MakeBuffer(c, 6, 0x3C);
    for (int r = 0; r < Rows(c); ++r) {
        for (int x = 0; x < Columns(c); ++x) {
            const std::vector<int>& pixel = IsCentre(r, x) && !c.centre.empty() ? c.centre : c.pixel;
            for (int p = 0; p < c.planes; ++p) PutSample(input.Sample(r, x, p, c), pixel[static_cast<size_t>(p)], c);
        }
    }
    return input;
}

Bytes RecordFor(const LayoutCase& c) {
    Bytes record(kRecordBytes, kRecordFill);
    Put(record, "planes", c.planes);
    Put(record, "filterRect", c.filterRect);
    Put(record, "imageMode", c.imageMode);
    Put(record, "depth", c.depth);
    Put(record, "advanceState", &RawAdvanceState);
    return record;
}

class RecordLayoutTest : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override { ResetPlatformCalls(); }
    void TearDown() override { ResetPlatformCalls(); }
};

TEST_P(RecordLayoutTest, ModuleReadsAndWritesTheHostsOffsets) {
    const LayoutCase& c = GetParam();
    std::string error;
    const auto module = LoadModule(ModulePath(c.filter), error);
    ASSERT_TRUE(module) << error;

    const Buffer input = InputOf(c);
    Buffer output = MakeBuffer(c, 10, kOutputFill);
    Bytes record = RecordFor(c);
    const Bytes recordBefore = record;
    RawCall call;
    call.record = &record;
    call.input = input.storage.data();
    call.inRowBytes = input.rowBytes;
    call.output = output.storage.data();
    call.outRowBytes = output.rowBytes;
    gCall = &call;
    intptr_t data = 0;
    int16_t result = 0x2222;
    CallPluginMain(module->pluginMain, 3, record.data(), &data, &result);
    gCall = nullptr;

    EXPECT_EQ(result, 0);
    ASSERT_EQ(call.advanceCalls, 1) << "the module found no advanceState at offset " << OffsetOf("advanceState");
    const int16_t lastPlane = static_cast<int16_t>(c.planes - 1);
    const Request asked = RequestIn(call.recordAtAdvance);
    EXPECT_EQ(asked.inRect, c.filterRect) << "filterRect read at, inRect written at their offsets";
    EXPECT_EQ(asked.outRect, c.filterRect);
    EXPECT_EQ(asked.inLoPlane, 0);
    EXPECT_EQ(asked.outLoPlane, 0);
    EXPECT_EQ(asked.inHiPlane, lastPlane) << "planes read at its offset";
    EXPECT_EQ(asked.outHiPlane, lastPlane);
    EXPECT_EQ(BytesChangedOutsideRequests(recordBefore, call.recordAtAdvance), std::vector<size_t>{})
        << "the request written elsewhere";

    const Request after = RequestIn(record);
    EXPECT_EQ(after.inRect, (Rect{0, 0, 0, 0})) << "the request withdrawn at its offsets";
    EXPECT_EQ(after.outRect, (Rect{0, 0, 0, 0}));
    EXPECT_EQ(after.inHiPlane, lastPlane);
    EXPECT_EQ(after.outHiPlane, lastPlane);
    EXPECT_EQ(BytesChangedOutsideRequests(call.recordAfterDelivery, record), std::vector<size_t>{})
        << "the withdrawal written elsewhere";

    // The output shows that imageMode, depth, planes and both buffers with
    // their strides were read where the host put them.
    for (int r = 0; r < Rows(c); ++r) {
        for (int x = 0; x < Columns(c); ++x) {
            const std::vector<int>& written = IsCentre(r, x) && !c.centreWritten.empty() ? c.centreWritten : c.written;
            for (int p = 0; p < c.planes; ++p) {
                const int expected = written[static_cast<size_t>(p)];
                const int unwritten = SampleBytes(c) == 2 ? kOutputFill * 0x101 : kOutputFill;
                EXPECT_EQ(SampleAt(output.Sample(r, x, p, c), c), expected < 0 ? unwritten : expected)
                    << "row " << r << ", column " << x << ", plane " << p;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordLayoutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zevra::host
