// A host's delivery as the fuzzer chooses it: the record's fields, and input
// and output buffers each exactly as large as the view's rows need. The bytes
// between rows (a padded stride's slack) are poisoned for AddressSanitizer and
// hold a canary, so a stray write is seen in builds without it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "shell/filter_record.h"
#include "shell/image_buffers.h"

namespace zevra::fuzz {

// Fails the run (libFuzzer reports it as a crash) when a promise is broken.
void Require(bool holds, const char* promise);

struct ViewChoice {
    Rect16 filterRect;  // bottom and right wrap in 16 bits, as a host's may
    int16_t rows;
    int16_t columns;
    int16_t planes;
    int16_t imageMode;
    int32_t depth;
    int32_t inRowBytes;
    int32_t outRowBytes;
};

// Every choice a host can make, but areas stay near maxSamples samples (a
// single row or column may reach 32767 pixels) so that one run stays short.
ViewChoice ChooseView(FuzzInput& input, size_t maxSamples);

// Bytes of one row of samples: 0 when the view has no samples.
size_t RowBytes(int16_t columns, int16_t planes, int32_t depth);

// One delivered buffer, its rows rowStep bytes apart.
class DeliveredBuffer {
public:
    DeliveredBuffer(int16_t rows, size_t rowBytes, int64_t rowStep);
    ~DeliveredBuffer();
    DeliveredBuffer(const DeliveredBuffer&) = delete;
    DeliveredBuffer& operator=(const DeliveredBuffer&) = delete;

    uint8_t* FirstRow() const { return firstRow_; }
    // Rows filled from the samples, repeated as often as needed.
    void Fill(std::span<const uint8_t> samples);
    void CopyRowsFrom(const DeliveredBuffer& other);
    std::vector<uint8_t> Rows() const;
    bool PaddingIntact() const;
    // Every byte of the allocation, padding included.
    std::vector<uint8_t> Snapshot() const;

private:
    uint8_t* Row(int row) const { return firstRow_ + static_cast<ptrdiff_t>(row) * rowStep_; }
    void PoisonPadding(bool poison) const;

    int rows_;
    size_t rowBytes_;
    int64_t rowStep_;
    size_t size_ = 0;
    uint8_t* storage_ = nullptr;
    uint8_t* firstRow_ = nullptr;
};

// A whole delivery: input and output, the output starting as a copy of the
// input as editors deliver it.
struct Delivery {
    Delivery(const ViewChoice& view, std::span<const uint8_t> samples);

    ImageBuffers Buffers() const;
    // The checks every pass must meet: the input is never written, nor the
    // output's padding.
    void RequireInputAndPaddingUntouched() const;
    bool OutputUnchanged() const { return output.Rows() == initialOutput; }

    ViewChoice view;
    DeliveredBuffer input;
    DeliveredBuffer output;
    std::vector<uint8_t> inputSnapshot;
    std::vector<uint8_t> initialOutput;
};

// The host's record, exactly as large as the fields the modules use, every
// other byte holding a fill.
class HostRecord {
public:
    HostRecord();
    ~HostRecord();
    HostRecord(const HostRecord&) = delete;
    HostRecord& operator=(const HostRecord&) = delete;

    FilterRecord* Get() const { return record_; }
    std::vector<uint8_t> Bytes() const;

private:
    FilterRecord* record_;
};

// The record as a host fills it before the Start call.
void DescribeView(FilterRecord* record, const ViewChoice& view);
// The record as a host fills it on delivery.
void DeliverInto(FilterRecord* record, const Delivery& delivery);

// The keys' raw GetAsyncKeyState results: held (bit 15) or not, with and
// without the "pressed since" bit.
struct RawKeys {
    uint16_t shift;
    uint16_t control;
    uint16_t space;
};
RawKeys ChooseKeys(FuzzInput& input);
bool AnyHeld(const RawKeys& keys);

}  // namespace zevra::fuzz
