/*
 * Converts samples between the file, filter and 8-bit scales in integer arithmetic, adding half
 * the divisor before each division to round to nearest.
 */
#include "imaging/host_scale.h"

namespace zevra::imaging {

// The products fit in 32 unsigned bits: 65535 × 65535 + 16383 < 2^32.

uint16_t FileToHost16(uint16_t fileValue) {
    return static_cast<uint16_t>((uint32_t{fileValue} * 32767u + 32767u) / 65535u);
}

uint16_t HostToFile16(uint16_t hostValue) {
    // Without this, 32768 would come out as 65537 and wrap to 1.
    if (hostValue >= kHostFullScale16) return 65535;
    return static_cast<uint16_t>((uint32_t{hostValue} * 65535u + 16383u) / 32767u);
}

uint16_t Widen8To16(uint8_t value) { return static_cast<uint16_t>(value * 257u); }

uint8_t Narrow16To8(uint16_t value) { return static_cast<uint8_t>((uint32_t{value} * 255u + 32767u) / 65535u); }

}  // namespace zevra::imaging
