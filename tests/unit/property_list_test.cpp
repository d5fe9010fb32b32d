// Property lists decoded, summed up and described as a host shows them, from
// lists made here byte by byte; every malformed or cut-off list is an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/property_list.h"
#include "tests/support/module_file_writers.h"

namespace zevra::host {
namespace {

using namespace zevra::test;

// Two properties: "kind" with the filter code, and "abcd" (id 7) with five
// data bytes and three bytes of zero fill.
Bytes SmallPropertyList() {
    // All numbers are stored low byte first. The list header is a 2-byte signature, a 4-byte
    // version and a 4-byte count; a property is vendor, key, id and length, 4 bytes each, then its
    // data filled up to a multiple of four. That makes 10 + (16 + 4) + (16 + 8) = 54 bytes. The
    // damages below patch fixed positions in this layout.
    return {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
            0x4D, 0x49, 0x42, 0x38, 0x64, 0x6E, 0x69, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
            0x4D, 0x46, 0x42, 0x38,
            0x4D, 0x49, 0x42, 0x38, 0x64, 0x63, 0x62, 0x61, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
            0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00};
}

TEST(PropertyListTest, FourCharCodesAreStoredBackwards) {
    // These bytes read M, I, B, 8 in stored order, and the code is that order reversed.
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
    // Only vendor and key are turned round by the decoder. Data keeps its stored order, here still
    // M, F, B, 8; SummarizePropertyList is what shows it as 8BFM.
    EXPECT_EQ(list->properties[0].data, (Bytes{0x4D, 0x46, 0x42, 0x38}));
    EXPECT_EQ(list->properties[1].key, "abcd");
    EXPECT_EQ(list->properties[1].id, 7);
    // The length field says 5, so the three fill bytes that bring the data to 8 are left out.
    EXPECT_EQ(list->properties[1].data, (Bytes{1, 2, 3, 4, 5}));
}

TEST(PropertyListTest, EveryCutOffListIsAnError) {
    const Bytes list = SmallPropertyList();
    // The cuts include places that look complete: 30 bytes end exactly after the first property,
    // but the count still says 2, and 53 bytes lack only the last fill byte.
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

// One way to break a sound list. The damage works on the raw bytes and may also lengthen them.
struct ListDamage {
    const char* what;
    std::function<void(Bytes&)> damage;
};

// Bytes 6 to 9 hold the count and 22 to 25 the first length, low byte first. So 0x80 in byte 9
// makes the count negative, and 0x70 in byte 8 makes it 7,340,034. A length of 0x40 asks for 64
// bytes where 28 are left, and 0x7F in the length's top byte gives 0x7F000004, where rounding up
// or adding an offset comes close to the limit of a signed 32-bit number.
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
        // Damage is done to a fresh list, so one case cannot hide another.
        Bytes list = SmallPropertyList();
        damage.damage(list);
        std::string error;
        EXPECT_FALSE(DecodePropertyList(list, error)) << damage.what;
        EXPECT_FALSE(error.empty()) << damage.what;
    }
}

// A property built from its stored data, with text placed after any prefix.
Property MakeProperty(const std::string& key, Bytes data, const std::string& text = "", size_t zeros = 0) {
    // Data arrives holding any prefix, such as a length byte; the text and then the zeros are
    // appended. For the menu name below that is 1 + 15 + 4 = 20 bytes.
    for (const char c : text) data.push_back(static_cast<uint8_t>(c));
    data.insert(data.end(), zeros, 0);
    // Vendor and id are fixed here, so a case that needs others builds its Property directly, as
    // the ABCD one below does.
    return Property{"8BIM", key, 0, data};
}

// 56 characters, stored with four zeros after them, which gives the 60 bytes the description
// reports.
const char kDepthEnable[] = "in (PSHOP_ImageMode, RGBMode ) || PSHOP_ImageDepth == 16";
const char kDepthUnique[] = "97b21469-1c4e-d53f-8f91-4b9143a9594d";

// Seven entries of four bytes: input handling, output handling, and two flag bytes. Only the first
// flag byte varies with the argument; the second stays 0.
Property FilterCases(uint8_t flags) {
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
    // The tests below replace properties by position (1 kind, 2 name, 3 category, 5 entry point,
    // 11 filter cases), so a property added or moved here means changing those indexes too. The
    // codeKey argument names the processor the entry point is for.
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
    // The trailing space belongs to the name and is kept; only zero bytes end a text.
    EXPECT_EQ(summary->menuName, "Depth or Zevra ");
    EXPECT_EQ(summary->processor, "x86-64");
    EXPECT_EQ(summary->entryPoint, "PluginMain");
    EXPECT_EQ(summary->enableExpression, kDepthEnable);
    // One byte for each of the seven entries, taken from the first flag byte.
    EXPECT_EQ(summary->filterCaseFlags, Bytes(7, 0x06));

    // The same list with only the entry point's key changed, which shows that the processor is
    // told by that key alone.
    const auto x86 = SummarizePropertyList(DepthList("wx86"), error);
    ASSERT_TRUE(x86) << error;
    EXPECT_EQ(x86->processor, "x86");
}

// The stored length bytes are larger than the text: the text ends at the
// first zero byte, or at the end of the data when none comes.
TEST(PropertyListTest, SummaryTextsIgnoreTheLengthBytes) {
    PropertyList list = DepthList("8664");
    // No zero follows the text and the length byte claims 18, so a reader that trusted either
    // would run past the 6 bytes stored.
    list.properties[2] = MakeProperty("name", {0x12}, "Depth");
    // Here the length byte, 2, is smaller than the five letters, and the whole text is still
    // expected.
    list.properties[3] = MakeProperty("catg", {0x02}, "Zevra", 1);
    std::string error;
    const auto summary = SummarizePropertyList(list, error);
    ASSERT_TRUE(summary) << error;
    EXPECT_EQ(summary->menuName, "Depth");
    EXPECT_EQ(summary->category, "Zevra");
}

TEST(PropertyListTest, SummaryNeedsKindNameAndEntryPoint) {
    // Each case swaps one property of a sound list. A misspelt key takes the property away without
    // shifting the others, and the six bytes of filter cases are one and a half entries.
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
    // A line is the key, the data size in bytes and the meaning. The length bytes are shown as
    // stored, 18 beside a text of 15 characters, though they do not decide where the text ends.
    // The twelfth line is long and is compared on its own below.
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
    // Checked before the loop and before lines[11], since both index into lines.
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    // FilterCases fills its seven entries alike, so one text serves for each of them.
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
    // Modes are read from the top bit down: 0xA0 is 1010 0000, so the first and third modes,
    // bitmap and indexed, are set. A version keeps its major number in the upper half, so 01 00 05
    // 00 reads as 5.1. Data too short for its key, an unknown key or another vendor falls back to
    // a hex dump. The vendor is written only when it is not 8BIM, and the id only when it is not
    // 0.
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
        // Signature and version are left unset, as the description depends on the properties
        // alone.
        PropertyList list;
        list.properties = {c.property};
        const std::vector<std::string> lines = DescribePropertyList(list);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    }
}

}  // namespace
}  // namespace zevra::host
