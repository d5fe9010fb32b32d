// The property list a host reads from each module before it calls it, built
// at compile time from the module table. All integers are little-endian; a
// four-character code is an int32 whose most significant byte is its first
// character, so its bytes are stored backwards ("8BIM" as 4D 49 42 38).
#pragma once

#include <cstddef>
#include <cstdint>

#include "resources/module_table.h"

namespace zevra {

enum class Processor { X86, X86_64 };

constexpr size_t kMaxPropertyListSize = 512;

struct PropertyListBuffer {
    uint8_t bytes[kMaxPropertyListSize];
    size_t size;
};

namespace property_list_detail {

constexpr size_t Length(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

constexpr void PutByte(PropertyListBuffer& list, uint8_t value) { list.bytes[list.size++] = value; }

constexpr void PutInt16(PropertyListBuffer& list, int16_t value) {
    const uint16_t bits = static_cast<uint16_t>(value);
    PutByte(list, static_cast<uint8_t>(bits));
    PutByte(list, static_cast<uint8_t>(bits >> 8));
}

constexpr void PutInt32(PropertyListBuffer& list, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) PutByte(list, static_cast<uint8_t>(value >> shift));
}

constexpr void PutCode(PropertyListBuffer& list, const char (&code)[5]) {
    for (int i = 3; i >= 0; --i) PutByte(list, static_cast<uint8_t>(code[i]));
}

constexpr void PutText(PropertyListBuffer& list, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) PutByte(list, static_cast<uint8_t>(text[i]));
}

constexpr void PutZeros(PropertyListBuffer& list, size_t count) {
    for (size_t i = 0; i < count; ++i) PutByte(list, 0);
}

constexpr void PutPropertyHeader(PropertyListBuffer& list, const char (&key)[5], uint32_t length) {
    PutCode(list, "8BIM");
    PutCode(list, key);
    PutInt32(list, 0);  // id
    PutInt32(list, length);
}

// Menu name and category start with a length byte that hosts expect as stored
// (18 and 14), not the number of characters that follow.
constexpr uint8_t kNameLengthByte = 0x12;
constexpr uint8_t kCategoryLengthByte = 0x0E;
constexpr uint32_t kInterfaceVersion = 4u << 16;
constexpr uint32_t kLargestImageSide = 2000000;
constexpr int kFilterCases = 7;
constexpr int16_t kTerminologyId = 16000;

constexpr void PutName(PropertyListBuffer& list, const char* menuName) {
    PutPropertyHeader(list, "name", 20);
    PutByte(list, kNameLengthByte);
    PutText(list, menuName);
    PutZeros(list, 20 - 1 - Length(menuName));
}

constexpr void PutCategory(PropertyListBuffer& list) {
    PutPropertyHeader(list, "catg", 16);
    PutByte(list, kCategoryLengthByte);
    PutText(list, "Zevra");
    PutZeros(list, 10);
}

constexpr void PutEntryPoint(PropertyListBuffer& list, Processor processor) {
    PutPropertyHeader(list, processor == Processor::X86_64 ? "8664" : "wx86", 12);
    PutText(list, "PluginMain");
    PutZeros(list, 2);
}

constexpr void PutTerminology(PropertyListBuffer& list, const char* uniqueString) {
    PutPropertyHeader(list, "hstm", 56);
    PutInt32(list, 0);
    PutCode(list, "sous");  // class
    PutCode(list, "sous");  // event
    PutInt16(list, kTerminologyId);
    PutText(list, uniqueString);
    PutZeros(list, 56 - 14 - Length(uniqueString));
}

constexpr void PutEnableExpression(PropertyListBuffer& list, const char* expression) {
    const size_t length = Length(expression) + 4;
    PutPropertyHeader(list, "enbl", static_cast<uint32_t>(length));
    PutText(list, expression);
    PutZeros(list, 4);
}

constexpr void PutFilterCases(PropertyListBuffer& list, uint8_t flags) {
    PutPropertyHeader(list, "fici", 4 * kFilterCases);
    for (int i = 0; i < kFilterCases; ++i) {
        PutByte(list, 1);  // input: straight data
        PutByte(list, 1);  // output: straight data
        PutByte(list, flags);
        PutByte(list, 0);
    }
}

}  // namespace property_list_detail

constexpr PropertyListBuffer BuildPropertyList(const ModuleDescription& module, Processor processor) {
    using namespace property_list_detail;
    PropertyListBuffer list{};
    PutInt16(list, 1);
    PutInt32(list, 0);  // version of the list
    PutInt32(list, module.hasNabo ? 12 : 11);
    if (module.hasNabo) {
        PutPropertyHeader(list, "nabo", 4);
        PutInt32(list, 1);
    }
    PutPropertyHeader(list, "kind", 4);
    PutCode(list, "8BFM");  // a filter
    PutName(list, module.menuName);
    PutCategory(list);
    PutPropertyHeader(list, "vers", 4);
    PutInt32(list, kInterfaceVersion);
    PutEntryPoint(list, processor);
    PutPropertyHeader(list, "mode", 4);
    PutInt32(list, 0x5F);  // gray, RGB, CMYK, HSL, HSB, multichannel; no bitmap or indexed
    PutTerminology(list, module.uniqueString);
    PutEnableExpression(list, module.enableExpression);
    PutPropertyHeader(list, "ms32", 8);
    PutInt32(list, kLargestImageSide);
    PutInt32(list, kLargestImageSide);
    PutPropertyHeader(list, "flly", 4);
    PutInt32(list, 0x80);  // supports filter layers
    PutFilterCases(list, module.filterCaseFlags);
    return list;
}

// Exactly the bytes of one module's list, for placing in a section of its own.
template <size_t N>
struct PropertyListBytes {
    uint8_t bytes[N];
};

template <size_t N>
constexpr PropertyListBytes<N> ExactBytes(const PropertyListBuffer& list) {
    PropertyListBytes<N> exact{};
    for (size_t i = 0; i < N; ++i) exact.bytes[i] = list.bytes[i];
    return exact;
}

}  // namespace zevra
