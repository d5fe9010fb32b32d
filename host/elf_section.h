// One section of a native module (an ELF shared object) read from its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevra::host {

// The bytes of a named section of an ELF file (64-bit little-endian).
std::optional<std::vector<uint8_t>> ReadElfSection(const std::vector<uint8_t>& file, const std::string& name,
                                                   std::string& error);

}  // namespace zevra::host
