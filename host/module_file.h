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

// A module is a few hundred kilobytes; a file above this is refused unread.
// The reader then holds at most the file, one copy of its resources' data and
// the decoded names and tables (1 MiB at most, byte_reader.h).
constexpr uint64_t kModuleFileLimit = uint64_t{64} << 20;

// The bytes of a regular file of at most kModuleFileLimit bytes; a device, a
// pipe or a larger file is refused with a message.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error);

// The property list of a module file's bytes: the PIPL resource 16000 of a PE
// file or the ".pipl" section of an ELF file. Any bytes give a list or an error.
std::optional<std::vector<uint8_t>> ReadModuleFile(const std::vector<uint8_t>& file, std::string& error);

// A module's property list: the PIPL resource 16000 of a PE file, or the
// ".pipl" section of a native module.
std::optional<std::vector<uint8_t>> ReadPropertyListBytes(const std::string& modulePath, std::string& error);

}  // namespace zevra::host
