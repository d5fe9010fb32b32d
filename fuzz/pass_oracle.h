// Holds a pass's whole output to the naive per-pixel references the unit tests
// use: every sample either has the reference's value or, where the reference
// says it is not written, still holds what the host delivered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/reference/pass_reference.h"
#include "fuzz/view_harness.h"

namespace zevra::fuzz {

inline test::Format FormatOf(const ViewChoice& view) { return {view.imageMode, view.depth, view.planes}; }

inline uint32_t SampleAt(const std::vector<uint8_t>& rows, size_t index, size_t bytesPerSample) {
    if (bytesPerSample == 1) return rows[index];
    return static_cast<uint32_t>(rows[2 * index] | (rows[2 * index + 1] << 8));
}

// Samples repeat across an image: a pixel met before is not looked up again.
// The reference allocates its answer, and one allocation per pixel would be
// most of a run's time.
class KnownPixels {
public:
    using Key = std::array<uint32_t, 8>;
    KnownPixels() : slots_(kSlots) { ++generation_; }

    template <typename Reference>
    const std::array<int64_t, 8>& Expected(const Key& key, const test::Format& format, const test::PixelSamples& in,
                                           Reference reference) {
        Slot& slot = slots_[Hash(key) % kSlots];
        if (slot.generation != generation_ || slot.key != key) {
            const test::ExpectedPixel expected = reference(format, in);
            for (size_t plane = 0; plane < expected.size(); ++plane) slot.expected[plane] = expected[plane];
            slot.key = key;
            slot.generation = generation_;
        }
        return slot.expected;
    }

private:
    static constexpr size_t kSlots = 4096;
    struct Slot {
        Key key{};
        uint64_t generation = 0;
        std::array<int64_t, 8> expected{};
    };
    static size_t Hash(const Key& key) {
        uint64_t hash = 14695981039346656037u;
        for (uint32_t value : key) hash = (hash ^ value) * 1099511628211u;
        return static_cast<size_t>(hash >> 20);
    }

    std::vector<Slot> slots_;
    static inline uint64_t generation_ = 0;
};

// reference(format, inputPixel) gives the expected pixel.
template <typename Reference>
void RequireReferenceOutput(const Delivery& delivery, Reference reference) {
    const ViewChoice& view = delivery.view;
    if (view.rows <= 0 || RowBytes(view.columns, view.planes, view.depth) == 0) return;
    const test::Format format = FormatOf(view);
    const size_t planes = static_cast<size_t>(view.planes);
    Require(planes <= 8, "the harness delivers at most 8 planes");
    const size_t bytesPerSample = view.depth == 8 ? 1 : 2;
    const size_t pixels = static_cast<size_t>(view.rows) * static_cast<size_t>(view.columns);
    const std::vector<uint8_t> input = delivery.input.Rows();
    const std::vector<uint8_t> output = delivery.output.Rows();
    KnownPixels known;
    test::PixelSamples in(planes);
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        KnownPixels::Key key{};
        for (size_t plane = 0; plane < planes; ++plane) {
            in[plane] = SampleAt(input, pixel * planes + plane, bytesPerSample);
            key[plane] = in[plane];
        }
        const std::array<int64_t, 8>& expected = known.Expected(key, format, in, reference);
        for (size_t plane = 0; plane < planes; ++plane) {
            const size_t index = pixel * planes + plane;
            const int64_t want = expected[plane] == test::kUnwritten
                                     ? SampleAt(delivery.initialOutput, index, bytesPerSample)
                                     : expected[plane];
            Require(static_cast<int64_t>(SampleAt(output, index, bytesPerSample)) == want,
                    "every output sample is the reference's, or as delivered where the reference writes nothing");
        }
    }
}

}  // namespace zevra::fuzz
