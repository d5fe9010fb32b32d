/*
 * Edits an EXIF block in place without changing its length, so the offsets inside it stay good.
 * ExifView checks the header and reads and writes in the block's byte order. IfdAt accepts a
 * directory only if its whole table fits, and the later functions rely on that to read entries
 * without further checks. FindValue locates a single number, which its callers read or overwrite.
 * Reading the orientation and normalising both start from FirstIfd and stop if it finds no
 * directory.
 */
#include "imaging/exif_block.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zevra::imaging {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kExifIfdTag = 0x8769;
constexpr uint16_t kPixelXDimensionTag = 0xA002;
constexpr uint16_t kPixelYDimensionTag = 0xA003;
constexpr uint16_t kThumbnailOffsetTag = 0x0201;
constexpr uint16_t kThumbnailLengthTag = 0x0202;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntryBytes = 12;

// Reads and writes the block's integers in its own byte order, inside its bounds.
class ExifView {
public:
    explicit ExifView(std::vector<uint8_t>& bytes) : bytes_(bytes) {
        valid_ = LooksLikeExif(bytes.data(), bytes.size());
        if (valid_) big_ = bytes[0] == 'M';
    }
    bool Valid() const { return valid_; }
    // Compares with the space left instead of adding offset and count, whose sum could overflow.
    bool Fits(size_t offset, size_t count) const { return offset <= bytes_.size() && count <= bytes_.size() - offset; }

    // Makes no bounds check itself: the range must have passed Fits, directly or through IfdAt. A
    // little-endian block is read last byte first, so 12 01 gives 0x0112.
    uint32_t Get(size_t offset, size_t width) const {
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const uint32_t byte = bytes_[offset + (big_ ? i : width - 1 - i)];
            value = value << 8 | byte;
        }
        return value;
    }
    void Put(size_t offset, size_t width, uint32_t value) {
        for (size_t i = 0; i < width; ++i) {
            bytes_[offset + (big_ ? width - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    void Clear(size_t offset, size_t count) { std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, 0); }
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t>& bytes_;
    bool valid_ = false;
    bool big_ = false;
};

struct Ifd {
    size_t offset = 0;   // of its entry count
    size_t entries = 0;
    size_t NextOffsetAt() const { return offset + 2 + entries * kEntryBytes; }
};

std::optional<Ifd> IfdAt(const ExifView& view, size_t offset) {
    // The header takes the first 8 bytes, so no directory starts there; this also turns away 0,
    // the link that means no further directory.
    if (offset < 8 || !view.Fits(offset, 2)) return std::nullopt;
    Ifd ifd{offset, view.Get(offset, 2)};
    // Covers the entries and the 4-byte link after them, so the link can be read and written too.
    if (!view.Fits(offset + 2, ifd.entries * kEntryBytes + 4)) return std::nullopt;
    return ifd;
}

std::optional<Ifd> FirstIfd(const ExifView& view) {
    if (!view.Valid()) return std::nullopt;
    return IfdAt(view, view.Get(4, 4));
}

// Where the entry's value of one SHORT or LONG stands, and its width.
struct ValueSlot {
    size_t offset = 0;
    size_t width = 0;
};

std::optional<ValueSlot> FindValue(const ExifView& view, const Ifd& ifd, uint16_t tag) {
    for (size_t i = 0; i < ifd.entries; ++i) {
        const size_t entry = ifd.offset + 2 + i * kEntryBytes;
        // An entry with a count other than 1 is passed over, while a matching one of another type
        // ends the search.
        if (view.Get(entry, 2) != tag || view.Get(entry + 4, 4) != 1) continue;
        const uint32_t type = view.Get(entry + 2, 2);
        // A SHORT stands in the first two bytes of the 4-byte value field in either byte order.
        if (type == kTypeShort) return ValueSlot{entry + 8, 2};
        if (type == kTypeLong) return ValueSlot{entry + 8, 4};
        return std::nullopt;
    }
    return std::nullopt;
}

struct ByteRange {
    size_t start = 0;
    size_t end = 0;  // one past the last byte
    bool Overlaps(const ByteRange& other) const { return start < other.end && other.start < end; }
};

// From the entry count through the link: a table at 8 with 2 entries has its link at 34 and ends
// at 38.
ByteRange TableOf(const Ifd& ifd) { return {ifd.offset, ifd.NextOffsetAt() + 4}; }

// Bytes per value, indexed by an entry's type; a type past the end counts as 0 and adds no range.
constexpr std::array<size_t, 13> kTypeBytes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// An IFD's table and the values it keeps outside it: what must survive.
void AddKeptRanges(const ExifView& view, const Ifd& ifd, std::vector<ByteRange>& kept) {
    kept.push_back(TableOf(ifd));
    for (size_t i = 0; i < ifd.entries; ++i) {
        const size_t entry = ifd.offset + 2 + i * kEntryBytes;
        const uint32_t type = view.Get(entry + 2, 2);
        // Multiplied in 64 bits, as a 32-bit count times 8 can overflow 32. Type 5 with count 2
        // gives 16 bytes, held elsewhere in the block; up to 4 bytes stand in the entry itself.
        const uint64_t bytes = uint64_t{type < kTypeBytes.size() ? kTypeBytes[type] : 0} * view.Get(entry + 4, 4);
        if (bytes <= 4) continue;
        const size_t at = view.Get(entry + 8, 4);
        if (view.Fits(at, static_cast<size_t>(std::min<uint64_t>(bytes, view.Size())))) {
            kept.push_back({at, at + static_cast<size_t>(bytes)});
        }
    }
}

std::optional<Ifd> ExifIfdOf(const ExifView& view, const Ifd& first) {
    const auto pointer = FindValue(view, first, kExifIfdTag);
    if (!pointer) return std::nullopt;
    return IfdAt(view, view.Get(pointer->offset, pointer->width));
}

// The thumbnail's bytes are cleared only where they share none with what
// stays: a damaged block may point IFD1 back at IFD0, or its image at a
// value IFD0 keeps, and clearing those would lose the whole block.
void DropThumbnail(ExifView& view, const Ifd& first) {
    const size_t link = first.NextOffsetAt();
    const std::optional<Ifd> thumbnail = IfdAt(view, view.Get(link, 4));
    // Unlinked first, so the thumbnail leaves the chain even where its bytes are left alone below.
    view.Put(link, 4, 0);
    if (!thumbnail) return;
    std::vector<ByteRange> kept;
    AddKeptRanges(view, first, kept);
    if (const auto exif = ExifIfdOf(view, first)) AddKeptRanges(view, *exif, kept);
    const auto clearable = [&kept](const ByteRange& range) {
        return std::none_of(kept.begin(), kept.end(), [&](const ByteRange& keep) { return keep.Overlaps(range); });
    };
    const ByteRange table = TableOf(*thumbnail);
    if (!clearable(table)) return;
    const auto start = FindValue(view, *thumbnail, kThumbnailOffsetTag);
    const auto length = FindValue(view, *thumbnail, kThumbnailLengthTag);
    if (start && length) {
        const size_t at = view.Get(start->offset, start->width);
        const size_t count = view.Get(length->offset, length->width);
        if (view.Fits(at, count) && clearable({at, at + count})) view.Clear(at, count);
    }
    // Cleared last, because the image's offset and length are read from this table.
    view.Clear(table.start, table.end - table.start);
}

void SetPixelSize(ExifView& view, const Ifd& first, int width, int height) {
    const std::optional<Ifd> exif = ExifIfdOf(view, first);
    if (!exif) return;
    const auto x = FindValue(view, *exif, kPixelXDimensionTag);
    const auto y = FindValue(view, *exif, kPixelYDimensionTag);
    // Only entries already present are changed, each at its own width; inserting one would shift
    // the offsets.
    if (x) view.Put(x->offset, x->width, static_cast<uint32_t>(width));
    if (y) view.Put(y->offset, y->width, static_cast<uint32_t>(height));
}

}  // namespace

bool LooksLikeExif(const uint8_t* bytes, size_t size) {
    // Room for the mark and the 4-byte offset of the first directory, which FirstIfd reads without
    // a check of its own.
    if (size < 8) return false;
    // Compared as 4 raw bytes, since both marks contain a zero that would end a string comparison.
    return (std::memcmp(bytes, "II*\0", 4) == 0) || (std::memcmp(bytes, "MM\0*", 4) == 0);
}

std::optional<int> ExifOrientation(const std::vector<uint8_t>& exif) {
    std::vector<uint8_t> copy = exif;  // ExifView writes too; reading leaves the caller's block alone
    const ExifView view(copy);
    const std::optional<Ifd> first = FirstIfd(view);
    if (!first) return std::nullopt;
    const auto slot = FindValue(view, *first, kOrientationTag);
    if (!slot) return std::nullopt;
    const uint32_t value = view.Get(slot->offset, slot->width);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<int>(value);
}

void NormaliseExif(std::vector<uint8_t>& exif, int width, int height) {
    ExifView view(exif);
    const std::optional<Ifd> first = FirstIfd(view);
    if (!first) return;
    if (const auto slot = FindValue(view, *first, kOrientationTag)) view.Put(slot->offset, slot->width, 1);
    DropThumbnail(view, *first);
    SetPixelSize(view, *first, width, height);
}

}  // namespace zevra::imaging
