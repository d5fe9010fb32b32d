// The module file readers on small files made here byte by byte: a PE image
// with exports, imports and a resource tree, an ELF file with a few sections,
// and property lists. Every malformed or cut-off file must give an error, and
// no read may leave the buffer (the sanitizer build catches one that does).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/module_file.h"
#include "tests/support/sanitizers.h"

namespace zevra::host {
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian writing and patching of a growing file.
struct Writer {
    // The size of the buffer is also the write position: a builder notes Size() before it writes a
    // part and later patches that offset into the fields that point to the part.
    Bytes bytes;

    size_t Size() const { return bytes.size(); }
    void Put8(uint64_t value) { bytes.push_back(static_cast<uint8_t>(value)); }
    // Put8 keeps the low eight bits of what it gets, so shifting by 8 * i emits the lowest byte
    // first: Put(0x1234, 2) appends 34 12.
    void Put(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) Put8(value >> (8 * i));
    }
    void Put16(uint64_t value) { Put(value, 2); }
    void Put32(uint64_t value) { Put(value, 4); }
    void Put64(uint64_t value) { Put(value, 8); }
    // The terminator is left out for the ELF magic and for the PE section name, which is filled up
    // to its fixed width by a resize.
    void PutText(const std::string& text, bool terminated = true) {
        for (const char c : text) Put8(static_cast<uint8_t>(c));
        if (terminated) Put8(0);
    }
    void PutBytes(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
    // Alignment counts from the start of this writer. For the PE section that still holds in the
    // file and in memory, because the section begins at 0x200 and 0x1000, both multiples of 8.
    void Align(size_t alignment) {
        while (bytes.size() % alignment != 0) Put8(0);
    }
    // Overwrites in place and never grows the buffer, so the bytes from offset to offset + size
    // must have been written already.
    void Patch(size_t offset, uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    void Patch32(size_t offset, uint64_t value) { Patch(offset, value, 4); }
};

// ------------------------------------------------------------- PE fixture

constexpr uint32_t kSectionRva = 0x1000;
// Byte n of the section lies at file offset 0x200 + n and at RVA 0x1000 + n. The headers must end
// before 0x200, since PutHeaders resizes the file to that length; the larger, 64-bit ones end at
// 0x40 + 4 + 20 + 240 + 40 = 0x170.
constexpr uint32_t kSectionFileOffset = 0x200;
constexpr uint32_t kPeOffset = 0x40;
// The three stamps differ, so a reader that takes one from the wrong header fails the comparison.
constexpr uint32_t kCoffTimeStamp = 0x5EED0001;
constexpr uint32_t kExportTimeStamp = 0x5EED0002;
constexpr uint32_t kResourceTimeStamp = 0x5EED0003;
constexpr uint32_t kChecksum = 0xC0FFEE;
constexpr uint32_t kEntryPoint = 0x1234;

// Seven and two bytes, neither a multiple of 4. The section pads both, so a reader that returned
// the padded length would be caught.
const Bytes kPiplData = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7A};
const Bytes kIconData = {0xAB, 0xCD};

// Where the parts of the fixture lie, for the tests that break them.
struct PeFixture {
    Bytes file;
    // Must be set before the parts are written: it decides the width of the import thunks, the
    // ordinal flag and the size of the optional header.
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

    // A test that changes a byte of the file needs FileOffset; a pointer stored in the file needs
    // Rva, apart from the offsets within the resource tree.
    size_t FileOffset(size_t inSection) const { return kSectionFileOffset + inSection; }
    uint32_t Rva(size_t inSection) const { return static_cast<uint32_t>(kSectionRva + inSection); }
};

// Writes a 40-byte export directory, then its three tables and the names. Three functions share
// two names, which leaves the middle one to be exported by ordinal alone.
void PutExports(Writer& section, PeFixture& fixture) {
    fixture.exportDirectory = section.Size();
    section.Put32(0);
    section.Put32(kExportTimeStamp);
    section.Put32(0);
    section.Put32(0);   // module name
    section.Put32(5);   // ordinal base
    section.Put32(3);   // functions
    section.Put32(2);   // names
    // The last three directory fields are the RVAs of the function, name and name ordinal tables.
    // They start as zeros and are patched as each table's position becomes known.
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
    // These are indexes into the function table, without the ordinal base: "PluginMain" is
    // function 0 with ordinal 5 + 0 = 5, and "Other" is function 2 with ordinal 7.
    section.Put16(0);
    section.Put16(2);
    section.Patch32(names, fixture.Rva(section.Size()));
    section.PutText("PluginMain");
    section.Patch32(names + 4, fixture.Rva(section.Size()));
    section.PutText("Other");
    section.Align(4);
}

// Writes one import thunk table, ended by a zero entry, and returns its offset. The offset is
// taken after the alignment, so it names the first entry and not the fill.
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
    // A descriptor has five 32-bit fields, so this is 3 * 20 = 60 bytes, the size PutHeaders gives
    // the import directory. The last 20 stay zero and end the list.
    for (int i = 0; i < 3 * 5; ++i) section.Put32(0);  // two descriptors and the end
    const size_t messageBox = section.Size();
    // A thunk for a named import points to this two-byte hint, and the name follows it directly.
    section.Put16(0x1F);  // hint
    section.PutText("MessageBoxA");
    section.Align(2);
    const size_t waitForObject = section.Size();
    section.Put16(0);
    section.PutText("WaitForSingleObject");
    // The top bit of a thunk marks an import by ordinal, so its position depends on the thunk
    // width. Here ordinal 7 is imported that way and is expected back as "#7".
    const uint64_t ordinalFlag = fixture.is64 ? uint64_t{1} << 63 : uint64_t{1} << 31;
    const size_t names0 = fixture.nameThunks = PutThunks(section, fixture, {fixture.Rva(messageBox), ordinalFlag | 7});
    const size_t addresses0 = PutThunks(section, fixture, {fixture.Rva(messageBox), ordinalFlag | 7});
    const size_t addresses1 = PutThunks(section, fixture, {fixture.Rva(waitForObject)});
    const size_t user32 = section.Size();
    section.PutText("USER32.dll");
    const size_t kernel32 = section.Size();
    section.PutText("KERNEL32.dll");
    section.Align(4);
    // Within a descriptor, offset 0 holds the RVA of the name table, 12 that of the DLL name and
    // 16 that of the address table; the second descriptor starts 20 bytes later.
    const size_t d = fixture.importDirectory;
    section.Patch32(d + 0, fixture.Rva(names0));
    section.Patch32(d + 12, fixture.Rva(user32));
    section.Patch32(d + 16, fixture.Rva(addresses0));
    // The second descriptor has no name table: its address table names the imports.
    section.Patch32(d + 20 + 12, fixture.Rva(kernel32));
    section.Patch32(d + 20 + 16, fixture.Rva(addresses1));
}

// Writes a 16-byte directory header and zeroed 8-byte entries, so entry i is at the returned
// offset + 16 + 8 * i. The caller fills the entries in, named ones first.
size_t PutResourceDirectory(Writer& section, uint16_t named, uint16_t numbered, uint32_t timeStamp = 0) {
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
    // In the first field of an entry the high bit says that the id is a string; in the second it
    // says that the offset leads to another directory and not to a data entry.
    constexpr uint32_t kHigh = 0x80000000u;
    const size_t base = fixture.resourceDirectory = section.Size();
    // Offsets inside the tree count from its root directory. The data entries are the exception:
    // they hold RVAs.
    const auto relative = [&](size_t offset) { return static_cast<uint32_t>(offset - base); };
    // The tree has two branches of three levels: "PIPL", 16000, 1033 for the property list, and
    // type 3, a string name, language 0 for the icon. Directories, strings, data entries and data
    // are laid out first; the links between them are patched in at the end.
    const size_t root = PutResourceDirectory(section, 1, 1, kResourceTimeStamp);
    fixture.typeDirectoryEntry = root + 16;
    const size_t piplNames = fixture.nameDirectory = PutResourceDirectory(section, 0, 1);
    const size_t piplLanguages = PutResourceDirectory(section, 0, 1);
    fixture.languageDirectoryEntry = piplLanguages + 16;
    const size_t iconNames = PutResourceDirectory(section, 1, 0);
    const size_t iconLanguages = PutResourceDirectory(section, 0, 1);
    const size_t piplType = section.Size();
    // A resource string is a count of UTF-16 units and then the units, with no terminator.
    section.Put16(4);
    for (const char c : std::string("PIPL")) section.Put16(static_cast<uint8_t>(c));
    const size_t iconName = fixture.iconName = section.Size();
    section.Put16(2);
    section.Put16('I');
    // U+00E9 becomes the two UTF-8 bytes C3 A9 in the name the reader returns.
    section.Put16(0xE9);  // a name outside ASCII
    section.Align(4);
    fixture.piplDataEntry = section.Size();
    // A data entry is 16 bytes: the RVA, the size, and two fields that stay zero here.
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
    section.Patch32(piplLanguages + 20, relative(fixture.piplDataEntry));
    section.Patch32(iconNames + 16, kHigh | relative(iconName));
    section.Patch32(iconNames + 20, kHigh | relative(iconLanguages));
    section.Patch32(iconLanguages + 16, 0);
    section.Patch32(iconLanguages + 20, relative(iconEntry));
    // This is an RVA, unlike the tree offsets above, so the reader has to look the address up in
    // the section table.
    section.Patch32(fixture.piplDataEntry, fixture.Rva(piplData));
    section.Patch32(fixture.piplDataEntry + 4, kPiplData.size());
    section.Patch32(iconEntry, fixture.Rva(iconData));
    section.Patch32(iconEntry + 4, kIconData.size());
}

// Expects an empty file and a finished section: the directories need the offsets recorded while
// the section was built, and the section header needs its size. Gaps between the fields that
// matter are filled with zeros by resizing to the next field's offset.
void PutHeaders(Writer& file, PeFixture& fixture, uint32_t sectionSize) {
    // 0x5A4D is "MZ" in file order. The field at 0x3C gives the offset of the PE signature, "PE"
    // and two zero bytes.
    file.Put16(0x5A4D);
    file.bytes.resize(0x3C, 0);
    file.Put32(kPeOffset);
    file.bytes.resize(kPeOffset, 0);
    file.Put32(0x00004550);
    // The fixed part is 112 bytes in PE32+ and 96 in PE32; sixteen directories of 8 bytes add 128,
    // which gives 240 and 224.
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
    // The directory count sits right before the directories, so they begin at 112 or 96 bytes into
    // the optional header.
    const size_t directoryCount = fixture.optionalHeader + (fixture.is64 ? 108 : 92);
    file.bytes.resize(directoryCount, 0);
    file.Put32(16);
    const size_t directories = file.Size();
    file.bytes.resize(fixture.optionalHeader + optionalSize, 0);
    // Each directory is an RVA and a size. Index 0 is for exports, 1 for imports and 2 for
    // resources; the others stay zero, which means absent.
    const auto setDirectory = [&](int index, size_t inSection, uint32_t size) {
        file.Patch32(directories + 8 * static_cast<size_t>(index), fixture.Rva(inSection));
        file.Patch32(directories + 8 * static_cast<size_t>(index) + 4, size);
    };
    setDirectory(0, fixture.exportDirectory, 40);
    setDirectory(1, fixture.importDirectory, 60);
    setDirectory(2, fixture.resourceDirectory, 0x100);
    fixture.sectionHeader = file.Size();
    file.PutText(".data", false);
    file.bytes.resize(fixture.sectionHeader + 8, 0);
    file.Put32(sectionSize);  // virtual size
    file.Put32(kSectionRva);
    file.Put32(sectionSize);  // raw size
    file.Put32(kSectionFileOffset);
    file.bytes.resize(fixture.sectionHeader + 36, 0);
    // The flags for initialized data that can be read and written.
    file.Put32(0xC0000040);
    // Fills up to the section's file offset, so that the caller can append the section bytes
    // directly.
    file.bytes.resize(kSectionFileOffset, 0);
}

// The file ends with the last byte of its only section, so every shorter
// prefix of it is a cut-off file.
PeFixture MakePe(bool is64) {
    PeFixture fixture;
    fixture.is64 = is64;
    Writer section;
    // Exports, imports and resources record their offsets in the fixture, and PutHeaders reads
    // them, so the headers are made last although they come first in the file.
    PutExports(section, fixture);
    PutImports(section, fixture);
    PutResources(section, fixture);
    Writer file;
    PutHeaders(file, fixture, static_cast<uint32_t>(section.Size()));
    file.PutBytes(section.bytes);
    fixture.file = file.bytes;
    return fixture;
}

// The same little-endian write as Writer::Patch32, for a finished file. The four bytes must lie
// inside it.
void Patch32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The parameter is is64: true runs a test on a PE32+ file, false on a PE32 file.
class PeImageTest : public ::testing::TestWithParam<bool> {};

TEST_P(PeImageTest, ReadsHeadersSectionsAndStamps) {
    const PeFixture fixture = MakePe(GetParam());
    std::string error;
    const auto image = ReadPeImage(fixture.file, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->machine, GetParam() ? 0x8664 : 0x14C);
    EXPECT_EQ(image->is64, GetParam());
    EXPECT_TRUE(image->isDll);
    EXPECT_EQ(image->timeDateStamp, kCoffTimeStamp);
    EXPECT_EQ(image->exportTimeDateStamp, kExportTimeStamp);
    EXPECT_EQ(image->resourceTimeDateStamp, kResourceTimeStamp);
    EXPECT_EQ(image->checksum, kChecksum);
    EXPECT_EQ(image->addressOfEntryPoint, kEntryPoint);
    // MakePe leaves the debug directory at zero; SeesADebugDirectory fills it in.
    EXPECT_FALSE(image->hasDebugDirectory);
    ASSERT_EQ(image->sections.size(), 1u);
    EXPECT_EQ(image->sections[0].name, ".data");
    EXPECT_EQ(image->sections[0].virtualAddress, kSectionRva);
    EXPECT_EQ(image->sections[0].rawOffset, kSectionFileOffset);
    // The section is the last thing in the file, so its raw size is whatever follows the headers.
    EXPECT_EQ(image->sections[0].rawSize, fixture.file.size() - kSectionFileOffset);
    EXPECT_EQ(image->sections[0].characteristics, 0xC0000040u);
}

TEST_P(PeImageTest, ReadsExportsWithOrdinalsFromTheBase) {
    std::string error;
    const auto image = ReadPeImage(MakePe(GetParam()).file, error);
    ASSERT_TRUE(image) << error;
    // The exports come in the order of the function table, not of the names. The function without
    // a name stays in the list with an empty one, and its ordinal is the base plus its index, 5 +
    // 1 = 6.
    ASSERT_EQ(image->exports.size(), 3u);
    EXPECT_EQ(image->exports[0].name, "PluginMain");
    EXPECT_EQ(image->exports[0].ordinal, 5u);
    EXPECT_EQ(image->exports[0].rva, 0x1100u);
    EXPECT_EQ(image->exports[1].name, "");
    EXPECT_EQ(image->exports[1].ordinal, 6u);
    EXPECT_EQ(image->exports[1].rva, 0x1180u);
    EXPECT_EQ(image->exports[2].name, "Other");
    EXPECT_EQ(image->exports[2].ordinal, 7u);
}

TEST_P(PeImageTest, ReadsImportsByNameAndByOrdinal) {
    std::string error;
    const auto image = ReadPeImage(MakePe(GetParam()).file, error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->imports.size(), 2u);
    EXPECT_EQ(image->imports[0].dll, "USER32.dll");
    // The first DLL is read through its name table. The second has just an address table, and its
    // import must be found all the same.
    EXPECT_EQ(image->imports[0].functions, (std::vector<std::string>{"MessageBoxA", "#7"}));
    EXPECT_EQ(image->imports[1].dll, "KERNEL32.dll");
    EXPECT_EQ(image->imports[1].functions, (std::vector<std::string>{"WaitForSingleObject"}));
}

TEST_P(PeImageTest, ReadsResourceTreeWithStringAndNumberedIds) {
    std::string error;
    const auto image = ReadPeImage(MakePe(GetParam()).file, error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->resources.size(), 2u);
    EXPECT_EQ(image->resources[0].type, "PIPL");
    // Numbered ids are given as "#" and the decimal number, which tells them from string names
    // such as "PIPL".
    EXPECT_EQ(image->resources[0].name, "#16000");
    EXPECT_EQ(image->resources[0].language, 1033);
    EXPECT_EQ(image->resources[0].data, kPiplData);
    EXPECT_EQ(image->resources[1].type, "#3");
    EXPECT_EQ(image->resources[1].name, "I\xC3\xA9");
    EXPECT_EQ(image->resources[1].language, 0);
    EXPECT_EQ(image->resources[1].data, kIconData);
}

TEST_P(PeImageTest, SeesADebugDirectory) {
    PeFixture fixture = MakePe(GetParam());
    // The debug directory has index 6, 48 bytes past the first one: offset 160 in a PE32+ optional
    // header and 144 in a PE32 one. The 28 bytes set below are the size of one debug entry.
    const size_t debugEntry = fixture.optionalHeader + (fixture.is64 ? 112 : 96) + 8 * 6;
    Patch32(fixture.file, debugEntry, fixture.Rva(0));
    Patch32(fixture.file, debugEntry + 4, 28);
    std::string error;
    const auto image = ReadPeImage(fixture.file, error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->hasDebugDirectory);
}

TEST_P(PeImageTest, EveryCutOffFileIsAnError) {
    const PeFixture fixture = MakePe(GetParam());
    // The full length is left out because that file is valid. Each prefix is copied into a vector
    // of its own, so a read past the cut leaves the allocation and does not land on the remaining
    // bytes of the fixture.
    for (size_t size = 0; size < fixture.file.size(); ++size) {
        const Bytes cut(fixture.file.begin(), fixture.file.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        EXPECT_FALSE(ReadPeImage(cut, error)) << "cut to " << size << " bytes";
        EXPECT_FALSE(error.empty()) << "cut to " << size << " bytes";
    }
}

// One way to break a valid fixture. The function gets the whole fixture and not just its bytes,
// because the offsets to change depend on is64 and on where the parts were laid.
struct PeDamage {
    const char* what;
    std::function<void(PeFixture&)> damage;
};

// Offsets inside the resource tree are from its start; 0x80000000 marks a directory.
uint32_t TreeOffset(const PeFixture& fixture, size_t inSection) {
    // The part must lie at or after the resource directory, or the unsigned difference wraps.
    return static_cast<uint32_t>(inSection - fixture.resourceDirectory);
}

// Each entry spoils one thing in an otherwise valid file, so a refusal can be traced to it. Some
// values aim at arithmetic: a raw size of 0xFFFFFFF0 added to the raw offset 0x200 is 0x1F0 in 32
// bits, which would seem to end inside the file.
const PeDamage kPeDamages[] = {
    {"no MZ", [](PeFixture& f) { f.file[0] = 'X'; }},
    {"PE header offset past the end", [](PeFixture& f) { Patch32(f.file, 0x3C, 0xFFFFFFF0u); }},
    {"no PE signature", [](PeFixture& f) { f.file[kPeOffset + 1] = 'Q'; }},
    {"unknown optional header magic", [](PeFixture& f) { f.file[f.optionalHeader] = 0x07; }},
    {"optional header too small for its directories",
     [](PeFixture& f) {
         // The optional header size becomes 0x70 = 112 bytes. That leaves no room for directories
         // in PE32+ and room for two in PE32, while the count field still says 16.
         f.file[kPeOffset + 20] = 0x70;
         f.file[kPeOffset + 21] = 0;
     }},
    {"more sections than the table holds",
     [](PeFixture& f) {
         // The section count becomes 65535, far more 40-byte headers than the file has bytes for.
         f.file[kPeOffset + 6] = 0xFF;
         f.file[kPeOffset + 7] = 0xFF;
     }},
    {"section data past the end", [](PeFixture& f) { Patch32(f.file, f.sectionHeader + 20, 0x7FFFFF00u); }},
    {"section size wraps around", [](PeFixture& f) { Patch32(f.file, f.sectionHeader + 16, 0xFFFFFFF0u); }},
    {"export table far too long",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.exportDirectory + 20), 0x40000000u); }},
    {"export directory outside every section",
     [](PeFixture& f) { Patch32(f.file, f.optionalHeader + (f.is64 ? 112 : 96), 0x00900000u); }},
    {"export name of no function",
     [](PeFixture& f) { f.file[f.FileOffset(f.exportNameOrdinals + 2)] = 9; }},
    {"export name outside the file", [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.exportNames), 0x7FFFFFF0u); }},
    {"import directory without an end",
     [](PeFixture& f) {
         // Moves the import directory to 8 bytes before the end of the section. A 20-byte
         // descriptor does not fit there, so the reader runs out of section before it meets a zero
         // descriptor.
         Patch32(f.file, f.optionalHeader + (f.is64 ? 120 : 104),
                 static_cast<uint32_t>(kSectionRva + f.file.size() - kSectionFileOffset - 8));
     }},
    {"imported DLL name outside the file",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.importDirectory + 12), 0x00FF0000u); }},
    {"import address table outside the file",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.importDirectory + 20 + 16), 0x00FF0000u); }},
    {"imported function name outside the file",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.nameThunks), 0x00FF0000u); }},
    {"resource tree back to its root",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.typeDirectoryEntry + 4), 0x80000000u); }},
    {"resource directory pointing at itself",
     [](PeFixture& f) {
         // The directory's first entry names that same directory as its child, so a reader that
         // followed it without a limit on depth would never finish.
         Patch32(f.file, f.FileOffset(f.nameDirectory + 20), 0x80000000u | TreeOffset(f, f.nameDirectory));
     }},
    {"resource data where a directory belongs",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.typeDirectoryEntry + 4), TreeOffset(f, f.piplDataEntry)); }},
    {"resource tree deeper than three levels",
     [](PeFixture& f) {
         // The language entry should lead to data. Marked as a directory, it would open a fourth
         // level.
         Patch32(f.file, f.FileOffset(f.languageDirectoryEntry + 4), 0x80000000u | TreeOffset(f, f.nameDirectory));
     }},
    {"resource language with a string name",
     [](PeFixture& f) {
         // The high bit turns the language id into a string reference. The string itself is well
         // formed, so the refusal has to come from its place at the language level.
         Patch32(f.file, f.FileOffset(f.languageDirectoryEntry), 0x80000000u | TreeOffset(f, f.iconName));
     }},
    {"resource directory past the section",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.typeDirectoryEntry + 4), 0x80FFFFF0u); }},
    {"resource name longer than the section",
     [](PeFixture& f) {
         // The name now claims 65535 units, or 131070 bytes, in a section much shorter than that.
         f.file[f.FileOffset(f.iconName)] = 0xFF;
         f.file[f.FileOffset(f.iconName + 1)] = 0xFF;
     }},
    {"resource data longer than the section",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.piplDataEntry + 4), 0x10000u); }},
    {"resource data outside every section", [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.piplDataEntry), 0); }},
};

// The fixture is made anew for each case, so no damage carries over to the next. Besides the
// refusal, the reader must leave an error text.
TEST_P(PeImageTest, MalformedFilesAreErrors) {
    for (const PeDamage& damage : kPeDamages) {
        PeFixture fixture = MakePe(GetParam());
        damage.damage(fixture);
        std::string error;
        EXPECT_FALSE(ReadPeImage(fixture.file, error)) << damage.what;
        EXPECT_FALSE(error.empty()) << damage.what;
    }
}

// Any single byte changed anywhere: an image or an error, and no read outside
// the buffer.
TEST_P(PeImageTest, SurvivesEveryByteChanged) {
    const PeFixture fixture = MakePe(GetParam());
    // The four values are the extremes of a byte read as unsigned or signed, which push sizes,
    // counts and offsets to their limits. Some changes do no harm, and a value may equal the byte
    // already there, so the outcome is left open; a refusal must still come with a text.
    for (size_t offset = 0; offset < fixture.file.size(); ++offset) {
        for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes file = fixture.file;
            file[offset] = value;
            std::string error;
            if (!ReadPeImage(file, error)) {
                EXPECT_FALSE(error.empty()) << "byte " << offset;
            }
        }
    }
}

// The generator replaces the default suffixes 0 and 1 by the format's name in the test names.
INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeImageTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Pe32Plus" : "Pe32"; });

// ------------------------------------------------------------ ELF fixture

constexpr size_t kElfHeaderSize = 64;
// The zero in the middle catches a reader that treats section contents as text and stops there.
const Bytes kSectionBytes = {'p', 'i', 'p', 'l', 0x00, 0xFF};

struct ElfFixture {
    Bytes file;
    size_t sectionTable = 0;
};

// Writes one 64-byte entry of the section table. The name is an offset into the name table, while
// the data offset counts from the start of the file.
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

// Sections: none, .pipl, .bss (no file bytes), .shstrtab; the section table
// comes last, so every shorter prefix cuts it.
ElfFixture MakeElf() {
    Writer file;
    // The literal is split because E is a hex digit: in one piece, the escape would run on into
    // the letters after 7F.
    file.PutText("\x7F" "ELF", false);
    file.Put8(2);  // 64-bit
    file.Put8(1);  // little-endian
    file.Put8(1);
    file.bytes.resize(16, 0);
    file.Put16(3);  // shared object
    // 62 is the machine number of x86-64.
    file.Put16(62);
    file.Put32(1);
    file.bytes.resize(kElfHeaderSize, 0);
    const size_t data = file.Size();
    file.PutBytes(kSectionBytes);
    const size_t names = file.Size();
    // Offset 0 of the name table is the empty name. After it, ".pipl" starts at 1, ".bss" at 1 + 6
    // = 7 and ".shstrtab" at 7 + 5 = 12, the name offsets used in the section table below; 10 more
    // bytes bring the table to 22.
    file.Put8(0);
    file.PutText(".pipl");
    file.PutText(".bss");
    file.PutText(".shstrtab");
    const size_t namesSize = file.Size() - names;
    file.Align(8);
    ElfFixture fixture;
    fixture.sectionTable = file.Size();
    PutElfSection(file, 0, 0, 0, 0);
    PutElfSection(file, 1, 1, data, kSectionBytes.size());
    // Type 8 takes no space in the file, so this offset may lie far past the end without making
    // the file malformed. The .pipl lookup has to succeed with this section present.
    PutElfSection(file, 7, 8, 0x10000000, 0x100);
    PutElfSection(file, 12, 3, names, namesSize);
    // The header fields that lead to the sections: the table's offset at 0x28, the entry size at
    // 0x3A, the number of entries at 0x3C and the index of the name table at 0x3E. They are
    // patched in now because the table's position was unknown when the header was written.
    file.Patch(0x28, fixture.sectionTable, 8);
    file.Patch(0x3A, 64, 2);
    file.Patch(0x3C, 4, 2);
    file.Patch(0x3E, 3, 2);
    fixture.file = file.bytes;
    return fixture;
}

TEST(ElfSectionTest, ReadsANamedSection) {
    std::string error;
    const auto section = ReadElfSection(MakeElf().file, ".pipl", error);
    ASSERT_TRUE(section) << error;
    EXPECT_EQ(*section, kSectionBytes);
    const auto names = ReadElfSection(MakeElf().file, ".shstrtab", error);
    ASSERT_TRUE(names) << error;
    // The leading zero and the three terminated names: 1 + 6 + 5 + 10.
    EXPECT_EQ(names->size(), 22u);
}

TEST(ElfSectionTest, MissingOrEmptySectionsAreErrors) {
    std::string error;
    EXPECT_FALSE(ReadElfSection(MakeElf().file, ".rsrc", error));
    EXPECT_FALSE(error.empty());
    error.clear();
    // The section exists by name and has a size of 0x100, but its type says that no bytes are
    // stored.
    EXPECT_FALSE(ReadElfSection(MakeElf().file, ".bss", error)) << "no bytes in the file";
    EXPECT_FALSE(error.empty());
}

TEST(ElfSectionTest, EveryCutOffFileIsAnError) {
    const ElfFixture fixture = MakeElf();
    // Even a prefix that holds the whole .pipl data must be refused, because the table that
    // locates it comes at the end.
    for (size_t size = 0; size < fixture.file.size(); ++size) {
        const Bytes cut(fixture.file.begin(), fixture.file.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        EXPECT_FALSE(ReadElfSection(cut, ".pipl", error)) << "cut to " << size << " bytes";
        EXPECT_FALSE(error.empty()) << "cut to " << size << " bytes";
    }
}

// The value is written little-endian over size bytes. Offsets in the section table are relative
// because its place depends on the data and names before it.
struct ElfDamage {
    const char* what;
    size_t offset;  // from the start of the file, or of the section table when inTable
    bool inTable;
    uint64_t value;
    int size;
};

// Within a 64-byte entry, offset 24 is the data offset and 32 the size. Two values are chosen to
// wrap in 64 bits: a table at 0xFFFFFFFFFFFFFF00 with 4 entries of 64 bytes would end at 0, and
// .pipl data at 64 with size 0xFFFFFFFFFFFFFFF0 would end at 48.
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
        ElfFixture fixture = MakeElf();
        // The writer takes a copy of the bytes to get at Patch, so the damaged file is file.bytes
        // while the fixture keeps the intact one.
        Writer file{fixture.file};
        file.Patch(damage.offset + (damage.inTable ? fixture.sectionTable : 0), damage.value, damage.size);
        std::string error;
        EXPECT_FALSE(ReadElfSection(file.bytes, ".pipl", error)) << damage.what;
        EXPECT_FALSE(error.empty()) << damage.what;
    }
}

// ------------------------------------------------------- property lists

// Two properties: "kind" with the filter code, and "abcd" (id 7) with five
// data bytes and three bytes of zero fill.
Bytes SmallPropertyList() {
    // The list header is 10 bytes: a 16-bit signature, a 32-bit version and a 32-bit count. A
    // property has vendor, key, id and length, 16 bytes together, and data filled up to a multiple
    // of 4. That makes 10 + 20 + 24 = 54 bytes.
    return {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
            0x4D, 0x49, 0x42, 0x38, 0x64, 0x6E, 0x69, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
            0x4D, 0x46, 0x42, 0x38,
            0x4D, 0x49, 0x42, 0x38, 0x64, 0x63, 0x62, 0x61, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
            0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00};
}

TEST(PropertyListTest, FourCharCodesAreStoredBackwards) {
    // Read backwards, the bytes 4D 49 42 38 are 38 42 49 4D, "8BIM".
    const uint8_t stored[] = {0x4D, 0x49, 0x42, 0x38};
    EXPECT_EQ(FourCharCode(stored), "8BIM");
    const uint8_t kind[] = {0x64, 0x6E, 0x69, 0x6B};
    EXPECT_EQ(FourCharCode(kind), "kind");
}

TEST(PropertyListTest, DecodesHeaderAndPropertiesWithoutTheirFill) {
    std::string error;
    const auto list = DecodePropertyList(SmallPropertyList(), error);
    ASSERT_TRUE(list) << error;
    EXPECT_EQ(list->signature, 1);
    EXPECT_EQ(list->version, 0);
    ASSERT_EQ(list->properties.size(), 2u);
    EXPECT_EQ(list->properties[0].vendor, "8BIM");
    EXPECT_EQ(list->properties[0].key, "kind");
    EXPECT_EQ(list->properties[0].id, 0);
    EXPECT_EQ(list->properties[0].data, (Bytes{0x4D, 0x46, 0x42, 0x38}));
    EXPECT_EQ(list->properties[1].key, "abcd");
    EXPECT_EQ(list->properties[1].id, 7);
    // The length field says 5, so the three fill bytes are skipped and not returned.
    EXPECT_EQ(list->properties[1].data, (Bytes{1, 2, 3, 4, 5}));
}

TEST(PropertyListTest, EveryCutOffListIsAnError) {
    const Bytes list = SmallPropertyList();
    // The last few cuts remove nothing but fill and must fail as well: the fill is part of the
    // list.
    for (size_t size = 0; size < list.size(); ++size) {
        const Bytes cut(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        EXPECT_FALSE(DecodePropertyList(cut, error)) << "cut to " << size << " bytes";
        EXPECT_FALSE(error.empty()) << "cut to " << size << " bytes";
    }
}

// The length field of the first property: after the 10-byte list header and
// the property's vendor, key and id.
constexpr size_t kFirstLength = 10 + 12;

struct ListDamage {
    const char* what;
    std::function<void(Bytes&)> damage;
};

// Bytes 6 to 9 are the count, lowest first: 0x80 in byte 9 makes it negative, and 0x70 in byte 8
// makes it 0x700002, over seven million. The first length is at 22 to 25, and 28 bytes follow it,
// so the 64 of "length past the end" cannot fit.
const ListDamage kListDamages[] = {
    {"signature 2", [](Bytes& b) { b[0] = 2; }},
    {"negative count", [](Bytes& b) { b[9] = 0x80; }},
    {"one property more than stored", [](Bytes& b) { b[6] = 3; }},
    {"a count far beyond the list", [](Bytes& b) { b[8] = 0x70; }},
    {"negative length", [](Bytes& b) { b[kFirstLength + 3] = 0xFF; }},
    {"length past the end", [](Bytes& b) { b[kFirstLength] = 0x40; }},
    {"length near 2^31", [](Bytes& b) { b[kFirstLength + 3] = 0x7F; }},
    {"non-zero fill", [](Bytes& b) { b.back() = 1; }},
    {"bytes after the last property", [](Bytes& b) { b.insert(b.end(), 4, 0); }},
};

TEST(PropertyListTest, MalformedListsAreErrors) {
    for (const ListDamage& damage : kListDamages) {
        Bytes list = SmallPropertyList();
        damage.damage(list);
        std::string error;
        EXPECT_FALSE(DecodePropertyList(list, error)) << damage.what;
        EXPECT_FALSE(error.empty()) << damage.what;
    }
}

// A property built from its stored data, with text placed after any prefix.
Property MakeProperty(const std::string& key, Bytes data, const std::string& text = "", size_t zeros = 0) {
    // The data is the prefix, then the text, then the zeros. The text gets no terminator of its
    // own; with zeros at 0 it ends with the data.
    for (const char c : text) data.push_back(static_cast<uint8_t>(c));
    data.insert(data.end(), zeros, 0);
    return Property{"8BIM", key, 0, data};
}

const char kDepthEnable[] = "in (PSHOP_ImageMode, RGBMode ) || PSHOP_ImageDepth == 16";
const char kDepthUnique[] = "97b21469-1c4e-d53f-8f91-4b9143a9594d";

Property FilterCases(uint8_t flags) {
    // Seven entries of four bytes, one for each filter case. The third byte holds the flags under
    // test and the fourth, a second set of flags, stays zero.
    Bytes data(28, 0);
    for (size_t entry = 0; entry < 28; entry += 4) {
        data[entry] = 0x01;
        data[entry + 1] = 0x01;
        data[entry + 2] = flags;
    }
    return MakeProperty("fici", data);
}

// The Depth module's list as a host reads it.
PropertyList DepthList(const char* codeKey) {
    // The code key selects the processor: "8664" stands for x86-64 and "wx86" for x86. Other tests
    // replace properties by index (2 for the name, 3 for the category, 5 for the code, 11 for the
    // filter cases), so the order here must not change without them.
    PropertyList list;
    list.signature = 1;
    list.properties = {
        MakeProperty("nabo", {0x01, 0x00, 0x00, 0x00}),
        MakeProperty("kind", {0x4D, 0x46, 0x42, 0x38}),
        MakeProperty("name", {0x12}, "Depth or Zevra ", 4),
        MakeProperty("catg", {0x0E}, "Zevra", 10),
        MakeProperty("vers", {0x00, 0x00, 0x04, 0x00}),
        MakeProperty(codeKey, {}, "PluginMain", 2),
        MakeProperty("mode", {0x5F, 0x00, 0x00, 0x00}),
        MakeProperty("hstm", {0, 0, 0, 0, 0x73, 0x75, 0x6F, 0x73, 0x73, 0x75, 0x6F, 0x73, 0x80, 0x3E}, kDepthUnique, 6),
        MakeProperty("enbl", {}, kDepthEnable, 4),
        MakeProperty("ms32", {0x80, 0x84, 0x1E, 0x00, 0x80, 0x84, 0x1E, 0x00}),
        MakeProperty("flly", {0x80, 0x00, 0x00, 0x00}),
        FilterCases(0x06),
    };
    return list;
}

TEST(PropertyListTest, SummaryIsWhatAHostShows) {
    std::string error;
    const auto summary = SummarizePropertyList(DepthList("8664"), error);
    ASSERT_TRUE(summary) << error;
    EXPECT_EQ(summary->kind, "8BFM");
    EXPECT_EQ(summary->category, "Zevra");
    // The space after "Zevra" belongs to the name and is kept; the four zero bytes after it are
    // not.
    EXPECT_EQ(summary->menuName, "Depth or Zevra ");
    EXPECT_EQ(summary->processor, "x86-64");
    EXPECT_EQ(summary->entryPoint, "PluginMain");
    EXPECT_EQ(summary->enableExpression, kDepthEnable);
    // One flags byte from each of the seven filter cases.
    EXPECT_EQ(summary->filterCaseFlags, Bytes(7, 0x06));

    const auto x86 = SummarizePropertyList(DepthList("wx86"), error);
    ASSERT_TRUE(x86) << error;
    EXPECT_EQ(x86->processor, "x86");
}

// The stored length bytes are larger than the text: the text ends at the
// first zero byte, or at the end of the data when none comes.
TEST(PropertyListTest, SummaryTextsIgnoreTheLengthBytes) {
    PropertyList list = DepthList("8664");
    // The length byte says 18, but five letters follow and no zero, so the text has to stop with
    // the data.
    list.properties[2] = MakeProperty("name", {0x12}, "Depth");
    // Here the length byte is too small: it says 2, and the category is still read whole, up to
    // its zero byte.
    list.properties[3] = MakeProperty("catg", {0x02}, "Zevra", 1);
    std::string error;
    const auto summary = SummarizePropertyList(list, error);
    ASSERT_TRUE(summary) << error;
    EXPECT_EQ(summary->menuName, "Depth");
    EXPECT_EQ(summary->category, "Zevra");
}

TEST(PropertyListTest, SummaryNeedsKindNameAndEntryPoint) {
    // Each case swaps one property of a good list for a bad one. A misspelt key takes the property
    // out of the reader's sight, which stands for a missing one; the short kind and the six bytes
    // of filter cases keep their key but have an unusable length.
    const struct {
        const char* what;
        size_t property;
        Property replacement;
    } cases[] = {
        {"no kind", 1, MakeProperty("knid", {0x4D, 0x46, 0x42, 0x38})},
        {"kind too short", 1, MakeProperty("kind", {0x4D, 0x46})},
        {"no name", 2, MakeProperty("nmae", {0x12}, "Depth")},
        {"no entry point", 5, MakeProperty("x664", {}, "PluginMain", 2)},
        {"filter cases not whole entries", 11, MakeProperty("fici", {1, 1, 6, 0, 1, 1})},
    };
    for (const auto& c : cases) {
        PropertyList list = DepthList("8664");
        list.properties[c.property] = c.replacement;
        std::string error;
        EXPECT_FALSE(SummarizePropertyList(list, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(PropertyListTest, DescribesEveryPropertyOnOneLine) {
    const std::vector<std::string> lines = DescribePropertyList(DepthList("8664"));
    // The second column is the size of the stored data, prefix and zeros included: the name takes
    // 1 + 15 + 4 = 20 bytes. Modes are read from the highest bit down, so 0x5F leaves out the
    // first and third, bitmap and indexed. The terminology id is the bytes 80 3E, 0x3E80 = 16000.
    const std::vector<std::string> expected = {
        "nabo  4  int32 1",
        "kind  4  kind \"8BFM\" (filter)",
        "name  20  menu name \"Depth or Zevra \" (length byte 18)",
        "catg  16  category \"Zevra\" (length byte 14)",
        "vers  4  interface version 4.0",
        "8664  12  entry point \"PluginMain\" for x86-64",
        "mode  4  modes: grayscale, RGB, CMYK, HSL, HSB, multichannel",
        "hstm  56  terminology: version 0, class \"sous\", event \"sous\", terminology id 16000, unique string "
        "\"97b21469-1c4e-d53f-8f91-4b9143a9594d\"",
        "enbl  60  enable expression \"in (PSHOP_ImageMode, RGBMode ) || PSHOP_ImageDepth == 16\"",
        "ms32  8  largest image: height 2000000, width 2000000",
        "flly  4  supports filter layers",
    };
    // The expected list has eleven lines; the twelfth, for the filter cases, is put together from
    // caseText below. The count is asserted first because both checks index into lines.
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    // The seven cases have the same flags, so their text is shared. 0x06 combines 0x02 for blank
    // data with 0x04 for the layer mask.
    const std::string caseText =
        ": input straight data, output straight data, flags 1 0x06 (blank data, layer mask), flags 2 0x00";
    EXPECT_EQ(lines[11], "fici  28  filter cases: flat image without selection" + caseText +
                             "; flat image with selection" + caseText + "; floating selection" + caseText +
                             "; editable transparency without selection" + caseText +
                             "; editable transparency with selection" + caseText +
                             "; protected transparency without selection" + caseText +
                             "; protected transparency with selection" + caseText);
}

TEST(PropertyListTest, DescribesOtherValuesAndShortData) {
    // Besides other values of known keys, these cover the fallback to a hex dump: data too short
    // for its key, an unknown key, and a known key from another vendor. The last case also shows
    // that a vendor other than "8BIM" and a non-zero id are printed.
    const struct {
        Property property;
        std::string line;
    } cases[] = {
        {MakeProperty("mode", {0xA0, 0x00}), "mode  2  modes: bitmap, indexed"},
        {MakeProperty("mode", {0x00, 0x00, 0x00, 0x00}), "mode  4  modes: none"},
        {MakeProperty("wx86", {}, "PluginMain", 2), "wx86  12  entry point \"PluginMain\" for x86"},
        {MakeProperty("flly", {0x00, 0x00, 0x00, 0x00}), "flly  4  no filter layers"},
        {MakeProperty("vers", {0x01, 0x00, 0x05, 0x00}), "vers  4  interface version 5.1"},
        {MakeProperty("fici", {0x01, 0x01, 0x02, 0x00}),
         "fici  4  filter cases: flat image without selection: input straight data, output straight data, "
         "flags 1 0x02 (blank data), flags 2 0x00"},
        {MakeProperty("vers", {0x00, 0x04}), "vers  2  2 bytes: 00 04"},
        {MakeProperty("hstm", {0x00, 0x00}), "hstm  2  2 bytes: 00 00"},
        {MakeProperty("abcd", {0x01, 0x02, 0x03}), "abcd  3  3 bytes: 01 02 03"},
        {Property{"ABCD", "kind", 3, {0x4D, 0x46, 0x42, 0x38}}, "ABCD/kind  4  4 bytes: 4D 46 42 38 (id 3)"},
    };
    for (const auto& c : cases) {
        PropertyList list;
        list.properties = {c.property};
        const std::vector<std::string> lines = DescribePropertyList(list);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    }
}

// ---------------------------------------------------- hostile module files

// Small files whose tables point many times at one long name: a reader that
// copies the name once per reference needs gigabytes for them.
enum class Bloat { imports, exports, resourceNames };

// The section opens with 64 zero bytes: an empty export, import and resource
// directory for every directory the file does not bloat.
PeFixture BloatedPe(Bloat bloat) {
    // Only one of the three directory offsets is set below. The others keep their default 0 and so
    // point to the zero bytes at the start of the section. The fixture is a PE32+ file by default,
    // hence the 64-bit thunks.
    constexpr uint32_t kHigh = 0x80000000u;
    PeFixture fixture;
    Writer section;
    section.PutBytes(Bytes(64, 0));
    if (bloat == Bloat::imports) {
        // 4000 descriptors sharing one table of 4000 imports of one 1000-byte name.
        const size_t name = section.Size();
        section.Put16(0);
        section.PutText(std::string(1000, 'n'));
        section.Align(8);
        const size_t thunks = section.Size();
        // 4000 descriptors times 4000 thunks are 16 million references to a 1000-byte name, about
        // 16 GB if each were copied, from a file of little more than 110 KB.
        for (int i = 0; i < 4000; ++i) section.Put64(fixture.Rva(name));
        section.Put64(0);
        const size_t dll = section.Size();
        section.PutText("KERNEL32.dll");
        section.Align(4);
        fixture.importDirectory = section.Size();
        for (int i = 0; i < 4000; ++i) {
            // The five descriptor fields in file order. A zero stays zero here and is not turned
            // into an RVA, which would make it 0x1000.
            for (const size_t field : {thunks, size_t{0}, size_t{0}, dll, thunks}) {
                section.Put32(field == 0 ? 0 : fixture.Rva(field));
            }
        }
        section.PutBytes(Bytes(20, 0));
    } else if (bloat == Bloat::exports) {
        // 20000 export names, each the same 60000-byte name of one function.
        const size_t name = section.Size();
        section.PutText(std::string(60000, 'e'));
        section.Align(4);
        const size_t function = section.Size();
        section.Put32(0x1100);
        const size_t names = section.Size();
        // 20000 copies of 60000 bytes would come to 1.2 GB.
        for (int i = 0; i < 20000; ++i) section.Put32(fixture.Rva(name));
        const size_t ordinals = section.Size();
        for (int i = 0; i < 20000; ++i) section.Put16(0);
        section.Align(4);
        fixture.exportDirectory = section.Size();
        // The ten fields of the export directory: the ordinal base and the function count are 1,
        // the name count is 20000, and the RVAs of the three tables come last.
        for (const uint64_t field : {uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{1}, uint64_t{1},
                                     uint64_t{20000}, uint64_t{fixture.Rva(function)}, uint64_t{fixture.Rva(names)},
                                     uint64_t{fixture.Rva(ordinals)}}) {
            section.Put32(field);
        }
    } else {
        // A type named with 65535 units of three UTF-8 bytes each, and 10000
        // leaves of it sharing one data entry.
        const size_t root = fixture.resourceDirectory = PutResourceDirectory(section, 1, 0);
        const size_t names = PutResourceDirectory(section, 0, 1);
        const size_t languages = PutResourceDirectory(section, 0, 10000);
        const auto relative = [&](size_t offset) { return static_cast<uint32_t>(offset - root); };
        const size_t typeName = section.Size();
        section.Put16(0xFFFF);
        // In UTF-8 the name takes 65535 * 3 = 196605 bytes, so a copy for each of the 10000 leaves
        // would need almost 2 GB.
        for (int i = 0; i < 0xFFFF; ++i) section.Put16(0x4E00);
        section.Align(4);
        const size_t data = section.Size();
        // The data entry points to itself and has size 0. It is valid and adds no bytes, so the
        // names alone make up the cost.
        section.Put32(fixture.Rva(data));
        section.PutBytes(Bytes(12, 0));
        section.Patch32(root + 16, kHigh | relative(typeName));
        section.Patch32(root + 20, kHigh | relative(names));
        section.Patch32(names + 16, 16000);
        section.Patch32(names + 20, kHigh | relative(languages));
        // Just the second field of each entry is set: the high bit is clear, which makes it a
        // leaf, and the language id stays 0.
        for (size_t i = 0; i < 10000; ++i) section.Patch32(languages + 16 + 8 * i + 4, relative(data));
    }
    Writer file;
    PutHeaders(file, fixture, static_cast<uint32_t>(section.Size()));
    file.PutBytes(section.bytes);
    fixture.file = file.bytes;
    return fixture;
}

using test::kSanitized;

// The first number in statm is the size of the whole address space in pages. If the file cannot be
// read, the result is 0.
uint64_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

struct LimitedRun {
    // The defaults describe a failed run, which is what a caller gets if the pipe cannot be made.
    bool exited = false;  // false: the reader died (std::bad_alloc ends in an abort)
    bool accepted = false;
    std::string error;
};

// Runs a read in a child process whose address space may grow by 256 MiB at
// most, so that a reader without a memory budget fails at once instead of
// taking the machine.
LimitedRun RunUnderMemoryLimit(const std::function<bool(std::string&)>& read) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    // The child starts with a copy of the parent's memory, so the callback and the file it refers
    // to are there without being passed. Only the error text and the exit status have to travel
    // back.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Sanitizers reserve large ranges of address space for their own bookkeeping, which a
        // limit of this kind would break, so their builds run without it.
        if (!kSanitized) {
            // RLIMIT_AS counts everything mapped, including what the child inherited, so the
            // allowance of 256 MiB is added to what is already in use.
            const rlim_t limit = AddressSpaceInUse() + (rlim_t{256} << 20);
            const rlimit addressSpace{limit, limit};
            setrlimit(RLIMIT_AS, &addressSpace);
        }
        std::string error;
        const bool accepted = read(error);
        const ssize_t written = write(channel[1], error.data(), error.size());
        // _exit skips the exit handlers and the flushing of output buffers copied from the parent,
        // which could otherwise be printed twice. Status 0 means accepted, 1 refused, 2 refused
        // with the text lost.
        _exit(accepted ? 0 : written >= 0 ? 1 : 2);
    }
    // The parent has to close its own write end, or the loop below would wait for ever: a pipe
    // reports its end only when no writer is left.
    close(channel[1]);
    LimitedRun run;
    char buffer[4096];
    // Reading until the end before waitpid matters: a child blocked on a full pipe could never
    // exit while the parent waited for it.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) run.error.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // False when a signal ended the child, as abort does.
    run.exited = WIFEXITED(status);
    run.accepted = run.exited && WEXITSTATUS(status) == 0;
    return run;
}

TEST(HostileModuleFileTest, TablesThatRepeatLongNamesStopAtTheBudget) {
    for (const Bloat bloat : {Bloat::imports, Bloat::exports, Bloat::resourceNames}) {
        const Bytes file = BloatedPe(bloat).file;
        // Confirms that the cost lies in repeated references and not in the size of the input.
        ASSERT_LT(file.size(), 300'000u);
        const LimitedRun run = RunUnderMemoryLimit([&](std::string& error) { return ReadPeImage(file, error).has_value(); });
        // Nothing below means much if the reader died, so the test stops here and names the case.
        ASSERT_TRUE(run.exited) << "the reader died on bloat " << static_cast<int>(bloat);
        EXPECT_FALSE(run.accepted);
        // The refusal must come from the budget; a file rejected for some other flaw would prove
        // nothing about it.
        EXPECT_NE(run.error.find("budget of 1 MiB"), std::string::npos) << run.error;
        EXPECT_EQ(run.error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(HostileModuleFileTest, PropertyCountsAreBoundByTheListAndTheBudget) {
    Writer list;
    list.Put16(1);
    list.Put32(0);
    list.Put32(100000);
    // The list really holds its 100000 empty properties of 16 bytes each, so a check of the count
    // against the size finds nothing wrong and the budget has to stop the reader.
    for (int i = 0; i < 100000; ++i) {
        list.PutBytes({0x4D, 0x49, 0x42, 0x38, 0x64, 0x63, 0x62, 0x61});
        list.Put32(0);
        list.Put32(0);
    }
    std::string error;
    EXPECT_FALSE(DecodePropertyList(list.bytes, error));
    EXPECT_NE(error.find("budget of 1 MiB"), std::string::npos) << error;

    Writer claimed;
    claimed.Put16(1);
    claimed.Put32(0);
    // The largest signed 32-bit count, over 160 bytes that have room for ten properties of 16
    // bytes. The exact message below shows that the count was refused against the list's 10 + 160
    // = 170 bytes.
    claimed.Put32(0x7FFFFFFF);
    claimed.PutBytes(Bytes(160, 0));
    EXPECT_FALSE(DecodePropertyList(claimed.bytes, error));
    EXPECT_EQ(error, "2147483647 properties cannot fit in a list of 170 bytes");
}

// A file of the test's own in the system's temporary folder, removed after.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const std::string& name, const Bytes& bytes)
        : path((std::filesystem::temp_directory_path() / name).string()) {
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before a test opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    // Runs when a failed ASSERT leaves the test early as well.
    ~ScratchFile() { std::filesystem::remove(path); }
};

TEST(ModuleFileTest, PropertyListComesFromThePiplResourceOrTheElfSection) {
    const ScratchFile pe("zevra_module_file_test.8bf", MakePe(true).file);
    const ScratchFile elf("zevra_module_file_test.so", MakeElf().file);
    std::string error;
    const auto fromPe = ReadPropertyListBytes(pe.path, error);
    ASSERT_TRUE(fromPe) << error;
    // The bytes come back as stored and are not decoded: kPiplData, with 7 bytes, is shorter than
    // the 10-byte header of a property list.
    EXPECT_EQ(*fromPe, kPiplData);
    const auto fromElf = ReadPropertyListBytes(elf.path, error);
    ASSERT_TRUE(fromElf) << error;
    EXPECT_EQ(*fromElf, kSectionBytes);
    const auto whole = ReadWholeFile(pe.path, error);
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(*whole, MakePe(true).file);
}

TEST(ModuleFileTest, FilesWithoutAPropertyListAreErrors) {
    PeFixture otherName = MakePe(true);
    // 16000 is 0x3E80, stored as 80 3E, so this raises the id by one and leaves the tree well
    // formed.
    otherName.file[otherName.FileOffset(otherName.nameDirectory + 16)] = 0x81;  // #16001
    Bytes elfWithoutPipl = MakeElf().file;
    // The names follow the header and the section data. Their first byte is the empty name and the
    // next the dot, so + 2 is the first letter of ".pipl".
    elfWithoutPipl[kElfHeaderSize + kSectionBytes.size() + 2] = 'q';  // ".qipl"
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"PE without resource 16000", otherName.file},
        {"ELF without .pipl", elfWithoutPipl},
        {"neither PE nor ELF", {'#', '!', '/', 'b', 'i', 'n'}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        // The file name is reused; each file is removed at the end of its turn, before the next is
        // written.
        const ScratchFile file("zevra_module_file_test.bin", c.file);
        std::string error;
        EXPECT_FALSE(ReadPropertyListBytes(file.path, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// What is not a module file a host would read is refused before it is read:
// a device and a pipe (which has no end, and whose opening blocks), and files
// above 64 MiB, sparse here so that they take no disk.
TEST(ModuleFileTest, RefusesDevicesPipesAndHugeFilesUnread) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zevra_module_file_test_refusals";
    // A run that stopped at an ASSERT leaves the folder behind, and mkfifo fails if the pipe
    // already exists.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string pipePath = (folder / "pipe.8bf").string();
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    const struct {
        std::string path;
        uintmax_t size;  // of a sparse file made here; 0 for a path that exists
        const char* message;
    } cases[] = {
        {"/dev/zero", 0, "/dev/zero is not a regular file"},
        {pipePath, 0, " is not a regular file"},
        {(folder / "sparse.8bf").string(), uintmax_t{3} << 30, " has 3072 MiB; a module file has at most 64 MiB"},
        {(folder / "just_over.so").string(), (uintmax_t{64} << 20) + 1, " has 65 MiB; a module file has at most 64 MiB"},
    };
    for (const auto& c : cases) {
        if (c.size != 0) {
            // Writing one byte creates the file; resize_file then extends it to the full size
            // without storing the rest.
            std::ofstream(c.path, std::ios::binary).put('M');
            std::filesystem::resize_file(c.path, c.size);
        }
        // Run in a child so that a reader which did start on the endless device would hit the
        // memory limit there and not fill this process.
        const LimitedRun run = RunUnderMemoryLimit([&](std::string& error) {
            return ReadPropertyListBytes(c.path, error).has_value();
        });
        ASSERT_TRUE(run.exited) << c.path;
        EXPECT_FALSE(run.accepted) << c.path;
        // The size in the message is rounded up: one byte over 64 MiB is reported as 65 MiB, so
        // that it never reads as 64 of at most 64.
        EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
    }
    std::filesystem::remove_all(folder);
}

TEST(ModuleFileTest, MissingFileIsAnError) {
    std::string error;
    EXPECT_FALSE(ReadWholeFile("/nonexistent/Zevra_None.8bf", error));
    EXPECT_NE(error.find("Zevra_None.8bf"), std::string::npos);
    // Cleared so that the last check sees the text of the second call and not what the first one
    // left.
    error.clear();
    EXPECT_FALSE(ReadPropertyListBytes("/nonexistent/Zevra_None.8bf", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zevra::host
