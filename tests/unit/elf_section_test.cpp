// The ELF section reader on a small file made here byte by byte: every
// malformed or cut-off file must give an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/elf_section.h"
#include "tests/support/module_file_writers.h"

namespace zevra::host {
namespace {

using namespace zevra::test;

TEST(ElfSectionTest, ReadsANamedSection) {
    std::string error;
    const auto section = ReadElfSection(MakeElf().file, ".pipl", error);
    // The assertion ends the test here on failure, before the empty optional would be
    // dereferenced.
    ASSERT_TRUE(section) << error;
    EXPECT_EQ(*section, kSectionBytes);
    const auto names = ReadElfSection(MakeElf().file, ".shstrtab", error);
    ASSERT_TRUE(names) << error;
    // 22 bytes is a leading null plus .pipl, .bss and .shstrtab with their terminators: 1 + 6 + 5
    // + 10.
    EXPECT_EQ(names->size(), 22u);
}

TEST(ElfSectionTest, MissingOrEmptySectionsAreErrors) {
    std::string error;
    EXPECT_FALSE(ReadElfSection(MakeElf().file, ".rsrc", error));
    EXPECT_FALSE(error.empty());
    // Cleared so that a message left by the first call cannot pass for one from the second.
    error.clear();
    EXPECT_FALSE(ReadElfSection(MakeElf().file, ".bss", error)) << "no bytes in the file";
    EXPECT_FALSE(error.empty());
}

TEST(ElfSectionTest, EveryCutOffFileIsAnError) {
    const ElfFixture fixture = MakeElf();
    // The longest cut lacks just one byte, so the reader has to notice even the loss of the file's
    // last byte.
    for (size_t size = 0; size < fixture.file.size(); ++size) {
        const Bytes cut(fixture.file.begin(), fixture.file.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        EXPECT_FALSE(ReadElfSection(cut, ".pipl", error)) << "cut to " << size << " bytes";
        EXPECT_FALSE(error.empty()) << "cut to " << size << " bytes";
    }
}

// One overwrite of size bytes at a single place in an otherwise sound file.
struct ElfDamage {
    const char* what;
    size_t offset;  // from the start of the file, or of the section table when inTable
    bool inTable;
    uint64_t value;
    int size;
};

// Section headers are 64 bytes each, with the name at 0, the file offset at 24 and the size at 32,
// so 3 * 64 + 24 is the file offset of section 3. In the last row the sum of offset and size
// overflows: 0x40 plus that size comes to 0x30 in 64 bits, which a plain check of the end would
// accept.
const ElfDamage kElfDamages[] = {
    {"not ELF", 1, false, 'X', 1},
    {"32-bit", 4, false, 1, 1},
    {"big-endian", 5, false, 2, 1},
    {"section table past the end", 0x28, false, 0xFFFFFFFFFFFFFF00u, 8},
    {"section header size", 0x3A, false, 40, 2},
    {"more sections than the file holds", 0x3C, false, 400, 2},
    {"name table index past the table", 0x3E, false, 4, 2},
    {"name table past the end", 3 * 64 + 24, true, 0x7FFFFFFF, 8},
    {"section name past the name table", 1 * 64, true, 0x1000, 4},
    {"section data past the end", 1 * 64 + 24, true, 0xFFFF0000u, 8},
    {"section size wraps around", 1 * 64 + 32, true, 0xFFFFFFFFFFFFFFF0u, 8},
};

TEST(ElfSectionTest, MalformedFilesAreErrors) {
    for (const ElfDamage& damage : kElfDamages) {
        // Each row starts from a fresh file, so an error can come only from its own damage.
        ElfFixture fixture = MakeElf();
        Writer file{fixture.file};
        file.Patch(damage.offset + (damage.inTable ? fixture.sectionTable : 0), damage.value, damage.size);
        std::string error;
        EXPECT_FALSE(ReadElfSection(file.bytes, ".pipl", error)) << damage.what;
        EXPECT_FALSE(error.empty()) << damage.what;
    }
}

}  // namespace
}  // namespace zevra::host
