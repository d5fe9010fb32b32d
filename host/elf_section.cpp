/*
 * Finds a section of a 64-bit little-endian ELF file by name and returns a copy of its bytes.
 * ReadElfSection checks the file header, then the extent of the section table, then locates the
 * name table, and walks the sections comparing names there. Offsets and sizes come from the file,
 * so reads go through Reader and ByteView, which turn a bad range into a cleared ok or an empty
 * view.
 */
#include "host/elf_section.h"

#include <algorithm>

#include "host/byte_reader.h"

namespace zevra::host {

namespace {

constexpr uint64_t kElfSectionHeaderSize = 64;
constexpr uint32_t kElfNoBits = 8;

struct ElfSectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

bool ReadElfSectionHeader(ByteView file, uint64_t tableOffset, uint16_t index, ElfSectionHeader& section) {
    // A header outside the file gives an empty view, whose reads yield 0 and clear ok, so the one
    // check at the end covers all four fields.
    Reader header{file.Sub(tableOffset + uint64_t{index} * kElfSectionHeaderSize, kElfSectionHeaderSize)};
    section.name = header.U32(0);
    section.type = header.U32(4);
    section.offset = header.U64(24);
    section.size = header.U64(32);
    return header.ok;
}

ByteView SectionBytes(ByteView file, const ElfSectionHeader& section) {
    // A section of this type takes up no room in the file, so its offset and size must not be used
    // to read from it. The null data pointer tells the caller that there are no bytes.
    return section.type == kElfNoBits ? ByteView{} : file.Sub(section.offset, section.size);
}

enum class NameMatch { same, other, outside };

// Whether the zero-terminated name at `offset` of the name table is `name`.
// Only as many bytes as `name` has are looked at: a name table without zeros
// costs no more than a short one, however many sections point into it.
NameMatch CompareName(ByteView names, uint64_t offset, const std::string& name) {
    if (offset >= names.size) return NameMatch::outside;
    // The terminating zero is compared too, so that a longer name with the same beginning does not
    // match: for ".pipl" six bytes are wanted, and ".pipl2" differs at the sixth.
    const uint64_t wanted = uint64_t{name.size()} + 1;
    const uint64_t available = std::min(wanted, names.size - offset);
    for (uint64_t i = 0; i < available; ++i) {
        const auto expected = i < name.size() ? static_cast<uint8_t>(name[static_cast<size_t>(i)]) : uint8_t{0};
        if (names.data[offset + i] != expected) return NameMatch::other;
    }
    // All bytes looked at were equal. If the table ended before the terminator, the name is cut
    // off and counts as outside, not as a match.
    return available == wanted ? NameMatch::same : NameMatch::outside;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadElfSection(const std::vector<uint8_t>& file, const std::string& name,
                                                   std::string& error) {
    const ByteView bytes{file.data(), file.size()};
    Reader header{bytes};
    // The bytes 7F 45 4C 46 (0x7F, then "ELF") read as a little-endian number.
    if (header.U32(0) != 0x464C457F || !header.ok) return Fail(error, "not an ELF file");
    if (header.U8(4) != 2 || header.U8(5) != 1) return Fail(error, "not a 64-bit little-endian ELF file");
    const uint64_t tableOffset = header.U64(0x28);
    const uint16_t entrySize = header.U16(0x3A);
    const uint16_t sectionCount = header.U16(0x3C);
    const uint16_t namesIndex = header.U16(0x3E);
    if (!header.ok) return Fail(error, "the ELF header is cut off");
    if (entrySize != kElfSectionHeaderSize) return Fail(error, "unexpected ELF section header size " + std::to_string(entrySize));
    // Checking the whole table once, before any entry is read, also keeps the sum of tableOffset
    // and an entry's position from wrapping.
    if (!bytes.Has(tableOffset, uint64_t{sectionCount} * kElfSectionHeaderSize)) {
        return Fail(error, "the ELF section table runs past the end of the file");
    }
    ElfSectionHeader namesSection;
    // With no sections at all, any index is too large, so an empty table is refused here as well.
    if (namesIndex >= sectionCount || !ReadElfSectionHeader(bytes, tableOffset, namesIndex, namesSection)) {
        return Fail(error, "the ELF file has no readable section name table");
    }
    const ByteView names = SectionBytes(bytes, namesSection);
    if (names.data == nullptr) return Fail(error, "the ELF section name table lies outside the file");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        ElfSectionHeader section;
        if (!ReadElfSectionHeader(bytes, tableOffset, i, section)) return Fail(error, "the ELF section table is cut off");
        const NameMatch match = CompareName(names, section.name, name);
        // A name outside the table ends the search even if the wanted section might come later.
        // Among sections with the same name the first one decides.
        if (match == NameMatch::outside) {
            return Fail(error, "the name of ELF section " + std::to_string(i) + " lies outside the name table");
        }
        if (match == NameMatch::other) continue;
        if (section.type == kElfNoBits) return Fail(error, "ELF section " + name + " holds no bytes in the file");
        const ByteView data = SectionBytes(bytes, section);
        // An empty section is a success with an empty vector, even when its offset lies past the
        // end of the file; a null pointer is an error only if bytes were promised.
        if (data.data == nullptr && section.size != 0) return Fail(error, "ELF section " + name + " lies outside the file");
        return data.Copy();
    }
    return Fail(error, "no ELF section " + name);
}

}  // namespace zevra::host
