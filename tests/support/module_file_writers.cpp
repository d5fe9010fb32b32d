/*
 * Builds small PE and ELF files in memory, for code that reads modules. Tables are written with
 * zeros where an address is not yet known, and those fields are patched once their target has been
 * placed. MakePe writes the section before the headers, because the headers need its size and the
 * offsets of its directories, which the Put functions leave in the fixture. MakeElf works in one
 * pass and patches its header last.
 */
#include "tests/support/module_file_writers.h"

namespace zevra::test {

void PutExports(Writer& section, PeFixture& fixture) {
    fixture.exportDirectory = section.Size();
    section.Put32(0);
    section.Put32(kExportTimeStamp);
    section.Put32(0);
    section.Put32(0);   // module name
    section.Put32(5);   // ordinal base
    section.Put32(3);   // functions
    section.Put32(2);   // names
    // The directory's last three fields, the addresses of the function, name and name ordinal
    // tables, are filled in as each table is reached. They bring it to 40 bytes, the size
    // PutHeaders gives.
    const size_t tables = section.Size();
    section.Put32(0);
    section.Put32(0);
    section.Put32(0);
    section.Patch32(tables, fixture.Rva(section.Size()));
    section.Put32(0x1100);
    section.Put32(0x1180);  // exported by ordinal only
    section.Put32(0x1200);
    section.Patch32(tables + 4, fixture.Rva(section.Size()));
    const size_t names = fixture.exportNames = section.Size();
    section.Put32(0);
    section.Put32(0);
    section.Patch32(tables + 8, fixture.Rva(section.Size()));
    fixture.exportNameOrdinals = section.Size();
    // These are positions in the function table, without the ordinal base: PluginMain takes 0
    // (0x1100, ordinal 5) and Other takes 2 (0x1200, ordinal 7). Position 1 has no name.
    section.Put16(0);
    section.Put16(2);
    // The address is taken just before the text is written, while the section's size is still
    // where the text will start.
    section.Patch32(names, fixture.Rva(section.Size()));
    section.PutText("PluginMain");
    section.Patch32(names + 4, fixture.Rva(section.Size()));
    section.PutText("Other");
    section.Align(4);
}

// Writes one import table, with entries of 8 or 4 bytes and a zero entry to end it. The start is
// taken after the alignment, so it points at the first entry and not at the padding.
size_t PutThunks(Writer& section, const PeFixture& fixture, const std::vector<uint64_t>& entries) {
    section.Align(8);
    const size_t start = section.Size();
    const int size = fixture.is64 ? 8 : 4;
    for (const uint64_t entry : entries) section.Put(entry, size);
    section.Put(0, size);
    return start;
}

void PutImports(Writer& section, PeFixture& fixture) {
    fixture.importDirectory = section.Size();
    // Fifteen 4-byte zeros make three descriptors of 20 bytes; the third stays zero and ends the
    // list.
    for (int i = 0; i < 3 * 5; ++i) section.Put32(0);  // two descriptors and the end
    const size_t messageBox = section.Size();
    section.Put16(0x1F);  // hint
    section.PutText("MessageBoxA");
    section.Align(2);
    const size_t waitForObject = section.Size();
    section.Put16(0);
    section.PutText("WaitForSingleObject");
    // The top bit of an entry marks an import by number, here 7; without it the entry is the
    // address of a hint and name. Its place depends on the entry width.
    const uint64_t ordinalFlag = fixture.is64 ? uint64_t{1} << 63 : uint64_t{1} << 31;
    const size_t names0 = fixture.nameThunks = PutThunks(section, fixture, {fixture.Rva(messageBox), ordinalFlag | 7});
    // The address table repeats the name table, as in a file that has not been loaded.
    const size_t addresses0 = PutThunks(section, fixture, {fixture.Rva(messageBox), ordinalFlag | 7});
    const size_t addresses1 = PutThunks(section, fixture, {fixture.Rva(waitForObject)});
    const size_t user32 = section.Size();
    section.PutText("USER32.dll");
    const size_t kernel32 = section.Size();
    section.PutText("KERNEL32.dll");
    section.Align(4);
    const size_t d = fixture.importDirectory;
    // Within a descriptor, 0 holds the name table, 12 the library's name and 16 the address table.
    section.Patch32(d + 0, fixture.Rva(names0));
    section.Patch32(d + 12, fixture.Rva(user32));
    section.Patch32(d + 16, fixture.Rva(addresses0));
    // The second descriptor has no name table: its address table names the imports.
    section.Patch32(d + 20 + 12, fixture.Rva(kernel32));
    section.Patch32(d + 20 + 16, fixture.Rva(addresses1));
}

// The header takes 16 bytes and each entry 8, so callers patch the first entry at start + 16 and
// the second at start + 24. Named entries come before numbered ones.
size_t PutResourceDirectory(Writer& section, uint16_t named, uint16_t numbered, uint32_t timeStamp) {
    const size_t start = section.Size();
    section.Put32(0);
    section.Put32(timeStamp);
    section.Put32(0);
    section.Put16(named);
    section.Put16(numbered);
    for (int i = 0; i < named + numbered; ++i) section.Put64(0);
    return start;
}

void PutResources(Writer& section, PeFixture& fixture) {
    // In an entry's first field this bit means a text name instead of a number; in its second,
    // another directory instead of a data entry.
    constexpr uint32_t kHigh = 0x80000000u;
    const size_t base = fixture.resourceDirectory = section.Size();
    // Names, directories and data entries are found by their distance from the root directory, not
    // by their address in the loaded module.
    const auto relative = [&](size_t offset) { return static_cast<uint32_t>(offset - base); };
    const size_t root = PutResourceDirectory(section, 1, 1, kResourceTimeStamp);
    fixture.typeDirectoryEntry = root + 16;
    const size_t piplNames = fixture.nameDirectory = PutResourceDirectory(section, 0, 1);
    const size_t piplLanguages = PutResourceDirectory(section, 0, 1);
    fixture.languageDirectoryEntry = piplLanguages + 16;
    const size_t iconNames = PutResourceDirectory(section, 1, 0);
    const size_t iconLanguages = PutResourceDirectory(section, 0, 1);
    const size_t piplType = section.Size();
    // Resource names begin with their length in 16-bit units and have no terminator.
    section.Put16(4);
    for (const char c : std::string("PIPL")) section.Put16(static_cast<uint8_t>(c));
    const size_t iconName = fixture.iconName = section.Size();
    section.Put16(2);
    section.Put16('I');
    section.Put16(0xE9);  // a name outside ASCII
    section.Align(4);
    fixture.piplDataEntry = section.Size();
    // Only the first 8 bytes, address and size, are patched below; the other 8 stay zero.
    section.PutBytes(Bytes(16, 0));
    const size_t iconEntry = section.Size();
    section.PutBytes(Bytes(16, 0));
    const size_t piplData = section.Size();
    section.PutBytes(kPiplData);
    section.Align(4);
    const size_t iconData = section.Size();
    section.PutBytes(kIconData);
    section.Align(4);

    section.Patch32(root + 16, kHigh | relative(piplType));
    section.Patch32(root + 20, kHigh | relative(piplNames));
    section.Patch32(root + 24, 3);  // a numbered type
    section.Patch32(root + 28, kHigh | relative(iconNames));
    section.Patch32(piplNames + 16, 16000);
    section.Patch32(piplNames + 20, kHigh | relative(piplLanguages));
    section.Patch32(piplLanguages + 16, 1033);
    // Without the high bit this leads to the data entry, which ends the type, name and language
    // levels.
    section.Patch32(piplLanguages + 20, relative(fixture.piplDataEntry));
    section.Patch32(iconNames + 16, kHigh | relative(iconName));
    section.Patch32(iconNames + 20, kHigh | relative(iconLanguages));
    section.Patch32(iconLanguages + 16, 0);
    section.Patch32(iconLanguages + 20, relative(iconEntry));
    // Unlike the offsets above, the data's own address is counted from the start of the module.
    section.Patch32(fixture.piplDataEntry, fixture.Rva(piplData));
    section.Patch32(fixture.piplDataEntry + 4, kPiplData.size());
    section.Patch32(iconEntry, fixture.Rva(iconData));
    section.Patch32(iconEntry + 4, kIconData.size());
}

// Growing the file with resize fills the gaps with zeros up to each field's fixed offset. Fields
// must be written in rising order, as a resize to an earlier offset would cut off what is already
// there.
void PutHeaders(Writer& file, PeFixture& fixture, uint32_t sectionSize) {
    file.Put16(0x5A4D);
    file.bytes.resize(0x3C, 0);
    file.Put32(kPeOffset);
    file.bytes.resize(kPeOffset, 0);
    file.Put32(0x00004550);
    const uint16_t optionalSize = fixture.is64 ? 240 : 224;
    file.Put16(fixture.is64 ? 0x8664 : 0x14C);
    file.Put16(1);  // sections
    file.Put32(kCoffTimeStamp);
    file.Put32(0);
    file.Put32(0);
    file.Put16(optionalSize);
    file.Put16(0x2022);  // executable, large address aware, DLL
    fixture.optionalHeader = file.Size();
    file.Put16(fixture.is64 ? 0x20B : 0x10B);
    file.bytes.resize(fixture.optionalHeader + 16, 0);
    file.Put32(kEntryPoint);
    file.bytes.resize(fixture.optionalHeader + 64, 0);
    file.Put32(kChecksum);
    // The count and 16 directories of 8 bytes end the optional header: 108 + 4 + 128 = 240 for 64
    // bits, 92 + 4 + 128 = 224 for 32.
    const size_t directoryCount = fixture.optionalHeader + (fixture.is64 ? 108 : 92);
    file.bytes.resize(directoryCount, 0);
    file.Put32(16);
    const size_t directories = file.Size();
    file.bytes.resize(fixture.optionalHeader + optionalSize, 0);
    const auto setDirectory = [&](int index, size_t inSection, uint32_t size) {
        file.Patch32(directories + 8 * static_cast<size_t>(index), fixture.Rva(inSection));
        file.Patch32(directories + 8 * static_cast<size_t>(index) + 4, size);
    };
    setDirectory(0, fixture.exportDirectory, 40);
    setDirectory(1, fixture.importDirectory, 60);
    setDirectory(2, fixture.resourceDirectory, 0x100);
    fixture.sectionHeader = file.Size();
    // The name field is 8 bytes, so ".data" goes in without a terminator and the resize pads it.
    file.PutText(".data", false);
    file.bytes.resize(fixture.sectionHeader + 8, 0);
    file.Put32(sectionSize);  // virtual size
    file.Put32(kSectionRva);
    file.Put32(sectionSize);  // raw size
    file.Put32(kSectionFileOffset);
    file.bytes.resize(fixture.sectionHeader + 36, 0);
    file.Put32(0xC0000040);
    // The section's bytes are appended next and must begin at the offset its header states.
    file.bytes.resize(kSectionFileOffset, 0);
}

// In the fixture, the offsets set by the Put functions for the section count from the section's
// start, while optionalHeader and sectionHeader count from the file's start.
PeFixture MakePe(bool is64) {
    PeFixture fixture;
    fixture.is64 = is64;
    Writer section;
    PutExports(section, fixture);
    PutImports(section, fixture);
    PutResources(section, fixture);
    Writer file;
    PutHeaders(file, fixture, static_cast<uint32_t>(section.Size()));
    file.PutBytes(section.bytes);
    fixture.file = file.bytes;
    return fixture;
}


// Overwrites four existing bytes, low byte first: 0x1100 becomes 00 11 00 00. The offset must
// leave room for all four.
void Patch32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The fields add up to 64 bytes, the entry size MakeElf puts in the header.
void PutElfSection(Writer& file, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    file.Put32(name);
    file.Put32(type);
    file.Put64(0);  // flags
    file.Put64(0);  // address
    file.Put64(offset);
    file.Put64(size);
    file.Put32(0);
    file.Put32(0);
    file.Put64(1);
    file.Put64(0);
}

ElfFixture MakeElf() {
    Writer file;
    // The literal is split because the E of ELF would otherwise be read as part of the hex escape.
    file.PutText("\x7F" "ELF", false);
    file.Put8(2);  // 64-bit
    file.Put8(1);  // little-endian
    file.Put8(1);
    file.bytes.resize(16, 0);
    file.Put16(3);  // shared object
    file.Put16(62);
    file.Put32(1);
    file.bytes.resize(kElfHeaderSize, 0);
    const size_t data = file.Size();
    file.PutBytes(kSectionBytes);
    const size_t names = file.Size();
    file.Put8(0);
    file.PutText(".pipl");
    file.PutText(".bss");
    file.PutText(".shstrtab");
    const size_t namesSize = file.Size() - names;
    file.Align(8);
    ElfFixture fixture;
    fixture.sectionTable = file.Size();
    PutElfSection(file, 0, 0, 0, 0);
    // The first argument is the name's offset in the name table: after the leading zero byte,
    // .pipl is at 1, .bss at 7 and .shstrtab at 12.
    PutElfSection(file, 1, 1, data, kSectionBytes.size());
    // Type 8 occupies no bytes in the file, so its offset can lie far beyond the end; a reader
    // that followed it would run out of data.
    PutElfSection(file, 7, 8, 0x10000000, 0x100);
    PutElfSection(file, 12, 3, names, namesSize);
    // The header was zero-filled until the table's place was known. It now gets that offset, the
    // entry size, the count of 4 and the index of the name table, 3.
    file.Patch(0x28, fixture.sectionTable, 8);
    file.Patch(0x3A, 64, 2);
    file.Patch(0x3C, 4, 2);
    file.Patch(0x3E, 3, 2);
    fixture.file = file.bytes;
    return fixture;
}

}  // namespace zevra::test
