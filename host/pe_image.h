// The PE image of a .8bf file read from its bytes, without loading it: the
// headers, the sections, the exports, the imports and the resources. Runs on
// Linux and on Windows alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevra::host {

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;  // where the section's bytes start in the file
    uint32_t characteristics = 0;
};

struct PeExport {
    std::string name;  // empty for an export by ordinal only
    uint32_t ordinal = 0;
    uint32_t rva = 0;
};

struct PeImport {
    std::string dll;                     // as stored, e.g. "KERNEL32.dll"
    std::vector<std::string> functions;  // "#N" for an import by ordinal
};

struct PeResource {
    std::string type;  // a string type name, or "#N" for a numeric type
    std::string name;  // likewise
    uint16_t language = 0;
    std::vector<uint8_t> data;
};

struct PeImage {
    uint16_t machine = 0;  // 0x8664 x86-64, 0x014C x86
    bool is64 = false;
    bool isDll = false;
    uint32_t timeDateStamp = 0;
    uint32_t checksum = 0;
    uint32_t addressOfEntryPoint = 0;
    uint32_t exportTimeDateStamp = 0;
    uint32_t resourceTimeDateStamp = 0;
    bool hasDebugDirectory = false;
    std::vector<PeSection> sections;
    std::vector<PeExport> exports;
    std::vector<PeImport> imports;
    std::vector<PeResource> resources;
};

std::optional<PeImage> ReadPeImage(const std::vector<uint8_t>& file, std::string& error);

}  // namespace zevra::host
