/*
 * Decodes the bytes of a module's property list, then turns the decoded list into either a short
 * summary or readable lines. DecodePropertyList checks only the structure: the header, the count,
 * the lengths, the fill and an exact end. What a key's data mean, and whether they are long
 * enough, is left to SummarizePropertyList and DescribePropertyList, which interpret keys only
 * under the vendor 8BIM. The summary fails when a required property is missing, while the
 * description falls back to hex bytes for what it cannot interpret.
 */
#include "host/property_list.h"

#include "host/byte_reader.h"
#include "host/filter_cases.h"

namespace zevra::host {

namespace {

// A 2-byte signature at 0, a 4-byte version at 2 and a 4-byte count at 6.
constexpr size_t kPropertyListHeaderSize = 10;
// Four 4-byte fields: vendor, key, id and data length.
constexpr size_t kPropertyHeaderSize = 16;

// The first match wins, so later duplicates are ignored. The pointer refers into the list and is
// good only while its properties stay unchanged.
const Property* FindProperty(const PropertyList& list, const char* key) {
    for (const Property& property : list.properties) {
        if (property.vendor == "8BIM" && property.key == key) return &property;
    }
    return nullptr;
}

// The name and category strings: a length byte that hosts take as stored,
// then the visible text.
std::string LengthByteText(const Property& property) {
    // Empty data have no length byte to step over; without this check the text would start past
    // its own end.
    if (property.data.empty()) return {};
    return TextUntilZero(property.data.data() + 1, property.data.data() + property.data.size());
}

// Starting at or past the end gives an empty text, so a terminology property of exactly 14 bytes
// has an empty unique string.
std::string DataText(const std::vector<uint8_t>& data, size_t from = 0) {
    if (from >= data.size()) return {};
    return TextUntilZero(data.data() + from, data.data() + data.size());
}

// Whether the read stayed in range is not passed on, so callers check the size first.
int32_t DataInt32(const std::vector<uint8_t>& data, size_t offset) {
    Reader reader{ByteView{data.data(), data.size()}};
    return reader.I32(offset);
}

// Appended rather than concatenated, which GCC 12 misreads as an overlapping copy.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    quoted += EscapedText(text);
    quoted += '"';
    return quoted;
}

// Gives the full size but at most 32 bytes: 40 bytes of data show as "40 bytes: ", the first 32
// and then " ...". Empty data give just "0 bytes".
std::string HexBytes(const std::vector<uint8_t>& data) {
    constexpr size_t kShown = 32;
    std::string text = std::to_string(data.size()) + " bytes";
    for (size_t i = 0; i < data.size() && i < kShown; ++i) text += (i == 0 ? ": " : " ") + HexByte(data[i]);
    if (data.size() > kShown) text += " ...";
    return text;
}

std::string JoinNames(const std::vector<std::string>& names, const char* none) {
    if (names.empty()) return none;
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

// Flag bits named from the most significant bit of each byte on.
std::vector<std::string> SetFlagNames(const uint8_t* bytes, const char* const* names, size_t nameCount) {
    std::vector<std::string> set;
    for (size_t bit = 0; bit < nameCount; ++bit) {
        // Bit 0 is mask 0x80 of the first byte, and bit 9 is mask 0x40 of the second. The caller
        // must supply a byte for every eight names, rounded up.
        if ((bytes[bit / 8] & (0x80 >> (bit % 8))) != 0) set.push_back(names[bit]);
    }
    return set;
}

// Needs at least two bytes, which DescribeData checks. The names stand in bit order, so moving one
// changes its meaning: the bytes 0x10 0x80 set bits 3 and 8 and give "modes: RGB, duotone".
std::string DescribeModes(const std::vector<uint8_t>& data) {
    static const char* const kModeNames[] = {
        "bitmap",          "grayscale", "indexed", "RGB",    "CMYK",  "HSL",    "HSB",
        "multichannel",    "duotone",   "Lab",     "gray16", "RGB48", "Lab48",  "CMYK64",
        "deep multichannel", "duotone16"};
    const uint8_t flags[2] = {data[0], data[1]};
    return "modes: " + JoinNames(SetFlagNames(flags, kModeNames, 16), "none");
}

std::string HandlingName(uint8_t handling) {
    return handling == 1 ? "straight data" : "handling " + std::to_string(handling);
}

std::string DescribeCaseFlags(uint8_t flags) {
    std::vector<std::string> names;
    if ((flags & kCaseFlagBlankData) != 0) names.push_back("blank data");
    if ((flags & kCaseFlagLayerMask) != 0) names.push_back("layer mask");
    // Bits without a name are still reported, so nothing set in the byte goes unseen. The
    // complement is computed as an int, and the cast brings it back to one byte.
    const uint8_t others = static_cast<uint8_t>(flags & ~(kCaseFlagBlankData | kCaseFlagLayerMask));
    if (others != 0) names.push_back("other bits 0x" + HexByte(others));
    return "0x" + HexByte(flags) + (names.empty() ? "" : " (" + JoinNames(names, "") + ")");
}

std::string DescribeFilterCases(const std::vector<uint8_t>& data) {
    std::string text = "filter cases: ";
    // Only whole 4-byte entries are read: 10 bytes give two entries and end with "2 bytes left
    // over".
    for (size_t entry = 0; entry * 4 + 4 <= data.size(); ++entry) {
        const uint8_t* bytes = data.data() + entry * 4;
        if (entry != 0) text += "; ";
        // Entries beyond the known cases are numbered from 1, so index n shows as case n + 1.
        text += entry < kFilterCaseCount ? FilterCaseName(static_cast<FilterCase>(entry)) : "case " + std::to_string(entry + 1);
        text += ": input " + HandlingName(bytes[0]) + ", output " + HandlingName(bytes[1]) + ", flags 1 " +
                DescribeCaseFlags(bytes[2]) + ", flags 2 0x" + HexByte(bytes[3]);
    }
    if (data.size() % 4 != 0) text += "; " + std::to_string(data.size() % 4) + " bytes left over";
    return text;
}

// Reads a fixed layout: version at 0, class at 4, event at 8, a 2-byte id at 12 and text from 14
// on. The caller makes sure that the first 14 bytes exist.
std::string DescribeTerminology(const std::vector<uint8_t>& data) {
    Reader reader{ByteView{data.data(), data.size()}};
    return "terminology: version " + std::to_string(reader.I32(0)) + ", class " +
           Quoted(FourCharCode(data.data() + 4)) + ", event " + Quoted(FourCharCode(data.data() + 8)) +
           ", terminology id " + std::to_string(reader.I16(12)) + ", unique string " + Quoted(DataText(data, 14));
}

// The meaning of a property's data, or nothing when its data are too short
// for what its key stands for.
std::optional<std::string> DescribeData(const Property& property) {
    const std::string& key = property.key;
    const std::vector<uint8_t>& data = property.data;
    // Guards the branches that read at fixed offsets. When it fails, the key falls through to the
    // end and its data are shown as hex. The branches without it accept data of any length, even
    // none.
    const auto need = [&](size_t bytes) { return data.size() >= bytes; };
    if (key == "nabo" && need(4)) return "int32 " + std::to_string(DataInt32(data, 0));
    if (key == "kind" && need(4)) {
        const std::string kind = FourCharCode(data.data());
        return "kind " + Quoted(kind) + (kind == "8BFM" ? " (filter)" : "");
    }
    if (key == "name" && need(1)) {
        // The length byte is printed beside the text because LengthByteText skips it without using
        // it to bound the text, so a mismatch between the two shows up here.
        return "menu name " + Quoted(LengthByteText(property)) + " (length byte " + std::to_string(data[0]) + ")";
    }
    if (key == "catg" && need(1)) {
        return "category " + Quoted(LengthByteText(property)) + " (length byte " + std::to_string(data[0]) + ")";
    }
    if (key == "vers" && need(4)) {
        const auto version = static_cast<uint32_t>(DataInt32(data, 0));
        // The upper 16 bits are the major number and the lower 16 the minor one: 0x00040001 reads
        // as 4.1. The unsigned type keeps the shift from carrying a sign along.
        return "interface version " + std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
    }
    if (key == "8664" || key == "wx86") {
        return "entry point " + Quoted(DataText(data)) + " for " + (key == "8664" ? "x86-64" : "x86");
    }
    if (key == "mode" && need(2)) return DescribeModes(data);
    if (key == "hstm" && need(14)) return DescribeTerminology(data);
    if (key == "enbl") return "enable expression " + Quoted(DataText(data));
    if (key == "ms32" && need(8)) {
        return "largest image: height " + std::to_string(DataInt32(data, 0)) + ", width " +
               std::to_string(DataInt32(data, 4));
    }
    if (key == "flly" && need(1)) {
        // Only the top bit decides; the other bits and any further bytes are ignored.
        return (data[0] & 0x80) != 0 ? std::string("supports filter layers") : std::string("no filter layers");
    }
    if (key == "fici") return DescribeFilterCases(data);
    return std::nullopt;
}

}  // namespace

// Quotes and backslashes are escaped along with unprintable bytes, so the result can stand between
// quotes and an escape cannot be confused with literal text.
std::string EscapedText(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // As a plain char, a byte of 0x80 or more may be negative and would miss the upper range
        // test.
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            shown += "\\x" + HexByte(byte);
        } else {
            shown += c;
        }
    }
    return shown;
}

// Codes are stored with their characters reversed: the bytes M, I, B, 8 read as "8BIM". Four
// readable bytes are required.
std::string FourCharCode(const uint8_t* stored) {
    return std::string{static_cast<char>(stored[3]), static_cast<char>(stored[2]), static_cast<char>(stored[1]),
                       static_cast<char>(stored[0])};
}

std::optional<PropertyList> DecodePropertyList(const std::vector<uint8_t>& bytes, std::string& error) {
    Reader reader{ByteView{bytes.data(), bytes.size()}};
    PropertyList list;
    list.signature = reader.I16(0);
    list.version = reader.I32(2);
    const int32_t count = reader.I32(6);
    // Must come before the count check below, where the size minus 10 would wrap around for a
    // shorter list.
    if (!reader.ok) return Fail(error, "a property list of " + std::to_string(bytes.size()) + " bytes has no whole header");
    if (list.signature != 1) return Fail(error, "property list signature " + std::to_string(list.signature) + ", not 1");
    if (count < 0) return Fail(error, "negative property count " + std::to_string(count));
    // Refuses an impossible count before the loop starts. Each property takes at least its 16-byte
    // header, so a 42-byte list has room for (42 - 10) / 16 = 2, and a count of 3 fails.
    if (static_cast<uint64_t>(count) > (bytes.size() - kPropertyListHeaderSize) / kPropertyHeaderSize) {
        return Fail(error, std::to_string(count) + " properties cannot fit in a list of " + std::to_string(bytes.size()) +
                               " bytes");
    }
    DecodeBudget budget;
    uint64_t offset = kPropertyListHeaderSize;
    for (int32_t i = 0; i < count; ++i) {
        const std::string where = "property " + std::to_string(i + 1) + " of " + std::to_string(count);
        // The count check allowed for headers only; the data of earlier properties may have used
        // up the room, so each header is checked again.
        if (!reader.view.Has(offset, kPropertyHeaderSize)) return Fail(error, where + " is cut off in its header");
        Property property;
        property.vendor = FourCharCode(bytes.data() + offset);
        property.key = FourCharCode(bytes.data() + offset + 4);
        property.id = reader.I32(offset + 8);
        const int32_t length = reader.I32(offset + 12);
        if (length < 0) return Fail(error, where + " (" + EscapedText(property.key) + ") has a negative length");
        const uint64_t dataOffset = offset + kPropertyHeaderSize;
        // Data are padded to a multiple of four in length: 5 bytes take 3 of fill, and 8 take none
        // because the outer remainder turns 4 into 0. The fill depends on the length alone, not on
        // the offset, which starts at 10.
        const uint64_t fill = (4 - static_cast<uint64_t>(length) % 4) % 4;
        // The fill must be present too, even after the last property. The 64-bit sum cannot
        // overflow, as length is a non-negative 32-bit value.
        if (!reader.view.Has(dataOffset, static_cast<uint64_t>(length) + fill)) {
            return Fail(error, where + " (" + EscapedText(property.key) + ") runs past the end of the list");
        }
        property.data = reader.view.Sub(dataOffset, static_cast<uint64_t>(length)).Copy();
        for (uint64_t f = 0; f < fill; ++f) {
            if (reader.U8(dataOffset + static_cast<uint64_t>(length) + f) != 0) {
                return Fail(error, where + " (" + EscapedText(property.key) + ") has non-zero fill");
            }
        }
        // Charged for each property before it is stored, however short its data.
        if (!budget.Spend(kDecodedEntryCost)) return Fail(error, OverBudgetMessage());
        list.properties.push_back(std::move(property));
        offset = dataOffset + static_cast<uint64_t>(length) + fill;
    }
    // The properties must fill the list exactly, so a list with a count of 0 is accepted only at
    // 10 bytes.
    if (offset != bytes.size()) {
        return Fail(error, std::to_string(bytes.size() - offset) + " bytes follow the last property");
    }
    return list;
}

// The kind, the menu name and an entry point are required. The category, the enable expression and
// the filter cases may be absent and then leave their fields as they were constructed.
std::optional<ModuleSummary> SummarizePropertyList(const PropertyList& list, std::string& error) {
    ModuleSummary summary;
    const Property* kind = FindProperty(list, "kind");
    if (kind == nullptr || kind->data.size() < 4) return Fail(error, "the property list has no kind");
    summary.kind = FourCharCode(kind->data.data());
    const Property* name = FindProperty(list, "name");
    if (name == nullptr || name->data.empty()) return Fail(error, "the property list has no menu name");
    summary.menuName = LengthByteText(*name);
    if (const Property* category = FindProperty(list, "catg")) summary.category = LengthByteText(*category);
    for (const Property& property : list.properties) {
        // The first entry point in list order decides: with wx86 stored ahead of 8664, the summary
        // names x86 and the later one is not looked at.
        if (property.vendor != "8BIM" || (property.key != "8664" && property.key != "wx86")) continue;
        summary.processor = property.key == "8664" ? "x86-64" : "x86";
        summary.entryPoint = DataText(property.data);
        break;
    }
    // Catches both a list without an entry-point key and one whose first entry point has empty
    // text.
    if (summary.entryPoint.empty()) return Fail(error, "the property list names no entry point");
    if (const Property* enable = FindProperty(list, "enbl")) summary.enableExpression = DataText(enable->data);
    if (const Property* cases = FindProperty(list, "fici")) {
        // Stricter than DescribeFilterCases, which only mentions leftover bytes. The loop below
        // relies on whole entries, since it reads the third byte of each: an 8-byte table yields
        // bytes 2 and 6.
        if (cases->data.size() % 4 != 0) return Fail(error, "the filter-case table is not made of 4-byte entries");
        for (size_t entry = 0; entry < cases->data.size(); entry += 4) summary.filterCaseFlags.push_back(cases->data[entry + 2]);
    }
    return summary;
}

// Gives one line for each property, in list order, duplicates included: the key, the data size and
// the meaning, such as "vers  4  interface version 4.1".
std::vector<std::string> DescribePropertyList(const PropertyList& list) {
    std::vector<std::string> lines;
    for (const Property& property : list.properties) {
        // Codes are shown escaped: any four bytes may stand where a code belongs.
        std::string line = property.vendor == "8BIM" ? EscapedText(property.key)
                                                     : EscapedText(property.vendor) + "/" + EscapedText(property.key);
        line += "  " + std::to_string(property.data.size()) + "  ";
        // Keys belong to their vendor: another vendor's key means what that vendor says.
        const std::optional<std::string> meaning =
            property.vendor == "8BIM" ? DescribeData(property) : std::optional<std::string>{};
        line += meaning ? *meaning : HexBytes(property.data);
        // The id is shown only when it is not zero.
        if (property.id != 0) line += " (id " + std::to_string(property.id) + ")";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace zevra::host
