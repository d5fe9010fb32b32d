// Reads the fuzzer's bytes as the choices a host makes. Past the end every
// read gives 0, so any input, the empty one included, is a whole case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zevra::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

    uint8_t Byte() { return position_ < bytes_.size() ? bytes_[position_++] : uint8_t{0}; }

    // The low byte comes first: the saved corpus was made with the two reads
    // in this order, and C++ leaves the order of two calls in one expression
    // open, so each read is a statement of its own.
    uint16_t Unsigned16() {
        const uint8_t low = Byte();
        const uint8_t high = Byte();
        return static_cast<uint16_t>(low | (high << 8));
    }
    int16_t Signed16() { return static_cast<int16_t>(Unsigned16()); }

    uint32_t Unsigned32() {
        const uint32_t low = Unsigned16();
        return low | (static_cast<uint32_t>(Unsigned16()) << 16);
    }
    int32_t Signed32() { return static_cast<int32_t>(Unsigned32()); }

    // One of the listed values, chosen by one byte.
    template <typename T, size_t N>
    T Pick(const T (&values)[N]) {
        return values[Byte() % N];
    }

    // Whatever is left: the sample values.
    std::span<const uint8_t> Rest() {
        const std::span<const uint8_t> rest = bytes_.subspan(position_);
        position_ = bytes_.size();
        return rest;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace zevra::fuzz
