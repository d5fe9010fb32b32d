// A module's property list decoded from its bytes: what a host reads of a
// module before it ever calls it (kind, menu entry, entry point, filter cases),
// and a line per property for showing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevra::host {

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

// A module's text as it may be shown on a terminal: every byte outside
// printable ASCII, and the quote and backslash, as \xNN.
std::string EscapedText(const std::string& text);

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
