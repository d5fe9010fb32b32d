// The module files of this build as a host reads them before loading them:
// each module's property list byte for byte, and in the Windows builds the
// PE image around it (one export, one resource, system imports only, no time
// stamps, an entry point that only reports success). The tool's listing of
// module folders is tested with the tool (zevra_tool_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "host/module_file.h"
#include "host/module_host.h"

namespace zevra::host {
namespace {

using Bytes = std::vector<uint8_t>;

// The modules are built with the same pointer size as this test, so it selects the expected code
// key, processor name and entry point bytes.
constexpr bool kIs64 = sizeof(void*) == 8;
const char* const kCodeKey = kIs64 ? "8664" : "wx86";

// What differs from one module to the next; everything else in a property list is spelled out in
// ExpectedProperties. A change to a text here also changes resourceSize and, for the enable text,
// enableLength.
struct ModuleFacts {
    const char* filter;
    size_t resourceSize;
    // The property is stored first when present, so it moves every later property by 20 bytes and
    // raises the count from 11 to 12.
    bool hasNabo;
    const char* menuName;
    const char* enable;  // the text before its 4 zero bytes
    // The text and its 4 zero bytes together: 56 + 4 = 60 for the shorter expression, 72 + 4 = 76
    // for the longer.
    size_t enableLength;
    const char* uniqueString;
    // Third byte of each of the seven four-byte entries in "fici".
    uint8_t caseFlags;
};

const char kEnableRgbOr16[] = "in (PSHOP_ImageMode, RGBMode ) || PSHOP_ImageDepth == 16";
const char kEnableRgbGrayOr16[] = "in (PSHOP_ImageMode, RGBMode, GrayScaleMode ) || PSHOP_ImageDepth == 16 ";

// The sizes can be checked by hand. Depth has a 10-byte header, 12 properties with 16 bytes of
// header each and 220 bytes of data: 10 + 192 + 220 = 422. White's enable text is 16 bytes longer,
// giving 438, and Black lacks the 20 bytes of "nabo", giving 418.
const ModuleFacts kModules[] = {
    {"Depth", 422, true, "Depth or Zevra ", kEnableRgbOr16, 60, "97b21469-1c4e-d53f-8f91-4b9143a9594d", 0x06},
    {"White", 438, true, "White or Zevra ", kEnableRgbGrayOr16, 76, "97b21469-1c4e-d53f-8f91-4b9143a95943", 0x02},
    {"Alpha", 422, true, "Alpha or Zevra ", kEnableRgbOr16, 60, "97b21469-1c4e-d53f-8f91-4b9143a9594a", 0x02},
    {"Black", 418, false, "Black or Zevra ", kEnableRgbGrayOr16, 76, "97b21469-1c4e-d53f-8f91-4b9143a9594b", 0x02},
};

void Append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
void AppendText(Bytes& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
void AppendZeros(Bytes& bytes, size_t count) { bytes.insert(bytes.end(), count, 0); }

struct ExpectedProperty {
    std::string key;
    Bytes data;
};

// The properties in the order stored, with their data as the table gives them.
std::vector<ExpectedProperty> ExpectedProperties(const ModuleFacts& module) {
    std::vector<ExpectedProperty> properties;
    if (module.hasNabo) properties.push_back({"nabo", {0x01, 0x00, 0x00, 0x00}});
    // The value is itself a four-character code stored backwards; the host reads it as "8BFM".
    properties.push_back({"kind", {0x4D, 0x46, 0x42, 0x38}});
    // The lead byte is fixed and does not follow the text. Each menu name in the table has 15
    // characters, which with this byte and the four zeros makes 20 bytes of data.
    Bytes name = {0x12};
    AppendText(name, module.menuName);
    AppendZeros(name, 4);
    properties.push_back({"name", name});
    Bytes category = {0x0E};
    AppendText(category, "Zevra");
    AppendZeros(category, 10);
    properties.push_back({"catg", category});
    properties.push_back({"vers", {0x00, 0x00, 0x04, 0x00}});
    Bytes entry;
    AppendText(entry, "PluginMain");
    AppendZeros(entry, 2);
    properties.push_back({kCodeKey, entry});
    properties.push_back({"mode", {0x5F, 0x00, 0x00, 0x00}});
    // 14 fixed bytes, the 36 characters of the unique string and 6 zeros make 56 bytes.
    Bytes terminology = {0x00, 0x00, 0x00, 0x00, 0x73, 0x75, 0x6F, 0x73, 0x73, 0x75, 0x6F, 0x73, 0x80, 0x3E};
    AppendText(terminology, module.uniqueString);
    AppendZeros(terminology, 6);
    properties.push_back({"hstm", terminology});
    Bytes enable;
    AppendText(enable, module.enable);
    AppendZeros(enable, 4);
    properties.push_back({"enbl", enable});
    properties.push_back({"ms32", {0x80, 0x84, 0x1E, 0x00, 0x80, 0x84, 0x1E, 0x00}});
    properties.push_back({"flly", {0x80, 0x00, 0x00, 0x00}});
    Bytes cases;
    for (int i = 0; i < 7; ++i) Append(cases, {0x01, 0x01, module.caseFlags, 0x00});
    properties.push_back({"fici", cases});
    return properties;
}

// A four-character code's bytes run backwards in the file.
Bytes StoredCode(const std::string& code) { return Bytes(code.rbegin(), code.rend()); }

// Lowest byte first, so a length of 60 is stored as 3C 00 00 00. Bits above the 32nd are dropped.
Bytes LittleEndian32(size_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// A 16-byte header (vendor, key, id, length) and then the data, so "nabo" with its 4 bytes takes
// 20. No padding is added here: the data in the table already carries its zeros and comes to a
// multiple of four each time, so the next property follows directly.
Bytes StoredProperty(const ExpectedProperty& property) {
    Bytes stored = {0x4D, 0x49, 0x42, 0x38};  // "8BIM"
    Append(stored, StoredCode(property.key));
    AppendZeros(stored, 4);  // id
    Append(stored, LittleEndian32(property.data.size()));
    Append(stored, property.data);
    return stored;
}

class BuiltModuleTest : public ::testing::TestWithParam<ModuleFacts> {
protected:
    void SetUp() override {
        std::string error;
        auto bytes = ReadPropertyListBytes(ModulePath(GetParam().filter), error);
        ASSERT_TRUE(bytes) << error;
        list_ = *bytes;
    }

    Bytes list_;
};

TEST_P(BuiltModuleTest, PropertyListHasTheStatedSizeAndHeader) {
    const ModuleFacts& module = GetParam();
    EXPECT_EQ(list_.size(), module.resourceSize);
    ASSERT_GE(list_.size(), 10u);
    const uint8_t count = module.hasNabo ? 12 : 11;
    EXPECT_EQ(Bytes(list_.begin(), list_.begin() + 10), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, count, 0, 0, 0}));
}

TEST_P(BuiltModuleTest, PropertiesAreStoredByteForByte) {
    size_t offset = 10;
    for (const ExpectedProperty& property : ExpectedProperties(GetParam())) {
        const Bytes expected = StoredProperty(property);
        ASSERT_LE(offset + expected.size(), list_.size()) << "list ends inside property " << property.key;
        EXPECT_EQ(Bytes(list_.begin() + static_cast<std::ptrdiff_t>(offset),
                        list_.begin() + static_cast<std::ptrdiff_t>(offset + expected.size())),
                  expected)
            << "property " << property.key << " at offset " << offset;
        offset += expected.size();
    }
    EXPECT_EQ(offset, list_.size()) << "nothing follows the last property";
}

// The storage order written out as bytes, apart from the table above.
TEST_P(BuiltModuleTest, FourCharCodesRunBackwards) {
    ASSERT_GE(list_.size(), 10u + 16 + 16 + 4);
    EXPECT_EQ(Bytes(list_.begin() + 10, list_.begin() + 14), (Bytes{0x4D, 0x49, 0x42, 0x38}));
    // The Black modules' list begins with "kind"; the others' "kind" follows "nabo".
    const size_t kind = GetParam().hasNabo ? 10 + 20 : 10;
    EXPECT_EQ(Bytes(list_.begin() + static_cast<std::ptrdiff_t>(kind + 4),
                    list_.begin() + static_cast<std::ptrdiff_t>(kind + 8)),
              (Bytes{0x64, 0x6E, 0x69, 0x6B}));
    EXPECT_EQ(Bytes(list_.begin() + static_cast<std::ptrdiff_t>(kind + 16),
                    list_.begin() + static_cast<std::ptrdiff_t>(kind + 20)),
              (Bytes{0x4D, 0x46, 0x42, 0x38}));
}

TEST_P(BuiltModuleTest, HostReadsTheMenuEntry) {
    const ModuleFacts& module = GetParam();
    std::string error;
    const auto list = DecodePropertyList(list_, error);
    ASSERT_TRUE(list) << error;
    std::vector<std::string> keys;
    for (const Property& property : list->properties) {
        keys.push_back(property.key);
        EXPECT_EQ(property.vendor, "8BIM");
        EXPECT_EQ(property.id, 0);
    }
    std::vector<std::string> expectedKeys = {"kind", "name", "catg", "vers", kCodeKey, "mode",
                                             "hstm", "enbl", "ms32", "flly", "fici"};
    if (module.hasNabo) expectedKeys.insert(expectedKeys.begin(), "nabo");
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(list->properties[module.hasNabo ? 8 : 7].data.size(), module.enableLength);

    const auto summary = SummarizePropertyList(*list, error);
    ASSERT_TRUE(summary) << error;
    EXPECT_EQ(summary->kind, "8BFM");
    EXPECT_EQ(summary->category, "Zevra");
    EXPECT_EQ(summary->menuName, module.menuName);
    EXPECT_EQ(summary->processor, kIs64 ? "x86-64" : "x86");
    EXPECT_EQ(summary->entryPoint, "PluginMain");
    EXPECT_EQ(summary->enableExpression, module.enable);
    EXPECT_EQ(summary->filterCaseFlags, Bytes(7, module.caseFlags));
}

#ifdef _WIN32

// Keeps the raw file beside the parsed image, since the entry point test compares machine code
// that it finds through the section table.
class PeModuleTest : public ::testing::TestWithParam<ModuleFacts> {
protected:
    void SetUp() override {
        std::string error;
        const auto file = ReadWholeFile(ModulePath(GetParam().filter), error);
        ASSERT_TRUE(file) << error;
        file_ = *file;
        auto image = ReadPeImage(file_, error);
        ASSERT_TRUE(image) << error;
        image_ = *image;
    }

    Bytes file_;
    PeImage image_;
};

TEST_P(PeModuleTest, BuiltForThisProcessorAsADll) {
    EXPECT_EQ(image_.machine, kIs64 ? 0x8664 : 0x014C);
    EXPECT_EQ(image_.is64, kIs64);
    EXPECT_TRUE(image_.isDll);
}

// The property list gives the host this exact name to look up. A 32-bit build could easily export
// a decorated one, which the lookup would miss.
TEST_P(PeModuleTest, ExportsOnlyPluginMainByName) {
    ASSERT_EQ(image_.exports.size(), 1u);
    EXPECT_EQ(image_.exports[0].name, "PluginMain") << "undecorated";
    EXPECT_EQ(image_.exports[0].ordinal, 1u);
    EXPECT_NE(image_.exports[0].rva, 0u);
}

TEST_P(PeModuleTest, OnlyResourceIsThePropertyList) {
    ASSERT_EQ(image_.resources.size(), 1u) << "no version block, manifest or other resource";
    const PeResource& resource = image_.resources[0];
    EXPECT_EQ(resource.type, "PIPL");
    EXPECT_EQ(resource.name, "#16000");
    EXPECT_EQ(resource.language, 1033);
    EXPECT_EQ(resource.data.size(), GetParam().resourceSize);
}

// Import names may be spelled in any case, such as KERNEL32.dll. The cast to unsigned char is
// needed because tolower is undefined for negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// A runtime library linked dynamically, such as libstdc++-6.dll, would fail here; the module would
// then load only where that file is installed too.
TEST_P(PeModuleTest, ImportsOnlyFromTheSystem) {
    for (const PeImport& import : image_.imports) {
        const std::string dll = Lower(import.dll);
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "user32.dll" || dll == "msvcrt.dll") << import.dll;
    }
}

// Two builds of the same sources give the same file: nothing records when.
TEST_P(PeModuleTest, CarriesNoTimeStampsOrDebugData) {
    EXPECT_EQ(image_.timeDateStamp, 0u);
    EXPECT_EQ(image_.exportTimeDateStamp, 0u);
    EXPECT_EQ(image_.resourceTimeDateStamp, 0u);
    EXPECT_FALSE(image_.hasDebugDirectory);
}

// mov eax, 1 then return: TRUE for every notification, popping the three
// stdcall arguments in the 32-bit build.
TEST_P(PeModuleTest, EntryPointOnlyReportsSuccess) {
    constexpr uint32_t kExecutable = 0x20000000;
    const uint32_t entry = image_.addressOfEntryPoint;
    ASSERT_NE(entry, 0u);
    const PeSection* code = nullptr;
    for (const PeSection& section : image_.sections) {
        // The first comparison guards the subtraction: these are unsigned, and an entry below the
        // section would wrap to a huge distance.
        if (entry >= section.virtualAddress && entry - section.virtualAddress < section.virtualSize) code = &section;
    }
    ASSERT_NE(code, nullptr) << "entry point in no section";
    EXPECT_NE(code->characteristics & kExecutable, 0u) << code->name;
    // The last instruction differs because a 32-bit stdcall function removes its own arguments: C2
    // 0C 00 returns and pops 12 bytes, three arguments of 4.
    const Bytes expected = kIs64 ? Bytes{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}
                                 : Bytes{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};
    // Turns an address in the loaded image into a position in the file. With an entry at 0x1010, a
    // section at 0x1000 and its data at 0x400, the code is at 0x410.
    const size_t offset = code->rawOffset + (entry - code->virtualAddress);
    ASSERT_LE(offset + expected.size(), file_.size());
    EXPECT_EQ(Bytes(file_.begin() + static_cast<std::ptrdiff_t>(offset),
                    file_.begin() + static_cast<std::ptrdiff_t>(offset + expected.size())),
              expected);
}

// The filter name becomes the end of the test name, so it may hold only letters, digits and
// underscores and must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Modules, PeModuleTest, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<ModuleFacts>& param) { return param.param.filter; });

#else

// A native module keeps its list in a section of its own.
TEST_P(BuiltModuleTest, NativeModuleKeepsTheListInItsSection) {
    std::string error;
    const auto file = ReadWholeFile(ModulePath(GetParam().filter), error);
    ASSERT_TRUE(file) << error;
    const auto section = ReadElfSection(*file, ".pipl", error);
    ASSERT_TRUE(section) << error;
    EXPECT_EQ(*section, list_);
    EXPECT_FALSE(ReadPeImage(*file, error)) << "an ELF file";
}

#endif

INSTANTIATE_TEST_SUITE_P(Modules, BuiltModuleTest, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<ModuleFacts>& param) { return param.param.filter; });

}  // namespace
}  // namespace zevra::host
