// The 16-bit scale of image files (0 to 65535) and the one the filters work on
// (0 to 32767: a host may deliver up to 32768, this one does not). Both
// directions round to nearest, so every host value 0 to 32767 survives a trip
// to a file and back, and white and opaque stay exactly full scale.
#pragma once

#include <cstdint>

namespace zevra::imaging {

constexpr uint16_t kHostFullScale16 = 32767;

// Inline, as they run for every sample of a 16-bit picture both ways. The
// products fit in 32 unsigned bits: 65535 × 65535 + 16383 < 2^32.

// h = (v × 32767 + 32767) / 65535
inline uint16_t FileToHost16(uint16_t fileValue) {
    return static_cast<uint16_t>((uint32_t{fileValue} * 32767u + 32767u) / 65535u);
}

// v = (h × 65535 + 16383) / 32767; a value above the host's full scale, which
// only a foreign module would write, comes back as 65535.
inline uint16_t HostToFile16(uint16_t hostValue) {
    if (hostValue >= kHostFullScale16) return 65535;
    return static_cast<uint16_t>((uint32_t{hostValue} * 65535u + 16383u) / 32767u);
}

// A mask of the other bit depth than its image.
uint16_t Widen8To16(uint8_t value);    // × 257
uint8_t Narrow16To8(uint16_t value);   // (v × 255 + 32767) / 65535

}  // namespace zevra::imaging
