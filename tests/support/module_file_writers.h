// Small module files made byte by byte for the tests of the readers: a PE
// image with exports, imports and a resource tree (its parts' offsets kept,
// for the tests that break them), an ELF file with a few sections, and a
// little-endian writer for property lists and other tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zevra::test {

using Bytes = std::vector<uint8_t>;

// Little-endian writing and patching of a growing file.
struct Writer {
    Bytes bytes;

    size_t Size() const { return bytes.size(); }
    void Put8(uint64_t value) { bytes.push_back(static_cast<uint8_t>(value)); }
    void Put(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) Put8(value >> (8 * i));
    }
    void Put16(uint64_t value) { Put(value, 2); }
    void Put32(uint64_t value) { Put(value, 4); }
    void Put64(uint64_t value) { Put(value, 8); }
    void PutText(const std::string& text, bool terminated = true) {
        for (const char c : text) Put8(static_cast<uint8_t>(c));
        if (terminated) Put8(0);
    }
    void PutBytes(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
    void Align(size_t alignment) {
        while (bytes.size() % alignment != 0) Put8(0);
    }
    void Patch(size_t offset, uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    void Patch32(size_t offset, uint64_t value) { Patch(offset, value, 4); }
};

// ------------------------------------------------------------- PE files

inline constexpr uint32_t kSectionRva = 0x1000;
inline constexpr uint32_t kSectionFileOffset = 0x200;
inline constexpr uint32_t kPeOffset = 0x40;
inline constexpr uint32_t kCoffTimeStamp = 0x5EED0001;
inline constexpr uint32_t kExportTimeStamp = 0x5EED0002;
inline constexpr uint32_t kResourceTimeStamp = 0x5EED0003;
inline constexpr uint32_t kChecksum = 0xC0FFEE;
inline constexpr uint32_t kEntryPoint = 0x1234;

inline const Bytes kPiplData = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7A};
inline const Bytes kIconData = {0xAB, 0xCD};

// Where the parts of the fixture lie, for the tests that break them.
struct PeFixture {
    Bytes file;
    bool is64 = true;
    size_t optionalHeader = 0;   // file offsets
    size_t sectionHeader = 0;
    size_t exportDirectory = 0;  // offsets inside the section
    size_t importDirectory = 0;
    size_t resourceDirectory = 0;
    size_t typeDirectoryEntry = 0;      // root entry of type "PIPL"
    size_t nameDirectory = 0;           // directory of the names of type "PIPL"
    size_t languageDirectoryEntry = 0;  // entry of language 1033
    size_t piplDataEntry = 0;
    size_t iconName = 0;
    size_t exportNames = 0;
    size_t exportNameOrdinals = 0;
    size_t nameThunks = 0;

    size_t FileOffset(size_t inSection) const { return kSectionFileOffset + inSection; }
    uint32_t Rva(size_t inSection) const { return static_cast<uint32_t>(kSectionRva + inSection); }
};

// The file ends with the last byte of its only section, so every shorter
// prefix of it is a cut-off file.
PeFixture MakePe(bool is64);

// The pieces MakePe puts together, for files laid out otherwise.
size_t PutResourceDirectory(Writer& section, uint16_t named, uint16_t numbered, uint32_t timeStamp = 0);
void PutHeaders(Writer& file, PeFixture& fixture, uint32_t sectionSize);

void Patch32(Bytes& bytes, size_t offset, uint32_t value);

// ------------------------------------------------------------ ELF files

inline constexpr size_t kElfHeaderSize = 64;
inline const Bytes kSectionBytes = {'p', 'i', 'p', 'l', 0x00, 0xFF};

struct ElfFixture {
    Bytes file;
    size_t sectionTable = 0;
};

// Sections: none, .pipl, .bss (no file bytes), .shstrtab; the section table
// comes last, so every shorter prefix cuts it.
ElfFixture MakeElf();

}  // namespace zevra::test
