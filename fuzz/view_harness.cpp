/*
 * Turns fuzzer bytes into a view, lays that view out in memory as a host could, and checks what a
 * pass did to it. ChooseView fixes planes, mode, depth, size and strides; a Delivery then
 * allocates an input and an output buffer from them, fills both with the same samples and keeps
 * snapshots. Slack between rows is poisoned for AddressSanitizer and also holds a canary, so the
 * harness must lift the poison whenever it reads a whole block. HostRecord carries the same view
 * for code that reads the record, once DescribeView and DeliverInto have filled it in. A broken
 * promise aborts the process.
 */
#include "fuzz/view_harness.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zevra::fuzz {

namespace {

constexpr uint8_t kPaddingCanary = 0xC3;
// Fields the harness does not set keep this fill instead of zero, so using one does not pass for
// an empty value.
constexpr uint8_t kRecordFill = 0x5A;
// Strides whose padding would make one delivery larger than this keep a small
// padding instead: the fuzzer's runs must stay short.
constexpr int64_t kMaxBufferBytes = int64_t{1} << 20;

// Sixteen entries, so a byte picks each slot equally often; 2, 3, 4 and 5 are listed twice and
// come up twice as often.
const int16_t kPlanes[] = {1, 2, 3, 4, 5, 0, -1, 6, 7, 8, 3, 4, 5, 2, -3, -32768};
const int16_t kHandledModes[] = {plugInModeGrayScale, plugInModeRGBColor, plugInModeGray16, plugInModeRGB48};
// Other modes (bitmap, indexed, CMYK, Lab, multichannel, duotone and more),
// and values no host uses.
const int16_t kOtherModes[] = {0, 2, 4, 7, 8, 9, 12, 13, -1, 32767, -32768, 258, 267};
// 264 and 65552 have 8 and 16 in their low bits: a depth is a 32-bit value.
const int32_t kDepths[] = {8, 16, 8, 16, 8, 16, 0, 1, 7, 9, 15, 17, 32, -8, -16, 264, 65552, 24};

// Works in 64 bits because a single row's stride may be any 32-bit value, and -2147483648 has no
// positive 32-bit counterpart.
int64_t Magnitude(int64_t value) { return value < 0 ? -value : value; }

struct Shape {
    int16_t rows;
    int16_t columns;
};

// A rectangle whose rows and columns have no samples: empty, inverted, or
// wrapped past 32767 into a negative 16-bit size.
Shape EmptyShape(FuzzInput& input) {
    // The remainder runs from 0 to 32768, so the negated value covers 0 down to -32768 and still
    // fits 16 bits.
    const int16_t nonPositive = static_cast<int16_t>(-static_cast<int32_t>(input.Unsigned16() % 32769u));
    const int16_t any = input.Signed16();
    return input.Byte() % 2 == 0 ? Shape{nonPositive, any} : Shape{any, nonPositive};
}

// The limit counts samples, so it is divided by the planes first: 8192 samples at 5 planes allow
// 1638 pixels. Plane counts below 1 are treated as 1 to keep the division valid.
Shape ChooseShape(FuzzInput& input, size_t maxSamples, int16_t planes) {
    const size_t pixelSamples = static_cast<size_t>(std::max<int>(planes, 1));
    const size_t maxPixels = std::max<size_t>(maxSamples / pixelSamples, 1);
    // Gives 1 to the limit, never 0 and never above 32767, so the narrowing keeps the value
    // positive.
    const auto upTo = [&input](size_t limit) {
        const size_t capped = std::min<size_t>(limit, 32767);
        return static_cast<int16_t>(1 + input.Unsigned16() % std::max<size_t>(capped, 1));
    };
    switch (input.Byte() % 8) {
        case 0:
        case 1: {
            const int16_t rows = static_cast<int16_t>(1 + input.Byte() % 8);
            return {rows, static_cast<int16_t>(1 + input.Byte() % 8)};
        }
        case 2:
        case 3: {
            const int16_t rows = upTo(maxPixels);
            // The columns share what the rows left: with 1638 pixels and 100 rows, at most 16
            // columns.
            return {rows, upTo(maxPixels / static_cast<size_t>(rows))};
        }
        // This shape and the next ignore maxSamples, so that the longest possible row and column
        // are reached whatever the limit.
        case 4: return {1, 32767};
        case 5: return {32767, 1};
        case 6: {
            // A few rows, as wide as the limit allows, or the other way round.
            const int16_t few = static_cast<int16_t>(1 + input.Byte() % 8);
            const int16_t many = upTo(maxPixels / static_cast<size_t>(few));
            return input.Byte() % 2 == 0 ? Shape{few, many} : Shape{many, few};
        }
        default: return EmptyShape(input);
    }
}

// The low two bits of kind choose the padding and the next bit the sign. With 15-byte rows, kind 5
// and a next byte of 9, the padding is 1 + 9 = 10 and the stride -25. With more than one row the
// stride is never shorter than a row, which PoisonPadding relies on.
int32_t ChooseStride(FuzzInput& input, int16_t rows, size_t rowBytes) {
    const int64_t tight = static_cast<int64_t>(rowBytes);
    const uint8_t kind = input.Byte();
    int64_t padding = 0;
    switch (kind % 4) {
        case 0: padding = 0; break;
        case 1: padding = 1 + input.Byte() % 64; break;
        case 2: padding = 1 + input.Unsigned16() % 4096; break;
        default: padding = 1; break;  // odd strides
    }
    // A single row is never stepped from: any stride at all will do.
    if (rows <= 1 && kind % 16 >= 14) return input.Signed32();
    // Falls back to a padding of 0 or 1: 32767 rows with 4096 bytes of padding each would need
    // about 134 million bytes.
    if (static_cast<int64_t>(std::max<int16_t>(rows, 0)) * (tight + padding) > kMaxBufferBytes) padding = kind % 2;
    const int64_t stride = tight + padding;
    return static_cast<int32_t>((kind / 4) % 2 == 0 ? stride : -stride);
}

}  // namespace

void Require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

// Gives 0 when a row has no samples. Any depth other than 8 is laid out with two bytes per sample,
// unsupported depths included, so a pass always meets real memory.
size_t RowBytes(int16_t columns, int16_t planes, int32_t depth) {
    if (columns <= 0 || planes <= 0) return 0;
    const size_t bytesPerSample = depth == 8 ? 1 : 2;
    return static_cast<size_t>(columns) * static_cast<size_t>(planes) * bytesPerSample;
}

ViewChoice ChooseView(FuzzInput& input, size_t maxSamples) {
    ViewChoice view{};
    view.planes = input.Pick(kPlanes);
    const uint8_t modeKind = input.Byte();
    // Seven kinds in eight give a handled mode. Of the multiples of 8, those like 8 and 24 pick
    // from the other modes, and those like 0 and 16 take a raw value.
    view.imageMode = modeKind % 8 != 0 ? kHandledModes[modeKind % 4]
                     : modeKind % 16 == 8 ? input.Pick(kOtherModes)
                                          : input.Signed16();
    const uint8_t depthKind = input.Byte();
    // Kind 34 picks entry 34 % 18 = 16, which is 65552; kinds 15, 31 and so on take a raw 32-bit
    // depth.
    view.depth = depthKind % 16 != 15 ? kDepths[depthKind % (sizeof(kDepths) / sizeof(kDepths[0]))] : input.Signed32();
    const Shape shape = ChooseShape(input, maxSamples, view.planes);
    view.rows = shape.rows;
    view.columns = shape.columns;
    view.filterRect.top = input.Signed16();
    view.filterRect.left = input.Signed16();
    // May wrap: top 30000 with 10000 rows gives bottom -25536. The 16-bit difference of the two is
    // still 10000.
    view.filterRect.bottom = static_cast<int16_t>(view.filterRect.top + view.rows);
    view.filterRect.right = static_cast<int16_t>(view.filterRect.left + view.columns);
    const size_t rowBytes = view.rows > 0 ? RowBytes(view.columns, view.planes, view.depth) : 0;
    view.inRowBytes = ChooseStride(input, view.rows, rowBytes);
    view.outRowBytes = ChooseStride(input, view.rows, rowBytes);
    return view;
}

// The block ends with the last row's final byte, without trailing padding, so an overrun leaves
// the allocation. Three 15-byte rows at stride -25 take 2 * 25 + 15 = 65 bytes, with the first row
// at offset 50 and the last at 0.
DeliveredBuffer::DeliveredBuffer(int16_t rows, size_t rowBytes, int64_t rowStep)
    : rows_(std::max<int>(rows, 0)), rowBytes_(rowBytes), rowStep_(rowStep) {
    if (rowBytes_ == 0) rows_ = 0;
    if (rows_ > 0) size_ = static_cast<size_t>(static_cast<int64_t>(rows_ - 1) * Magnitude(rowStep_)) + rowBytes_;
    // malloc(0) gives a pointer that owns no byte at all.
    storage_ = static_cast<uint8_t*>(std::malloc(size_));
    Require(storage_ != nullptr || size_ == 0, "the harness could allocate its buffer");
    // Reached only when malloc(0) returned null; one byte keeps the pointer non-null.
    if (storage_ == nullptr) storage_ = static_cast<uint8_t*>(std::malloc(1));
    firstRow_ = storage_;
    if (rows_ > 0 && rowStep_ < 0) firstRow_ = storage_ + (size_ - rowBytes_);
    if (size_ > 0) std::memset(storage_, kPaddingCanary, size_);
    // Comes after the fill, since writing to poisoned bytes would itself be reported.
    PoisonPadding(true);
}

DeliveredBuffer::~DeliveredBuffer() {
    PoisonPadding(false);
    std::free(storage_);
}

// Between two rows in address order lies the stride's slack.
void DeliveredBuffer::PoisonPadding(bool poison) const {
    // Needs a stride at least as long as a row when there is more than one row; a shorter one
    // would wrap this unsigned subtraction.
    const size_t slack = rows_ > 1 ? static_cast<size_t>(Magnitude(rowStep_)) - rowBytes_ : 0;
    if (slack == 0) return;
    for (int row = 0; row + 1 < rows_; ++row) {
        // With a negative stride the next row lies lower in memory, so the gap below Row(row)
        // begins where Row(row + 1) ends.
        const uint8_t* rowStart = rowStep_ > 0 ? Row(row) : Row(row + 1);
        uint8_t* gap = const_cast<uint8_t*>(rowStart) + rowBytes_;
        if (poison) {
            ASAN_POISON_MEMORY_REGION(gap, slack);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(gap, slack);
        }
    }
    // Poisoning works in 8-byte granules: make sure no row lost a byte to it.
    if (poison) {
        // This may reopen a few slack bytes beside a row; a change there is left to the canary or
        // snapshot comparison.
        for (int row = 0; row < rows_; ++row) ASAN_UNPOISON_MEMORY_REGION(Row(row), rowBytes_);
    }
}

// Samples run on from row to row, skip the padding and start over when used up: with 4-byte rows
// and samples a, b, c, the second row begins with b.
void DeliveredBuffer::Fill(std::span<const uint8_t> samples) {
    // With no sample bytes of its own an input gets a fixed pattern of a
    // prime length, so that its rows and pixels still differ.
    uint8_t pattern[251];
    if (samples.empty()) {
        uint32_t state = 0x2545F491u;
        for (uint8_t& byte : pattern) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        samples = pattern;
    }
    size_t next = 0;
    for (int row = 0; row < rows_; ++row) {
        uint8_t* bytes = Row(row);
        for (size_t i = 0; i < rowBytes_; ++i) {
            bytes[i] = samples[next];
            next = next + 1 == samples.size() ? 0 : next + 1;
        }
    }
}

// Both buffers must have the same row count and row length; only their strides may differ.
// Delivery ensures this by building both from one view.
void DeliveredBuffer::CopyRowsFrom(const DeliveredBuffer& other) {
    const std::vector<uint8_t> rows = other.Rows();
    for (int row = 0; row < rows_; ++row) {
        std::memcpy(Row(row), rows.data() + static_cast<size_t>(row) * rowBytes_, rowBytes_);
    }
}

// Rows come out packed and in image order whatever the stride's sign, so buffers with different
// strides can be compared directly.
std::vector<uint8_t> DeliveredBuffer::Rows() const {
    std::vector<uint8_t> rows(static_cast<size_t>(rows_) * rowBytes_);
    for (int row = 0; row < rows_; ++row) {
        std::memcpy(rows.data() + static_cast<size_t>(row) * rowBytes_, Row(row), rowBytes_);
    }
    return rows;
}

// Works on a copy: the row bytes are overwritten with the canary, so any byte that still differs
// must lie in the padding.
bool DeliveredBuffer::PaddingIntact() const {
    PoisonPadding(false);
    std::vector<uint8_t> bytes(storage_, storage_ + size_);
    PoisonPadding(true);
    for (int row = 0; row < rows_; ++row) {
        std::memset(bytes.data() + static_cast<size_t>(Row(row) - storage_), kPaddingCanary, rowBytes_);
    }
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == kPaddingCanary; });
}

std::vector<uint8_t> DeliveredBuffer::Snapshot() const {
    PoisonPadding(false);
    std::vector<uint8_t> bytes(storage_, storage_ + size_);
    PoisonPadding(true);
    return bytes;
}

Delivery::Delivery(const ViewChoice& chosen, std::span<const uint8_t> samples)
    : view(chosen),
      input(chosen.rows, RowBytes(chosen.columns, chosen.planes, chosen.depth), chosen.inRowBytes),
      output(chosen.rows, RowBytes(chosen.columns, chosen.planes, chosen.depth), chosen.outRowBytes) {
    // The order matters: the output copies the filled input, and both reference copies are taken
    // before a pass can run.
    input.Fill(samples);
    output.CopyRowsFrom(input);
    inputSnapshot = input.Snapshot();
    initialOutput = output.Rows();
}

// The pointers lead into this Delivery's own buffers, so it must outlive their use.
ImageBuffers Delivery::Buffers() const {
    ImageBuffers buffers;
    buffers.inData = input.FirstRow();
    buffers.inRowBytes = view.inRowBytes;
    buffers.outData = output.FirstRow();
    buffers.outRowBytes = view.outRowBytes;
    buffers.rows = view.rows;
    buffers.columns = view.columns;
    buffers.planes = view.planes;
    buffers.imageMode = view.imageMode;
    buffers.depth = view.depth;
    return buffers;
}

void Delivery::RequireInputAndPaddingUntouched() const {
    // The snapshot covers the whole block, so this checks the input's padding as well as its rows.
    Require(input.Snapshot() == inputSnapshot, "the input buffer is never written");
    Require(output.PaddingIntact(), "nothing is written between the output's rows");
}

// Allocated at exactly the record's size, so an access past its end falls outside the block.
HostRecord::HostRecord() : record_(static_cast<FilterRecord*>(std::malloc(sizeof(FilterRecord)))) {
    Require(record_ != nullptr, "the harness could allocate the record");
    std::memset(static_cast<void*>(record_), kRecordFill, sizeof(FilterRecord));
}

HostRecord::~HostRecord() { std::free(record_); }

std::vector<uint8_t> HostRecord::Bytes() const {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record_);
    return std::vector<uint8_t>(bytes, bytes + sizeof(FilterRecord));
}

// Leaves the buffer pointers, strides and advanceState at the fill; the caller sets those it
// needs.
void DescribeView(FilterRecord* record, const ViewChoice& view) {
    record->planes = view.planes;
    record->filterRect = view.filterRect;
    record->imageMode = view.imageMode;
    record->depth = view.depth;
}

void DeliverInto(FilterRecord* record, const Delivery& delivery) {
    record->inData = delivery.input.FirstRow();
    record->inRowBytes = delivery.view.inRowBytes;
    record->outData = delivery.output.FirstRow();
    record->outRowBytes = delivery.view.outRowBytes;
}

// Two bits per key, lowest first, with the top two unused: 0x09 gives shift 0x8000, control 0x0001
// and space 0, so only shift is held.
RawKeys ChooseKeys(FuzzInput& input) {
    static const uint16_t kStates[] = {0x0000, 0x8000, 0x0001, 0xFFFF};
    const uint8_t byte = input.Byte();
    return {kStates[byte & 3], kStates[(byte >> 2) & 3], kStates[(byte >> 4) & 3]};
}

bool AnyHeld(const RawKeys& keys) { return ((keys.shift | keys.control | keys.space) & 0x8000u) != 0; }

}  // namespace zevra::fuzz
