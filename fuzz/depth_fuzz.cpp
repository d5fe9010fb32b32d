// Depth's band pass on any view a host can deliver, with any keys held and any
// of its four thread starts failing. The workers read the record, as in a
// module, so the record describes the same delivery as the view.
#include <vector>

#include "filters/depth/depth_pixel_pass.h"
#include "fuzz/call_log_checks.h"
#include "host/platform_calls.h"
#include "shell/filter_pass.h"
#include "tests/reference/depth_reference.h"
#include "fuzz/view_harness.h"

namespace {

using namespace zevra::fuzz;
using zevra::host::CallEvent;

// The gather's cost grows with the square of the radius: areas stay smaller
// than for the other passes.
constexpr size_t kMaxSamples = size_t{1} << 12;
constexpr int kBands = 4;
// Up to this many pixels the output is held to the naive reference too, which
// would otherwise be most of each run's time.
constexpr int kReferencePixels = 256;

bool Handled(const ViewChoice& view) {
    const bool rgb8 = view.imageMode == zevra::plugInModeRGBColor && view.depth == 8;
    const bool rgb16 = view.imageMode == zevra::plugInModeRGB48 && view.depth == 16;
    return (rgb8 || rgb16) && view.planes == 5 && view.rows > 3 && view.columns > 3;
}

std::vector<int> FailingStarts(uint8_t mask) {
    std::vector<int> starts;
    for (int start = 1; start <= kBands; ++start) {
        if ((mask & (1u << (start - 1))) != 0) starts.push_back(start);
    }
    return starts;
}

// Runs the pass over a fresh delivery of the same samples; returns its output.
std::vector<uint8_t> RunPass(const ViewChoice& view, std::span<const uint8_t> samples, const RawKeys& keys,
                             const std::vector<int>& failing, bool check) {
    const Delivery delivery(view, samples);
    const HostRecord record;
    DescribeView(record.Get(), view);
    DeliverInto(record.Get(), delivery);
    zevra::host::ResetPlatformCalls();
    zevra::host::ScriptKeys({keys.shift, keys.control, keys.space});
    zevra::host::FailThreadStarts(failing);
    zevra::gFilterRecord = record.Get();
    const std::vector<uint8_t> recordBefore = record.Bytes();
    zevra::DepthPixelPass(delivery.Buffers());
    const std::vector<CallEvent> log = zevra::host::TakeCallLog();
    if (!check) return delivery.output.Rows();

    Require(record.Bytes() == recordBefore, "the pass does not write the record");
    delivery.RequireInputAndPaddingUntouched();
    RequireWorkersJoinedAndClosed(log, view.rows > 3 && view.columns > 3 ? size_t{kBands} : 0);
    if (!Handled(view)) {
        Require(delivery.OutputUnchanged(), "a format or size Depth does not handle is left as delivered");
        return delivery.output.Rows();
    }
    const std::vector<uint8_t> input = delivery.input.Rows();
    const std::vector<uint8_t> output = delivery.output.Rows();
    const size_t bytesPerSample = view.depth == 8 ? 1 : 2;
    const size_t pixelBytes = 5 * bytesPerSample;
    const uint32_t fullScale = view.depth == 8 ? 255 : 32767;
    for (size_t pixel = 0; pixel * pixelBytes < output.size(); ++pixel) {
        const size_t at = pixel * pixelBytes;
        const size_t maskAt = at + 4 * bytesPerSample;
        const auto sample = [&](const std::vector<uint8_t>& bytes, size_t offset) -> uint32_t {
            return bytesPerSample == 1 ? bytes[offset] : static_cast<uint32_t>(bytes[offset] | (bytes[offset + 1] << 8));
        };
        for (size_t b = 0; b < bytesPerSample; ++b) {
            Require(output[maskAt + b] == delivery.initialOutput[maskAt + b], "the mask plane is never written");
        }
        if (sample(input, maskAt) >= fullScale) {
            for (size_t b = 0; b < pixelBytes; ++b) {
                Require(output[at + b] == delivery.initialOutput[at + b], "a sharp pixel is left as delivered");
            }
        } else {
            Require(sample(output, at + 3 * bytesPerSample) == fullScale, "a blurred pixel is fully opaque");
        }
    }
    if (view.rows * view.columns <= kReferencePixels) {
        const zevra::reference::DepthKeys held = {(keys.shift & 0x8000u) != 0, (keys.control & 0x8000u) != 0,
                                                  (keys.space & 0x8000u) != 0};
        Require(output == zevra::reference::ReferenceDepthPass(input, delivery.initialOutput, view.rows, view.columns,
                                                                view.planes, view.imageMode, view.depth, held),
                "the output is the naive reference's, byte for byte");
    }
    return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const RawKeys keys = ChooseKeys(input);
    const std::vector<int> failing = FailingStarts(input.Byte());
    const ViewChoice view = ChooseView(input, kMaxSamples);
    const std::span<const uint8_t> samples = input.Rest();
    const std::vector<uint8_t> output = RunPass(view, samples, keys, failing, true);
    // A band whose worker could not start is still written.
    if (!failing.empty() && Handled(view)) {
        Require(RunPass(view, samples, keys, {}, false) == output, "failed thread starts leave the same output");
    }
    return 0;
}
