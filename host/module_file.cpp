#include "module_file.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

namespace zevra::host {

namespace {

// A failed read returns nothing and says why; every caller passes it on.
std::nullopt_t Fail(std::string& error, std::string message) {
    error = std::move(message);
    return std::nullopt;
}

bool FailBool(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

std::string HexNumber(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string HexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

// Bytes that every read checks against. Offsets and counts are 64-bit so that
// no sum of two 32-bit file fields wraps, in the 32-bit build too.
struct ByteView {
    const uint8_t* data = nullptr;
    uint64_t size = 0;

    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    ByteView Sub(uint64_t offset, uint64_t count) const {
        return Has(offset, count) ? ByteView{data + offset, count} : ByteView{};
    }
    ByteView From(uint64_t offset) const { return offset <= size ? Sub(offset, size - offset) : ByteView{}; }
    std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(data, data + size); }
};

// Reads little-endian integers; a read outside the view yields 0 and clears
// ok, so a group of reads is checked once.
struct Reader {
    ByteView view;
    bool ok = true;

    uint64_t Unsigned(uint64_t offset, int bytes) {
        if (!view.Has(offset, static_cast<uint64_t>(bytes))) {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | view.data[offset + static_cast<uint64_t>(i)];
        return value;
    }
    uint8_t U8(uint64_t offset) { return static_cast<uint8_t>(Unsigned(offset, 1)); }
    uint16_t U16(uint64_t offset) { return static_cast<uint16_t>(Unsigned(offset, 2)); }
    uint32_t U32(uint64_t offset) { return static_cast<uint32_t>(Unsigned(offset, 4)); }
    uint64_t U64(uint64_t offset) { return Unsigned(offset, 8); }
    int16_t I16(uint64_t offset) { return static_cast<int16_t>(U16(offset)); }
    int32_t I32(uint64_t offset) { return static_cast<int32_t>(U32(offset)); }
};

// A zero-terminated string that must end inside the view.
bool ReadCString(ByteView view, uint64_t offset, std::string& text) {
    for (uint64_t end = offset; end < view.size; ++end) {
        if (view.data[end] == 0) {
            text.assign(reinterpret_cast<const char*>(view.data + offset), static_cast<size_t>(end - offset));
            return true;
        }
    }
    return false;
}

// Text up to the first zero byte or the end of the bytes.
std::string TextUntilZero(const uint8_t* begin, const uint8_t* end) {
    const uint8_t* stop = begin;
    while (stop != end && *stop != 0) ++stop;
    return std::string(begin, stop);
}

void AppendUtf8(std::string& text, uint32_t unit) {
    if (unit < 0x80) {
        text += static_cast<char>(unit);
    } else if (unit < 0x800) {
        text += static_cast<char>(0xC0 | unit >> 6);
        text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | unit >> 12);
        text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// ---------------------------------------------------------------- PE image

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kDllCharacteristic = 0x2000;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDirectoryCount = 16;
enum DirectoryIndex { kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2, kDebugDirectory = 6 };

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct PeLayout {
    ByteView file;
    PeImage image;
    DataDirectory directories[kDirectoryCount];
};

// The file bytes from an RVA to the end of its section's data in the file.
// Memory past a section's file data is zero fill that no file byte backs.
bool MapRva(const PeLayout& layout, uint32_t rva, ByteView& bytes) {
    for (const PeSection& section : layout.image.sections) {
        const uint32_t mapped = section.virtualSize != 0 && section.virtualSize < section.rawSize
                                    ? section.virtualSize
                                    : section.rawSize;
        if (rva >= section.virtualAddress && rva - section.virtualAddress < mapped) {
            const uint64_t offset = uint64_t{section.rawOffset} + (rva - section.virtualAddress);
            bytes = layout.file.Sub(offset, mapped - (rva - section.virtualAddress));
            return true;
        }
    }
    return false;
}

bool MapRvaRange(const PeLayout& layout, uint32_t rva, uint64_t count, ByteView& bytes) {
    return MapRva(layout, rva, bytes) && bytes.Has(0, count);
}

bool ReadStringAtRva(const PeLayout& layout, uint32_t rva, std::string& text) {
    ByteView bytes;
    return MapRva(layout, rva, bytes) && ReadCString(bytes, 0, text);
}

bool ReadSections(PeLayout& layout, uint64_t tableOffset, uint16_t count, std::string& error) {
    if (!layout.file.Has(tableOffset, uint64_t{count} * kSectionHeaderSize)) {
        return FailBool(error, "the section table runs past the end of the file");
    }
    for (uint16_t i = 0; i < count; ++i) {
        Reader header{layout.file.Sub(tableOffset + uint64_t{i} * kSectionHeaderSize, kSectionHeaderSize)};
        PeSection section;
        section.name = TextUntilZero(header.view.data, header.view.data + 8);
        section.virtualSize = header.U32(8);
        section.virtualAddress = header.U32(12);
        section.rawSize = header.U32(16);
        section.rawOffset = header.U32(20);
        section.characteristics = header.U32(36);
        if (section.rawSize != 0 && !layout.file.Has(section.rawOffset, section.rawSize)) {
            return FailBool(error, "section " + section.name + " extends beyond the end of the file");
        }
        layout.image.sections.push_back(section);
    }
    return true;
}

bool ReadOptionalHeader(PeLayout& layout, uint64_t offset, uint16_t size, std::string& error) {
    Reader header{layout.file.Sub(offset, size)};
    const uint16_t magic = header.U16(0);
    if (!header.ok) return FailBool(error, "the optional header is cut off");
    if (magic != kPe32Magic && magic != kPe32PlusMagic) {
        return FailBool(error, "unknown optional header magic " + HexNumber(magic));
    }
    PeImage& image = layout.image;
    image.is64 = magic == kPe32PlusMagic;
    image.addressOfEntryPoint = header.U32(16);
    image.checksum = header.U32(64);
    const uint32_t directoryCountOffset = image.is64 ? 108 : 92;
    const uint32_t stated = header.U32(directoryCountOffset);
    if (!header.ok) return FailBool(error, "the optional header is cut off");
    const uint32_t directories = stated < kDirectoryCount ? stated : kDirectoryCount;
    for (uint32_t i = 0; i < directories; ++i) {
        layout.directories[i].rva = header.U32(directoryCountOffset + 4 + 8 * i);
        layout.directories[i].size = header.U32(directoryCountOffset + 8 + 8 * i);
    }
    if (!header.ok) return FailBool(error, "the data directories run past the optional header");
    return true;
}

bool ReadHeaders(PeLayout& layout, std::string& error) {
    Reader file{layout.file};
    if (file.U16(0) != 0x5A4D || !file.ok) return FailBool(error, "no DOS header (MZ)");
    const uint32_t peOffset = file.U32(0x3C);
    if (!file.ok) return FailBool(error, "the DOS header is cut off");
    if (file.U32(peOffset) != 0x00004550 || !file.ok) return FailBool(error, "no PE signature");
    const uint64_t coff = uint64_t{peOffset} + 4;
    Reader header{layout.file.Sub(coff, kCoffHeaderSize)};
    layout.image.machine = header.U16(0);
    const uint16_t sectionCount = header.U16(2);
    layout.image.timeDateStamp = header.U32(4);
    const uint16_t optionalSize = header.U16(16);
    layout.image.isDll = (header.U16(18) & kDllCharacteristic) != 0;
    if (!header.ok) return FailBool(error, "the COFF header is cut off");
    const uint64_t optional = coff + kCoffHeaderSize;
    return ReadOptionalHeader(layout, optional, optionalSize, error) &&
           ReadSections(layout, optional + optionalSize, sectionCount, error);
}

// The names given to each slot of the export address table.
bool ReadExportNames(const PeLayout& layout, Reader& header, uint32_t functionCount,
                     std::vector<std::vector<std::string>>& namesOfFunction, std::string& error) {
    const uint32_t nameCount = header.U32(24);
    if (nameCount == 0) return true;
    ByteView names, ordinals;
    if (!MapRvaRange(layout, header.U32(32), uint64_t{nameCount} * 4, names) ||
        !MapRvaRange(layout, header.U32(36), uint64_t{nameCount} * 2, ordinals)) {
        return FailBool(error, "the export name tables lie outside the file");
    }
    Reader nameReader{names}, ordinalReader{ordinals};
    for (uint32_t i = 0; i < nameCount; ++i) {
        const uint16_t index = ordinalReader.U16(uint64_t{i} * 2);
        std::string name;
        if (index >= functionCount) return FailBool(error, "export name " + std::to_string(i) + " names no function");
        if (!ReadStringAtRva(layout, nameReader.U32(uint64_t{i} * 4), name)) {
            return FailBool(error, "export name " + std::to_string(i) + " lies outside the file");
        }
        namesOfFunction[index].push_back(name);
    }
    return true;
}

bool ReadExports(PeLayout& layout, std::string& error) {
    const DataDirectory directory = layout.directories[kExportDirectory];
    if (directory.rva == 0) return true;
    ByteView bytes;
    if (!MapRvaRange(layout, directory.rva, 40, bytes)) return FailBool(error, "the export directory lies outside the file");
    Reader header{bytes};
    layout.image.exportTimeDateStamp = header.U32(4);
    const uint32_t base = header.U32(16);
    const uint32_t functionCount = header.U32(20);
    ByteView functions;
    if (functionCount != 0 && !MapRvaRange(layout, header.U32(28), uint64_t{functionCount} * 4, functions)) {
        return FailBool(error, "the export address table lies outside the file");
    }
    std::vector<std::vector<std::string>> namesOfFunction(functionCount);
    if (!ReadExportNames(layout, header, functionCount, namesOfFunction, error)) return false;
    Reader functionReader{functions};
    for (uint32_t i = 0; i < functionCount; ++i) {
        const uint32_t rva = functionReader.U32(uint64_t{i} * 4);
        const uint32_t ordinal = base + i;  // ordinals count from the base
        if (namesOfFunction[i].empty() && rva != 0) layout.image.exports.push_back({"", ordinal, rva});
        for (const std::string& name : namesOfFunction[i]) layout.image.exports.push_back({name, ordinal, rva});
    }
    return true;
}

bool ReadImportedFunctions(const PeLayout& layout, uint32_t thunkRva, PeImport& import, std::string& error) {
    ByteView thunks;
    if (!MapRva(layout, thunkRva, thunks)) return FailBool(error, "the import table of " + import.dll + " lies outside the file");
    const int entrySize = layout.image.is64 ? 8 : 4;
    const uint64_t ordinalFlag = uint64_t{1} << (entrySize * 8 - 1);
    Reader reader{thunks};
    for (uint64_t offset = 0;; offset += static_cast<uint64_t>(entrySize)) {
        const uint64_t entry = reader.Unsigned(offset, entrySize);
        if (!reader.ok) return FailBool(error, "the import table of " + import.dll + " has no end");
        if (entry == 0) return true;
        if ((entry & ordinalFlag) != 0) {
            import.functions.push_back("#" + std::to_string(entry & 0xFFFF));
            continue;
        }
        std::string name;
        if (entry > 0xFFFFFFFFu || entry + 2 > 0xFFFFFFFFu ||
            !ReadStringAtRva(layout, static_cast<uint32_t>(entry + 2), name)) {
            return FailBool(error, "an imported name of " + import.dll + " lies outside the file");
        }
        import.functions.push_back(name);
    }
}

bool ReadImports(PeLayout& layout, std::string& error) {
    const DataDirectory directory = layout.directories[kImportDirectory];
    if (directory.rva == 0) return true;
    ByteView descriptors;
    if (!MapRva(layout, directory.rva, descriptors)) return FailBool(error, "the import directory lies outside the file");
    Reader reader{descriptors};
    for (uint64_t offset = 0;; offset += 20) {
        const uint32_t nameTable = reader.U32(offset);
        const uint32_t dllName = reader.U32(offset + 12);
        const uint32_t addressTable = reader.U32(offset + 16);
        if (!reader.ok) return FailBool(error, "the import directory has no end");
        if (nameTable == 0 && dllName == 0 && addressTable == 0) return true;
        PeImport import;
        if (!ReadStringAtRva(layout, dllName, import.dll)) return FailBool(error, "an imported DLL's name lies outside the file");
        if (!ReadImportedFunctions(layout, nameTable != 0 ? nameTable : addressTable, import, error)) return false;
        layout.image.imports.push_back(import);
    }
}

// The type, name and language levels of the resource tree. Offsets in it are
// from the start of the resource directory, the leaves' data are RVAs.
struct ResourceWalk {
    const PeLayout& layout;
    ByteView tree;
    std::set<uint32_t> visitedDirectories;
    uint64_t dataBytes = 0;
    std::string& error;
};

constexpr uint32_t kResourceHighBit = 0x80000000u;
constexpr int kLanguageLevel = 2;

bool ReadResourceName(ResourceWalk& walk, uint32_t field, std::string& name) {
    if ((field & kResourceHighBit) == 0) {
        name = "#" + std::to_string(field);
        return true;
    }
    Reader reader{walk.tree};
    const uint64_t offset = field & ~kResourceHighBit;
    const uint16_t units = reader.U16(offset);
    name.clear();
    for (uint16_t i = 0; i < units && reader.ok; ++i) AppendUtf8(name, reader.U16(offset + 2 + 2 * uint64_t{i}));
    return reader.ok || FailBool(walk.error, "a resource name lies outside the resource directory");
}

bool ReadResourceLeaf(ResourceWalk& walk, uint32_t offset, PeResource& resource) {
    Reader entry{walk.tree.Sub(offset, 16)};
    const uint32_t rva = entry.U32(0);
    const uint32_t size = entry.U32(4);
    if (!entry.ok) return FailBool(walk.error, "a resource data entry lies outside the resource directory");
    ByteView data;
    if (!MapRvaRange(walk.layout, rva, size, data)) {
        return FailBool(walk.error, "the data of resource " + resource.type + "/" + resource.name + " lie outside the file");
    }
    walk.dataBytes += size;
    if (walk.dataBytes > walk.layout.file.size) return FailBool(walk.error, "the resources hold more bytes than the file");
    resource.data = data.Sub(0, size).Copy();
    return true;
}

bool ReadResourceDirectory(ResourceWalk& walk, uint32_t offset, int level, PeResource path,
                           std::vector<PeResource>& resources);

bool ReadResourceEntry(ResourceWalk& walk, uint32_t nameField, uint32_t target, int level, PeResource path,
                       std::vector<PeResource>& resources) {
    const bool isDirectory = (target & kResourceHighBit) != 0;
    if (level == kLanguageLevel) {
        if ((nameField & kResourceHighBit) != 0 || nameField > 0xFFFF) {
            return FailBool(walk.error, "a resource language is not a 16-bit number");
        }
        if (isDirectory) return FailBool(walk.error, "the resource tree is deeper than type, name and language");
        path.language = static_cast<uint16_t>(nameField);
        if (!ReadResourceLeaf(walk, target, path)) return false;
        resources.push_back(std::move(path));
        return true;
    }
    if (!ReadResourceName(walk, nameField, level == 0 ? path.type : path.name)) return false;
    if (!isDirectory) return FailBool(walk.error, "resource data stand where the tree needs a directory");
    return ReadResourceDirectory(walk, target & ~kResourceHighBit, level + 1, std::move(path), resources);
}

bool ReadResourceDirectory(ResourceWalk& walk, uint32_t offset, int level, PeResource path,
                           std::vector<PeResource>& resources) {
    // Each directory is read once: a tree that points back into itself ends here.
    if (!walk.visitedDirectories.insert(offset).second) {
        return FailBool(walk.error, "the resource tree reaches one directory twice");
    }
    Reader header{walk.tree.Sub(offset, 16)};
    const uint32_t entries = uint32_t{header.U16(12)} + header.U16(14);
    if (!header.ok) return FailBool(walk.error, "a resource directory lies outside the resource section");
    Reader entryReader{walk.tree.Sub(uint64_t{offset} + 16, uint64_t{entries} * 8)};
    if (entryReader.view.data == nullptr && entries != 0) {
        return FailBool(walk.error, "the entries of a resource directory lie outside the resource section");
    }
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t nameField = entryReader.U32(8 * uint64_t{i});
        const uint32_t target = entryReader.U32(8 * uint64_t{i} + 4);
        if (!ReadResourceEntry(walk, nameField, target, level, path, resources)) return false;
    }
    return true;
}

bool ReadResources(PeLayout& layout, std::string& error) {
    const DataDirectory directory = layout.directories[kResourceDirectory];
    if (directory.rva == 0) return true;
    ByteView tree;
    if (!MapRvaRange(layout, directory.rva, 16, tree)) return FailBool(error, "the resource directory lies outside the file");
    layout.image.resourceTimeDateStamp = Reader{tree}.U32(4);
    ResourceWalk walk{layout, tree, {}, 0, error};
    std::vector<PeResource> resources;
    if (!ReadResourceDirectory(walk, 0, 0, PeResource{}, resources)) return false;
    layout.image.resources = std::move(resources);
    return true;
}

// ---------------------------------------------------------------- ELF file

constexpr uint64_t kElfSectionHeaderSize = 64;
constexpr uint32_t kElfNoBits = 8;

struct ElfSectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

bool ReadElfSectionHeader(ByteView file, uint64_t tableOffset, uint16_t index, ElfSectionHeader& section) {
    Reader header{file.Sub(tableOffset + uint64_t{index} * kElfSectionHeaderSize, kElfSectionHeaderSize)};
    section.name = header.U32(0);
    section.type = header.U32(4);
    section.offset = header.U64(24);
    section.size = header.U64(32);
    return header.ok;
}

ByteView SectionBytes(ByteView file, const ElfSectionHeader& section) {
    return section.type == kElfNoBits ? ByteView{} : file.Sub(section.offset, section.size);
}

// ---------------------------------------------------------- property lists

constexpr size_t kPropertyListHeaderSize = 10;
constexpr size_t kPropertyHeaderSize = 16;

const Property* FindProperty(const PropertyList& list, const char* key) {
    for (const Property& property : list.properties) {
        if (property.vendor == "8BIM" && property.key == key) return &property;
    }
    return nullptr;
}

// The name and category strings: a length byte that hosts take as stored,
// then the visible text.
std::string LengthByteText(const Property& property) {
    if (property.data.empty()) return {};
    return TextUntilZero(property.data.data() + 1, property.data.data() + property.data.size());
}

std::string DataText(const std::vector<uint8_t>& data, size_t from = 0) {
    if (from >= data.size()) return {};
    return TextUntilZero(data.data() + from, data.data() + data.size());
}

int32_t DataInt32(const std::vector<uint8_t>& data, size_t offset) {
    Reader reader{ByteView{data.data(), data.size()}};
    return reader.I32(offset);
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            quoted += "\\x" + HexByte(byte);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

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
        if ((bytes[bit / 8] & (0x80 >> (bit % 8))) != 0) set.push_back(names[bit]);
    }
    return set;
}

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
    if ((flags & 0x02) != 0) names.push_back("blank data");
    if ((flags & 0x04) != 0) names.push_back("layer mask");
    const uint8_t others = static_cast<uint8_t>(flags & ~0x06);
    if (others != 0) names.push_back("other bits 0x" + HexByte(others));
    return "0x" + HexByte(flags) + (names.empty() ? "" : " (" + JoinNames(names, "") + ")");
}

std::string DescribeFilterCases(const std::vector<uint8_t>& data) {
    static const char* const kCaseNames[] = {
        "flat image without selection",           "flat image with selection",
        "floating selection",                     "editable transparency without selection",
        "editable transparency with selection",   "protected transparency without selection",
        "protected transparency with selection"};
    std::string text = "filter cases: ";
    for (size_t entry = 0; entry * 4 + 4 <= data.size(); ++entry) {
        const uint8_t* bytes = data.data() + entry * 4;
        if (entry != 0) text += "; ";
        text += entry < 7 ? kCaseNames[entry] : "case " + std::to_string(entry + 1);
        text += ": input " + HandlingName(bytes[0]) + ", output " + HandlingName(bytes[1]) + ", flags 1 " +
                DescribeCaseFlags(bytes[2]) + ", flags 2 0x" + HexByte(bytes[3]);
    }
    if (data.size() % 4 != 0) text += "; " + std::to_string(data.size() % 4) + " bytes left over";
    return text;
}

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
    const auto need = [&](size_t bytes) { return data.size() >= bytes; };
    if (key == "nabo" && need(4)) return "int32 " + std::to_string(DataInt32(data, 0));
    if (key == "kind" && need(4)) {
        const std::string kind = FourCharCode(data.data());
        return "kind " + Quoted(kind) + (kind == "8BFM" ? " (filter)" : "");
    }
    if (key == "name" && need(1)) {
        return "menu name " + Quoted(LengthByteText(property)) + " (length byte " + std::to_string(data[0]) + ")";
    }
    if (key == "catg" && need(1)) {
        return "category " + Quoted(LengthByteText(property)) + " (length byte " + std::to_string(data[0]) + ")";
    }
    if (key == "vers" && need(4)) {
        const auto version = static_cast<uint32_t>(DataInt32(data, 0));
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
        return (data[0] & 0x80) != 0 ? std::string("supports filter layers") : std::string("no filter layers");
    }
    if (key == "fici") return DescribeFilterCases(data);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::vector<uint8_t> bytes;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (in.bad()) return Fail(error, "cannot read " + path);
    return bytes;
}

std::optional<PeImage> ReadPeImage(const std::vector<uint8_t>& file, std::string& error) {
    PeLayout layout;
    layout.file = ByteView{file.data(), file.size()};
    if (!ReadHeaders(layout, error) || !ReadExports(layout, error) || !ReadImports(layout, error) ||
        !ReadResources(layout, error)) {
        return std::nullopt;
    }
    const DataDirectory debug = layout.directories[kDebugDirectory];
    layout.image.hasDebugDirectory = debug.rva != 0 || debug.size != 0;
    return std::move(layout.image);
}

std::optional<std::vector<uint8_t>> ReadElfSection(const std::vector<uint8_t>& file, const std::string& name,
                                                   std::string& error) {
    const ByteView bytes{file.data(), file.size()};
    Reader header{bytes};
    if (header.U32(0) != 0x464C457F || !header.ok) return Fail(error, "not an ELF file");
    if (header.U8(4) != 2 || header.U8(5) != 1) return Fail(error, "not a 64-bit little-endian ELF file");
    const uint64_t tableOffset = header.U64(0x28);
    const uint16_t entrySize = header.U16(0x3A);
    const uint16_t sectionCount = header.U16(0x3C);
    const uint16_t namesIndex = header.U16(0x3E);
    if (!header.ok) return Fail(error, "the ELF header is cut off");
    if (entrySize != kElfSectionHeaderSize) return Fail(error, "unexpected ELF section header size " + std::to_string(entrySize));
    if (!bytes.Has(tableOffset, uint64_t{sectionCount} * kElfSectionHeaderSize)) {
        return Fail(error, "the ELF section table runs past the end of the file");
    }
    ElfSectionHeader namesSection;
    if (namesIndex >= sectionCount || !ReadElfSectionHeader(bytes, tableOffset, namesIndex, namesSection)) {
        return Fail(error, "the ELF file has no readable section name table");
    }
    const ByteView names = SectionBytes(bytes, namesSection);
    if (names.data == nullptr) return Fail(error, "the ELF section name table lies outside the file");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        ElfSectionHeader section;
        std::string sectionName;
        if (!ReadElfSectionHeader(bytes, tableOffset, i, section)) return Fail(error, "the ELF section table is cut off");
        if (!ReadCString(names, section.name, sectionName)) {
            return Fail(error, "the name of ELF section " + std::to_string(i) + " lies outside the name table");
        }
        if (sectionName != name) continue;
        if (section.type == kElfNoBits) return Fail(error, "ELF section " + name + " holds no bytes in the file");
        const ByteView data = SectionBytes(bytes, section);
        if (data.data == nullptr && section.size != 0) return Fail(error, "ELF section " + name + " lies outside the file");
        return data.Copy();
    }
    return Fail(error, "no ELF section " + name);
}

std::optional<std::vector<uint8_t>> ReadPropertyListBytes(const std::string& modulePath, std::string& error) {
    const auto file = ReadWholeFile(modulePath, error);
    if (!file) return std::nullopt;
    if (file->size() >= 2 && (*file)[0] == 'M' && (*file)[1] == 'Z') {
        const auto image = ReadPeImage(*file, error);
        if (!image) return Fail(error, modulePath + ": " + error);
        for (const PeResource& resource : image->resources) {
            if (resource.type == "PIPL" && resource.name == "#16000") return resource.data;
        }
        return Fail(error, modulePath + " has no PIPL resource 16000");
    }
    if (file->size() >= 4 && (*file)[0] == 0x7F && (*file)[1] == 'E' && (*file)[2] == 'L' && (*file)[3] == 'F') {
        auto section = ReadElfSection(*file, ".pipl", error);
        if (!section) return Fail(error, modulePath + ": " + error);
        return section;
    }
    return Fail(error, modulePath + " is neither a PE nor an ELF file");
}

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
    if (!reader.ok) return Fail(error, "a property list of " + std::to_string(bytes.size()) + " bytes has no whole header");
    if (list.signature != 1) return Fail(error, "property list signature " + std::to_string(list.signature) + ", not 1");
    if (count < 0) return Fail(error, "negative property count " + std::to_string(count));
    uint64_t offset = kPropertyListHeaderSize;
    for (int32_t i = 0; i < count; ++i) {
        const std::string where = "property " + std::to_string(i + 1) + " of " + std::to_string(count);
        if (!reader.view.Has(offset, kPropertyHeaderSize)) return Fail(error, where + " is cut off in its header");
        Property property;
        property.vendor = FourCharCode(bytes.data() + offset);
        property.key = FourCharCode(bytes.data() + offset + 4);
        property.id = reader.I32(offset + 8);
        const int32_t length = reader.I32(offset + 12);
        if (length < 0) return Fail(error, where + " (" + property.key + ") has a negative length");
        const uint64_t dataOffset = offset + kPropertyHeaderSize;
        const uint64_t fill = (4 - static_cast<uint64_t>(length) % 4) % 4;
        if (!reader.view.Has(dataOffset, static_cast<uint64_t>(length) + fill)) {
            return Fail(error, where + " (" + property.key + ") runs past the end of the list");
        }
        property.data = reader.view.Sub(dataOffset, static_cast<uint64_t>(length)).Copy();
        for (uint64_t f = 0; f < fill; ++f) {
            if (reader.U8(dataOffset + static_cast<uint64_t>(length) + f) != 0) {
                return Fail(error, where + " (" + property.key + ") has non-zero fill");
            }
        }
        list.properties.push_back(std::move(property));
        offset = dataOffset + static_cast<uint64_t>(length) + fill;
    }
    if (offset != bytes.size()) {
        return Fail(error, std::to_string(bytes.size() - offset) + " bytes follow the last property");
    }
    return list;
}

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
        if (property.vendor != "8BIM" || (property.key != "8664" && property.key != "wx86")) continue;
        summary.processor = property.key == "8664" ? "x86-64" : "x86";
        summary.entryPoint = DataText(property.data);
        break;
    }
    if (summary.entryPoint.empty()) return Fail(error, "the property list names no entry point");
    if (const Property* enable = FindProperty(list, "enbl")) summary.enableExpression = DataText(enable->data);
    if (const Property* cases = FindProperty(list, "fici")) {
        if (cases->data.size() % 4 != 0) return Fail(error, "the filter-case table is not made of 4-byte entries");
        for (size_t entry = 0; entry < cases->data.size(); entry += 4) summary.filterCaseFlags.push_back(cases->data[entry + 2]);
    }
    return summary;
}

std::vector<std::string> DescribePropertyList(const PropertyList& list) {
    std::vector<std::string> lines;
    for (const Property& property : list.properties) {
        std::string line = property.vendor == "8BIM" ? property.key : property.vendor + "/" + property.key;
        line += "  " + std::to_string(property.data.size()) + "  ";
        // Keys belong to their vendor: another vendor's key means what that vendor says.
        const std::optional<std::string> meaning =
            property.vendor == "8BIM" ? DescribeData(property) : std::optional<std::string>{};
        line += meaning ? *meaning : HexBytes(property.data);
        if (property.id != 0) line += " (id " + std::to_string(property.id) + ")";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace zevra::host
