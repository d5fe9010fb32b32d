/*
 * Converts samples between 8 and 16 bits: 255 widens to 65535 and back.
 */
#include "imaging/host_scale.h"

namespace zevra::imaging {

uint16_t Widen8To16(uint8_t value) { return static_cast<uint16_t>(value * 257u); }

uint8_t Narrow16To8(uint16_t value) { return static_cast<uint8_t>((uint32_t{value} * 255u + 32767u) / 65535u); }

}  // namespace zevra::imaging
