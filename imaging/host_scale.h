// The 16-bit scale of image files (0 to 65535) and the one the filters work on
// (0 to 32767: a host may deliver up to 32768, this one does not). Both
// directions round to nearest, so every host value 0 to 32767 survives a trip
// to a file and back, and white and opaque stay exactly full scale.
#pragma once

#include <cstdint>

namespace zevra::imaging {

constexpr uint16_t kHostFullScale16 = 32767;

// Inline and without division, as they run for every sample of a 16-bit
// picture both ways, in loops the compiler turns into vector instructions.

// h = (v × 32767 + 32767) / 65535, which is v / 2 exactly: for v = 2k it is
// k + (32767 - k) / 65535, for v = 2k + 1 it is k + (65534 - k) / 65535.
inline uint16_t FileToHost16(uint16_t fileValue) { return static_cast<uint16_t>(fileValue >> 1); }

// v = (h × 65535 + 16383) / 32767, which is 2h + (h + 16383) / 32767: 2h, and
// 1 more from h = 16384 on. A value above the host's full scale, which only a
// foreign module would write, comes back as 65535.
inline uint16_t HostToFile16(uint16_t hostValue) {
    const uint32_t host = hostValue < kHostFullScale16 ? hostValue : kHostFullScale16;
    return static_cast<uint16_t>(2 * host + (host >> 14));
}

// A mask of the other bit depth than its image.
uint16_t Widen8To16(uint8_t value);    // × 257
uint8_t Narrow16To8(uint16_t value);   // (v × 255 + 32767) / 65535

}  // namespace zevra::imaging
