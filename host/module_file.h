// Reading a module file without loading it: the PE image of a .8bf or the ELF
// section of a native module, and the property list either carries. Runs on
// Linux and on Windows alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/elf_section.h"
#include "host/pe_image.h"
#include "host/property_list.h"

namespace zevra::host {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error);

// A module's property list: the PIPL resource 16000 of a PE file, or the
// ".pipl" section of a native module.
std::optional<std::vector<uint8_t>> ReadPropertyListBytes(const std::string& modulePath, std::string& error);

}  // namespace zevra::host
