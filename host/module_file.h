// Reading a module file without loading it: the PE image of a .8bf (headers,
// sections, exports, imports, resources), the ELF section of a native module,
// and the property list either carries. Runs on Linux and on Windows alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevra::host {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error);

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

// The bytes of a named section of an ELF file (64-bit little-endian).
std::optional<std::vector<uint8_t>> ReadElfSection(const std::vector<uint8_t>& file, const std::string& name,
                                                   std::string& error);

// A module's property list: the PIPL resource 16000 of a PE file, or the
// ".pipl" section of a native module.
std::optional<std::vector<uint8_t>> ReadPropertyListBytes(const std::string& modulePath, std::string& error);

struct Property {
    std::string vendor;  // four-character codes, in reading order ("8BIM")
    std::string key;
    int32_t id = 0;
    std::vector<uint8_t> data;  // the stated length, without the fill to 4 bytes
};

struct PropertyList {
    int16_t signature = 0;
    int32_t version = 0;
    std::vector<Property> properties;
};

std::optional<PropertyList> DecodePropertyList(const std::vector<uint8_t>& bytes, std::string& error);

// A four-character code from its stored (backwards) bytes.
std::string FourCharCode(const uint8_t* stored);

// What a host shows of a module.
struct ModuleSummary {
    std::string kind;              // "8BFM" for a filter
    std::string category;          // "Zevra"
    std::string menuName;          // as stored, trailing space included
    std::string processor;         // "x86-64" or "x86"
    std::string entryPoint;        // "PluginMain"
    std::string enableExpression;
    std::vector<uint8_t> filterCaseFlags;  // flags 1 of each filter case
};

std::optional<ModuleSummary> SummarizePropertyList(const PropertyList& list, std::string& error);

// One line per property: key, length and what its data means.
std::vector<std::string> DescribePropertyList(const PropertyList& list);

}  // namespace zevra::host
