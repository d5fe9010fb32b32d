/*
 * Parses the bytes of a PE file into a PeImage, checking offsets and counts against the file on
 * the way. ReadPeImage reads the headers first, because exports, imports and resources are located
 * through the data directories and section table found there. The steps share one PeLayout, which
 * holds the file view, the growing image and a budget that is charged for decoded entries. A step
 * that fails returns false with a message, the remaining steps are skipped and no image is
 * returned.
 */
#include "host/pe_image.h"

#include <algorithm>
#include <set>
#include <utility>

#include "host/byte_reader.h"
#include "host/property_list.h"

namespace zevra::host {

namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kDllCharacteristic = 0x2000;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
// Also the size of the array in PeLayout, so a larger count stated by a file must be capped to it.
constexpr uint32_t kDirectoryCount = 16;
enum DirectoryIndex { kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2, kDebugDirectory = 6 };

// A name from the file as a message shows it: escaped, so that no byte of it
// reaches a terminal as a control character, and cut short.
std::string ShownName(const std::string& name) {
    // The cut comes before the escaping, so an escape sequence is not split and the shown text can
    // be longer than 40 characters. A 41-byte name shows its first 40 bytes and the dots.
    constexpr size_t kShown = 40;
    std::string shown = EscapedText(name.substr(0, kShown));
    if (name.size() > kShown) shown += "...";
    return shown;
}

// "#N": how an import by ordinal and a numbered resource are named. Appended
// rather than concatenated, which GCC 12 misreads as an overlapping copy.
std::string NumberName(uint64_t number) {
    std::string name = "#";
    name += std::to_string(number);
    return name;
}

// Stays zero when the file states fewer directories; the readers take an RVA of 0 as "not present"
// and succeed with nothing.
struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

// The file view does not own its bytes, so the vector given to ReadPeImage must outlive the
// layout.
struct PeLayout {
    ByteView file;
    PeImage image;
    DataDirectory directories[kDirectoryCount];
    DecodeBudget budget;
};

// Called before the entry is stored or the table allocated, so that a count from the file cannot
// make the reader allocate first and fail later.
bool Spend(PeLayout& layout, uint64_t bytes, std::string& error) {
    return layout.budget.Spend(bytes) || FailBool(error, OverBudgetMessage());
}

// The file bytes from an RVA to the end of its section's data in the file.
// Memory past a section's file data is zero fill that no file byte backs.
bool MapRva(const PeLayout& layout, uint32_t rva, ByteView& bytes) {
    // The first section that holds the RVA wins. With address 0x1000, file offset 0x400, raw size
    // 0x200 and virtual size 0x180, RVA 0x1010 maps to file offset 0x410 with 0x170 bytes left,
    // while 0x1180 maps nowhere. A virtual size of 0 leaves the raw size as the limit.
    for (const PeSection& section : layout.image.sections) {
        const uint32_t mapped = section.virtualSize != 0 && section.virtualSize < section.rawSize
                                    ? section.virtualSize
                                    : section.rawSize;
        // Subtracting after the lower bound is checked avoids adding address and size, a sum that
        // could wrap in 32 bits.
        if (rva >= section.virtualAddress && rva - section.virtualAddress < mapped) {
            const uint64_t offset = uint64_t{section.rawOffset} + (rva - section.virtualAddress);
            bytes = layout.file.Sub(offset, mapped - (rva - section.virtualAddress));
            return true;
        }
    }
    return false;
}

// The range must lie within one section's data. On success the view still runs to the end of that
// data, so it can be longer than count.
bool MapRvaRange(const PeLayout& layout, uint32_t rva, uint64_t count, ByteView& bytes) {
    return MapRva(layout, rva, bytes) && bytes.Has(0, count);
}

// A name at an RVA, counted against the budget; `outside` says what failed
// when no whole name lies in the file there. The search for its end stops
// where the budget would, so no name is scanned or copied past it.
bool ReadNameAtRva(PeLayout& layout, uint32_t rva, std::string& text, std::string& error, const std::string& outside) {
    ByteView bytes;
    if (!MapRva(layout, rva, bytes)) return FailBool(error, outside);
    // A search shortened by the budget and one that reached the end of the section fail alike, so
    // the two lengths are compared below to choose the message.
    const uint64_t searched = std::min(bytes.size, layout.budget.Left());
    if (!ReadCString(bytes.Sub(0, searched), 0, text)) {
        return FailBool(error, searched < bytes.size ? OverBudgetMessage() : outside);
    }
    return Spend(layout, kDecodedEntryCost + text.size(), error);
}

// Fills the table MapRva searches, so it has to succeed before an RVA can be resolved.
bool ReadSections(PeLayout& layout, uint64_t tableOffset, uint16_t count, std::string& error) {
    if (!layout.file.Has(tableOffset, uint64_t{count} * kSectionHeaderSize)) {
        return FailBool(error, "the section table runs past the end of the file");
    }
    for (uint16_t i = 0; i < count; ++i) {
        Reader header{layout.file.Sub(tableOffset + uint64_t{i} * kSectionHeaderSize, kSectionHeaderSize)};
        PeSection section;
        // The name field is 8 bytes wide and has no terminating zero when the name fills it, hence
        // the explicit end.
        section.name = TextUntilZero(header.view.data, header.view.data + 8);
        section.virtualSize = header.U32(8);
        section.virtualAddress = header.U32(12);
        section.rawSize = header.U32(16);
        section.rawOffset = header.U32(20);
        section.characteristics = header.U32(36);
        if (!Spend(layout, kDecodedEntryCost + section.name.size(), error)) return false;
        // A section without file data, such as one for zeroed variables, may carry any offset. For
        // the others this check keeps the ranges MapRva forms inside the file.
        if (section.rawSize != 0 && !layout.file.Has(section.rawOffset, section.rawSize)) {
            return FailBool(error, "section " + ShownName(section.name) + " extends beyond the end of the file");
        }
        layout.image.sections.push_back(section);
    }
    return true;
}

// Reads through a view of the size the COFF header states, so a field beyond that size counts as
// cut off even if the file goes on.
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
    // Some fields are 8 bytes wide in the 64-bit layout, which moves the count and the directories
    // after it 16 bytes further.
    const uint32_t directoryCountOffset = image.is64 ? 108 : 92;
    const uint32_t stated = header.U32(directoryCountOffset);
    if (!header.ok) return FailBool(error, "the optional header is cut off");
    const uint32_t directories = stated < kDirectoryCount ? stated : kDirectoryCount;
    for (uint32_t i = 0; i < directories; ++i) {
        // An entry is an RVA and a size of 4 bytes each after the count. In a 32-bit image,
        // directory 2 has its RVA at 92 + 4 + 16 = 112 and its size at 116.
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
    // The offset comes from the file and may point anywhere, so the reader's ok flag is tested
    // along with the value.
    if (file.U32(peOffset) != 0x00004550 || !file.ok) return FailBool(error, "no PE signature");
    const uint64_t coff = uint64_t{peOffset} + 4;
    Reader header{layout.file.Sub(coff, kCoffHeaderSize)};
    layout.image.machine = header.U16(0);
    const uint16_t sectionCount = header.U16(2);
    layout.image.timeDateStamp = header.U32(4);
    const uint16_t optionalSize = header.U16(16);
    layout.image.isDll = (header.U16(18) & kDllCharacteristic) != 0;
    if (!header.ok) return FailBool(error, "the COFF header is cut off");
    // The section table starts where the stated optional header size ends. With the signature at
    // 0x80 the COFF header is at 0x84 and the optional header at 0x98; a size of 0xE0 puts the
    // sections at 0x178.
    const uint64_t optional = coff + kCoffHeaderSize;
    return ReadOptionalHeader(layout, optional, optionalSize, error) &&
           ReadSections(layout, optional + optionalSize, sectionCount, error);
}

// The names given to each slot of the export address table.
bool ReadExportNames(PeLayout& layout, Reader& header, uint32_t functionCount,
                     std::vector<std::vector<std::string>>& namesOfFunction, std::string& error) {
    // The name table and the ordinal table run in parallel: entry i of one is the RVA of a name,
    // entry i of the other the slot that name belongs to.
    const uint32_t nameCount = header.U32(24);
    if (nameCount == 0) return true;
    ByteView names, ordinals;
    // The products are formed in 64 bits, so a huge count fails the range check and cannot wrap to
    // a small one.
    if (!MapRvaRange(layout, header.U32(32), uint64_t{nameCount} * 4, names) ||
        !MapRvaRange(layout, header.U32(36), uint64_t{nameCount} * 2, ordinals)) {
        return FailBool(error, "the export name tables lie outside the file");
    }
    Reader nameReader{names}, ordinalReader{ordinals};
    for (uint32_t i = 0; i < nameCount; ++i) {
        const uint16_t index = ordinalReader.U16(uint64_t{i} * 2);
        std::string name;
        // Needed before the index is used below; it counts from 0 and does not include the ordinal
        // base.
        if (index >= functionCount) return FailBool(error, "export name " + std::to_string(i) + " names no function");
        if (!ReadNameAtRva(layout, nameReader.U32(uint64_t{i} * 4), name, error,
                           "export name " + std::to_string(i) + " lies outside the file")) {
            return false;
        }
        // Several names may share one function, so each slot keeps a list.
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
    // Charged before the vector below is sized from the file's count.
    if (!Spend(layout, uint64_t{functionCount} * kDecodedEntryCost, error)) return false;
    std::vector<std::vector<std::string>> namesOfFunction(functionCount);
    if (!ReadExportNames(layout, header, functionCount, namesOfFunction, error)) return false;
    Reader functionReader{functions};
    for (uint32_t i = 0; i < functionCount; ++i) {
        const uint32_t rva = functionReader.U32(uint64_t{i} * 4);
        const uint32_t ordinal = base + i;  // ordinals count from the base
        // A slot with neither a name nor an address is a gap in the ordinals and is left out. One
        // with an address but no name is kept with an empty name.
        if (namesOfFunction[i].empty() && rva != 0) layout.image.exports.push_back({"", ordinal, rva});
        for (const std::string& name : namesOfFunction[i]) {
            // Charged again although ReadNameAtRva counted the name, because the export entry
            // holds a second copy.
            if (!Spend(layout, kDecodedEntryCost + name.size(), error)) return false;
            layout.image.exports.push_back({name, ordinal, rva});
        }
    }
    return true;
}

bool ReadImportedFunctions(PeLayout& layout, uint32_t thunkRva, PeImport& import, std::string& error) {
    ByteView thunks;
    if (!MapRva(layout, thunkRva, thunks)) return FailBool(error, "the import table of " + ShownName(import.dll) + " lies outside the file");
    const int entrySize = layout.image.is64 ? 8 : 4;
    // The top bit of an entry marks an import by ordinal: bit 31 in a 32-bit image, bit 63 in a
    // 64-bit one. There 0x80000007 in a 32-bit image becomes "#7".
    const uint64_t ordinalFlag = uint64_t{1} << (entrySize * 8 - 1);
    Reader reader{thunks};
    // The table has no stated length and ends at a zero entry. Without one, the reader runs off
    // the section's data and the loop ends with an error.
    for (uint64_t offset = 0;; offset += static_cast<uint64_t>(entrySize)) {
        const uint64_t entry = reader.Unsigned(offset, entrySize);
        if (!reader.ok) return FailBool(error, "the import table of " + ShownName(import.dll) + " has no end");
        if (entry == 0) return true;
        if ((entry & ordinalFlag) != 0) {
            if (!Spend(layout, kDecodedEntryCost, error)) return false;
            import.functions.push_back(NumberName(entry & 0xFFFF));
            continue;
        }
        std::string name;
        const std::string outside = "an imported name of " + ShownName(import.dll) + " lies outside the file";
        // The name follows a 2-byte hint, so its RVA is entry + 2, which must still fit in 32 bits
        // before the cast.
        if (entry > 0xFFFFFFFFu || entry + 2 > 0xFFFFFFFFu) return FailBool(error, outside);
        if (!ReadNameAtRva(layout, static_cast<uint32_t>(entry + 2), name, error, outside)) return false;
        import.functions.push_back(std::move(name));
    }
}

bool ReadImports(PeLayout& layout, std::string& error) {
    const DataDirectory directory = layout.directories[kImportDirectory];
    if (directory.rva == 0) return true;
    ByteView descriptors;
    if (!MapRva(layout, directory.rva, descriptors)) return FailBool(error, "the import directory lies outside the file");
    Reader reader{descriptors};
    // Descriptors are 20 bytes each and end with an empty one; the directory's stated size is not
    // used.
    for (uint64_t offset = 0;; offset += 20) {
        const uint32_t nameTable = reader.U32(offset);
        const uint32_t dllName = reader.U32(offset + 12);
        const uint32_t addressTable = reader.U32(offset + 16);
        if (!reader.ok) return FailBool(error, "the import directory has no end");
        if (nameTable == 0 && dllName == 0 && addressTable == 0) return true;
        PeImport import;
        if (!ReadNameAtRva(layout, dllName, import.dll, error, "an imported DLL's name lies outside the file")) {
            return false;
        }
        // The name table is optional. In a file on disk the address table normally holds the same
        // entries, so it stands in.
        if (!ReadImportedFunctions(layout, nameTable != 0 ? nameTable : addressTable, import, error)) return false;
        layout.image.imports.push_back(std::move(import));
    }
}

// The type, name and language levels of the resource tree. Offsets in it are
// from the start of the resource directory, the leaves' data are RVAs.
struct ResourceWalk {
    PeLayout& layout;
    ByteView tree;
    std::set<uint32_t> visitedDirectories;
    // Sum of the leaves' sizes so far, compared with the file size in ReadResourceLeaf.
    uint64_t dataBytes = 0;
    std::string& error;
};

// In an entry's name field this bit marks an offset to a string instead of a number; in its target
// it marks a subdirectory instead of data. The other 31 bits are the offset.
constexpr uint32_t kResourceHighBit = 0x80000000u;
constexpr int kLanguageLevel = 2;

bool ReadResourceName(ResourceWalk& walk, uint32_t field, std::string& name) {
    if ((field & kResourceHighBit) == 0) {
        name = NumberName(field);
        return true;
    }
    Reader reader{walk.tree};
    // The string is a 16-bit count of units followed by the units, without a terminator; 5 units
    // need 2 + 10 bytes.
    const uint64_t offset = field & ~kResourceHighBit;
    const uint16_t units = reader.U16(offset);
    if (!reader.ok || !walk.tree.Has(offset + 2, 2 * uint64_t{units})) {
        return FailBool(walk.error, "a resource name lies outside the resource directory");
    }
    // Each 16-bit unit takes at most three bytes of UTF-8.
    if (!Spend(walk.layout, kDecodedEntryCost + 3 * uint64_t{units}, walk.error)) return false;
    name.clear();
    for (uint16_t i = 0; i < units; ++i) AppendUtf8(name, reader.U16(offset + 2 + 2 * uint64_t{i}));
    return true;
}

bool ReadResourceLeaf(ResourceWalk& walk, uint32_t offset, PeResource& resource) {
    Reader entry{walk.tree.Sub(offset, 16)};
    const uint32_t rva = entry.U32(0);
    const uint32_t size = entry.U32(4);
    if (!entry.ok) return FailBool(walk.error, "a resource data entry lies outside the resource directory");
    ByteView data;
    if (!MapRvaRange(walk.layout, rva, size, data)) {
        return FailBool(walk.error, "the data of resource " + ShownName(resource.type) + "/" + ShownName(resource.name) + " lie outside the file");
    }
    walk.dataBytes += size;
    // Many leaves may point at the same bytes, and each gets a copy. Capping the sum at the file
    // size keeps a small file from growing into a large amount of memory.
    if (walk.dataBytes > walk.layout.file.size) return FailBool(walk.error, "the resources hold more bytes than the file");
    // The mapped view runs to the end of the section's data, so it is cut to the resource's own
    // size first.
    resource.data = data.Sub(0, size).Copy();
    return true;
}

// Declared ahead because directories and entries call each other. The recursion is at most three
// directories deep, as ReadResourceEntry accepts no directory below the language level.
bool ReadResourceDirectory(ResourceWalk& walk, uint32_t offset, int level, PeResource path,
                           std::vector<PeResource>& resources);

// The path is taken by value: each entry completes its own copy, so a type or name set here does
// not leak into its siblings.
bool ReadResourceEntry(ResourceWalk& walk, uint32_t nameField, uint32_t target, int level, PeResource path,
                       std::vector<PeResource>& resources) {
    const bool isDirectory = (target & kResourceHighBit) != 0;
    if (level == kLanguageLevel) {
        if ((nameField & kResourceHighBit) != 0 || nameField > 0xFFFF) {
            return FailBool(walk.error, "a resource language is not a 16-bit number");
        }
        if (isDirectory) return FailBool(walk.error, "the resource tree is deeper than type, name and language");
        path.language = static_cast<uint16_t>(nameField);
        // Each leaf stores its own copy of the type and name, so their length is charged once more
        // per language.
        if (!Spend(walk.layout, kDecodedEntryCost + path.type.size() + path.name.size(), walk.error)) return false;
        if (!ReadResourceLeaf(walk, target, path)) return false;
        resources.push_back(std::move(path));
        return true;
    }
    // Level 0 fills in the type and level 1 the name; the language level was dealt with above.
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
    if (!Spend(walk.layout, kDecodedEntryCost, walk.error)) return false;
    Reader header{walk.tree.Sub(offset, 16)};
    // The header counts named and numbered entries separately, and they follow each other in one
    // array. Adding in 32 bits holds the largest sum, 131070.
    const uint32_t entries = uint32_t{header.U16(12)} + header.U16(14);
    if (!header.ok) return FailBool(walk.error, "a resource directory lies outside the resource section");
    Reader entryReader{walk.tree.Sub(uint64_t{offset} + 16, uint64_t{entries} * 8)};
    // A null view marks a range outside the tree. It is no error for a directory without entries,
    // which has nothing to read.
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
    // Only the 16-byte root header is required here. The view runs on to the end of the section's
    // data, and offsets deeper in the tree are checked against that.
    if (!MapRvaRange(layout, directory.rva, 16, tree)) return FailBool(error, "the resource directory lies outside the file");
    layout.image.resourceTimeDateStamp = Reader{tree}.U32(4);
    ResourceWalk walk{layout, tree, {}, 0, error};
    // Collected apart from the image and moved in only once the whole tree has been read.
    std::vector<PeResource> resources;
    if (!ReadResourceDirectory(walk, 0, 0, PeResource{}, resources)) return false;
    layout.image.resources = std::move(resources);
    return true;
}

}  // namespace

std::optional<PeImage> ReadPeImage(const std::vector<uint8_t>& file, std::string& error) {
    PeLayout layout;
    layout.file = ByteView{file.data(), file.size()};
    if (!ReadHeaders(layout, error) || !ReadExports(layout, error) || !ReadImports(layout, error) ||
        !ReadResources(layout, error)) {
        return std::nullopt;
    }
    const DataDirectory debug = layout.directories[kDebugDirectory];
    // Only the presence of the directory is noted; its contents are not read.
    layout.image.hasDebugDirectory = debug.rva != 0 || debug.size != 0;
    // A member of a local is not moved on return by itself, so without std::move the whole image
    // would be copied.
    return std::move(layout.image);
}

}  // namespace zevra::host
