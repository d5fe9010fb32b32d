// The PE image reader on a small image made here byte by byte, in both
// formats: every malformed or cut-off file must give an error, and no read
// may leave the buffer (the sanitizer build catches one that does).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/pe_image.h"
#include "tests/support/module_file_writers.h"

namespace zevra::host {
namespace {

using namespace zevra::test;

// Builds a small PE image in memory with MakePe, passes its bytes to ReadPeImage and compares the
// result with the constants the fixture was made from. The bool parameter chooses the format, true
// for PE32+ and false for PE32, so a test body runs once for each. The first tests read a sound
// image, and the later ones cut, patch or overwrite a fixture and look for an empty result with a
// non-empty error text. Fixtures are made afresh inside the tests, so none depends on another
// having run.
class PeImageTest : public ::testing::TestWithParam<bool> {};

TEST_P(PeImageTest, ReadsHeadersSectionsAndStamps) {
    const PeFixture fixture = MakePe(GetParam());
    std::string error;
    const auto image = ReadPeImage(fixture.file, error);
    // ASSERT stops the test here on failure, since the lines below dereference image; the reader's
    // own error text is printed with it.
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->machine, GetParam() ? 0x8664 : 0x14C);
    EXPECT_EQ(image->is64, GetParam());
    EXPECT_TRUE(image->isDll);
    EXPECT_EQ(image->timeDateStamp, kCoffTimeStamp);
    EXPECT_EQ(image->exportTimeDateStamp, kExportTimeStamp);
    EXPECT_EQ(image->resourceTimeDateStamp, kResourceTimeStamp);
    EXPECT_EQ(image->checksum, kChecksum);
    EXPECT_EQ(image->addressOfEntryPoint, kEntryPoint);
    EXPECT_FALSE(image->hasDebugDirectory);
    ASSERT_EQ(image->sections.size(), 1u);
    EXPECT_EQ(image->sections[0].name, ".data");
    EXPECT_EQ(image->sections[0].virtualAddress, kSectionRva);
    EXPECT_EQ(image->sections[0].rawOffset, kSectionFileOffset);
    // The section's raw data runs to the very end of the file, with nothing after it. That is why
    // EveryCutOffFileIsAnError can expect an error even when a single byte is missing.
    EXPECT_EQ(image->sections[0].rawSize, fixture.file.size() - kSectionFileOffset);
    // Initialized data (0x40) that can be read (0x40000000) and written (0x80000000).
    EXPECT_EQ(image->sections[0].characteristics, 0xC0000040u);
}

TEST_P(PeImageTest, ReadsExportsWithOrdinalsFromTheBase) {
    std::string error;
    const auto image = ReadPeImage(MakePe(GetParam()).file, error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->exports.size(), 3u);
    EXPECT_EQ(image->exports[0].name, "PluginMain");
    // An ordinal is the export base plus the position in the function table: 5 + 0 here, then 5 +
    // 1 and 5 + 2 below.
    EXPECT_EQ(image->exports[0].ordinal, 5u);
    EXPECT_EQ(image->exports[0].rva, 0x1100u);
    // A function exported without a name still takes its place in the list, with an empty name, so
    // the list follows the function table and not the shorter name table.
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
    // An import by ordinal has no name to show and is written as # and its number.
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
    // A numbered id is written with # before it, while a string id such as PIPL above stands bare,
    // so the two kinds can be told apart.
    EXPECT_EQ(image->resources[0].name, "#16000");
    EXPECT_EQ(image->resources[0].language, 1033);
    EXPECT_EQ(image->resources[0].data, kPiplData);
    EXPECT_EQ(image->resources[1].type, "#3");
    // Resource names are stored as UTF-16 and come out as UTF-8: the bytes C3 A9 are the one
    // letter U+00E9.
    EXPECT_EQ(image->resources[1].name, "I\xC3\xA9");
    EXPECT_EQ(image->resources[1].language, 0);
    EXPECT_EQ(image->resources[1].data, kIconData);
}

TEST_P(PeImageTest, SeesADebugDirectory) {
    PeFixture fixture = MakePe(GetParam());
    // The data directories begin 112 bytes into a PE32+ optional header and 96 into a PE32 one, 8
    // bytes each, and the debug directory has index 6. The entry is thus at 112 + 48 = 160 or 96 +
    // 48 = 144.
    const size_t debugEntry = fixture.optionalHeader + (fixture.is64 ? 112 : 96) + 8 * 6;
    Patch32(fixture.file, debugEntry, fixture.Rva(0));
    // The size follows the address in the entry; 28 bytes is one debug directory record.
    Patch32(fixture.file, debugEntry + 4, 28);
    std::string error;
    const auto image = ReadPeImage(fixture.file, error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->hasDebugDirectory);
}

TEST_P(PeImageTest, EveryCutOffFileIsAnError) {
    const PeFixture fixture = MakePe(GetParam());
    for (size_t size = 0; size < fixture.file.size(); ++size) {
        // The cut is a buffer of its own, not a view into the whole file, so that a read past the
        // cut really leaves the buffer. Size 0 gives the empty file.
        const Bytes cut(fixture.file.begin(), fixture.file.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        EXPECT_FALSE(ReadPeImage(cut, error)) << "cut to " << size << " bytes";
        EXPECT_FALSE(error.empty()) << "cut to " << size << " bytes";
    }
}

// One way to break a sound image: damage edits the fixture in place, and what names the case when
// an expectation fails. It takes the whole fixture because the edits need its table offsets as
// well as its bytes.
struct PeDamage {
    const char* what;
    std::function<void(PeFixture&)> damage;
};

// Offsets inside the resource tree are from its start; 0x80000000 marks a directory.
uint32_t TreeOffset(const PeFixture& fixture, size_t inSection) {
    // Both offsets count from the section's start, so their difference counts from the tree's
    // start. The directory bit is left to the caller, and inSection must not lie before
    // resourceDirectory or the unsigned difference wraps.
    return static_cast<uint32_t>(inSection - fixture.resourceDirectory);
}

const PeDamage kPeDamages[] = {
    {"no MZ", [](PeFixture& f) { f.file[0] = 'X'; }},
    {"PE header offset past the end", [](PeFixture& f) { Patch32(f.file, 0x3C, 0xFFFFFFF0u); }},
    {"no PE signature", [](PeFixture& f) { f.file[kPeOffset + 1] = 'Q'; }},
    {"unknown optional header magic", [](PeFixture& f) { f.file[f.optionalHeader] = 0x07; }},
    {"optional header too small for its directories",
     [](PeFixture& f) {
         // The optional header's size, low byte first, becomes 0x70 = 112. In PE32+ that holds the
         // fixed fields and no directory; in PE32 it leaves 16 bytes, room for two.
         f.file[kPeOffset + 20] = 0x70;
         f.file[kPeOffset + 21] = 0;
     }},
    {"more sections than the table holds",
     [](PeFixture& f) {
         // The section count becomes 65535, which at 40 bytes a header would need 2,621,400 bytes.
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
         // Moves the import directory to 8 bytes before the section's end. One import descriptor
         // takes 20 bytes, so neither an entry nor the closing zero entry fits.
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
         // Past the 16-byte directory header, +20 is the offset field of the first entry. It now
         // leads back to its own directory, which a walk without a depth limit would follow for
         // ever.
         Patch32(f.file, f.FileOffset(f.nameDirectory + 20), 0x80000000u | TreeOffset(f, f.nameDirectory));
     }},
    {"resource data where a directory belongs",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.typeDirectoryEntry + 4), TreeOffset(f, f.piplDataEntry)); }},
    {"resource tree deeper than three levels",
     [](PeFixture& f) {
         // A language entry should lead to data; with the directory bit set it opens a fourth
         // level.
         Patch32(f.file, f.FileOffset(f.languageDirectoryEntry + 4), 0x80000000u | TreeOffset(f, f.nameDirectory));
     }},
    {"resource language with a string name",
     [](PeFixture& f) {
         // The string pointed at is itself well formed, so the only thing wrong is that a language
         // has a name instead of a number.
         Patch32(f.file, f.FileOffset(f.languageDirectoryEntry), 0x80000000u | TreeOffset(f, f.iconName));
     }},
    {"resource directory past the section",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.typeDirectoryEntry + 4), 0x80FFFFF0u); }},
    {"resource name longer than the section",
     [](PeFixture& f) {
         // The name's 16-bit length becomes 65535 characters, or 131,070 bytes of UTF-16.
         f.file[f.FileOffset(f.iconName)] = 0xFF;
         f.file[f.FileOffset(f.iconName + 1)] = 0xFF;
     }},
    {"resource data longer than the section",
     [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.piplDataEntry + 4), 0x10000u); }},
    {"resource data outside every section", [](PeFixture& f) { Patch32(f.file, f.FileOffset(f.piplDataEntry), 0); }},
};

TEST_P(PeImageTest, MalformedFilesAreErrors) {
    for (const PeDamage& damage : kPeDamages) {
        // A new fixture for each case, so that damages do not add up and an error belongs to the
        // case named.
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
    for (size_t offset = 0; offset < fixture.file.size(); ++offset) {
        // The values try zero, the largest signed byte, the sign bit alone and all bits set. Where
        // a byte already has the value, the file is simply the sound one.
        for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes file = fixture.file;
            file[offset] = value;
            std::string error;
            // Either outcome is accepted, since many bytes may change without harm; a failure must
            // still say why.
            if (!ReadPeImage(file, error)) {
                EXPECT_FALSE(error.empty()) << "byte " << offset;
            }
        }
    }
}

// The last argument gives each parameter a readable suffix, Pe32Plus or Pe32, in place of an index
// in the test names.
INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeImageTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Pe32Plus" : "Pe32"; });

}  // namespace
}  // namespace zevra::host
