/*
 * Finds the size a HEIF item is coded at by parsing the file's boxes, without decoding a pixel.
 * HeifMetaBox walks the top-level boxes and returns the meta box's payload, which then goes to
 * HeifDecodedSize together with a reader for the file. That looks up the item's type: a grid
 * states its size in its own data, found through the item locations, and an hvc1 item in the
 * sequence parameter set inside its hvcC property. The box helpers return views into the payload,
 * so it must outlive them.
 */
#include "imaging/heif_coded_size.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace zevra::imaging {

namespace {

// No item list and property store comes near this; a larger one is not read.
constexpr uint64_t kLargestMetaBox = 16 << 20;

// Callers check the range first, and width is at most 4, as the value has 32 bits.
uint32_t BigEndian(std::span<const uint8_t> bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
    return value;
}

struct Box {
    std::string_view type;
    std::span<const uint8_t> payload;
};

// The boxes that follow one another in bytes, up to the first that does not fit.
std::vector<Box> Boxes(std::span<const uint8_t> bytes) {
    std::vector<Box> boxes;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        uint64_t size = BigEndian(bytes, at, 4);
        size_t header = 8;
        // A size of 1 means that a 64-bit size follows the type, and 0 that the box runs to the
        // end of the bytes given.
        if (size == 1) {
            if (bytes.size() - at < 16) break;
            size = uint64_t{BigEndian(bytes, at + 8, 4)} << 32 | BigEndian(bytes, at + 12, 4);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        // A size below its own header would make the payload length wrap and could keep the walk
        // from advancing.
        if (size < header || size > bytes.size() - at) break;
        boxes.push_back({std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4),
                         bytes.subspan(at + header, static_cast<size_t>(size) - header)});
        at += static_cast<size_t>(size);
    }
    return boxes;
}

std::optional<std::span<const uint8_t>> Child(std::span<const uint8_t> bytes, std::string_view type) {
    for (const Box& box : Boxes(bytes)) {
        if (box.type == type) return box.payload;
    }
    return std::nullopt;
}

// The item's type ("hvc1", "grid", "av01"...), from the item information box.
std::optional<std::string_view> ItemType(std::span<const uint8_t> meta, uint32_t item) {
    const auto iinf = Child(meta, "iinf");
    if (!iinf || iinf->size() < 6) return std::nullopt;
    const size_t entries = (*iinf)[0] == 0 ? 6 : 8;  // version, flags, then a 16 or 32-bit count
    if (iinf->size() < entries) return std::nullopt;
    // The stated count is stepped over and not used: Boxes stops at the end of the payload by
    // itself.
    for (const Box& infe : Boxes(iinf->subspan(entries))) {
        if (infe.type != "infe" || infe.payload.size() < 4) continue;
        const uint8_t version = infe.payload[0];
        // Older versions carry no four-character type.
        if (version < 2) continue;
        const size_t idWidth = version == 2 ? 2 : 4;
        if (infe.payload.size() < 4 + idWidth + 2 + 4) continue;
        if (BigEndian(infe.payload, 4, idWidth) != item) continue;
        // The id is followed by a 2-byte protection index, so the type stands at 8 in version 2
        // and at 10 in later ones.
        return std::string_view(reinterpret_cast<const char*>(infe.payload.data()) + 4 + idWidth + 2, 4);
    }
    return std::nullopt;
}

// The item's property of this type, through the property associations.
std::optional<std::span<const uint8_t>> ItemProperty(std::span<const uint8_t> meta, uint32_t item,
                                                     std::string_view type) {
    const auto iprp = Child(meta, "iprp");
    if (!iprp) return std::nullopt;
    const auto ipco = Child(*iprp, "ipco");
    const auto ipma = Child(*iprp, "ipma");
    if (!ipco || !ipma || ipma->size() < 8) return std::nullopt;
    // Boxes of unknown types stay in the list too, because associations refer to properties by
    // position, counted from 1.
    const std::vector<Box> properties = Boxes(*ipco);
    const uint8_t version = (*ipma)[0];
    const bool wideIndex = ((*ipma)[3] & 1) != 0;
    const size_t idWidth = version < 1 ? 2 : 4;
    const size_t indexWidth = wideIndex ? 2 : 1;
    const uint32_t entries = BigEndian(*ipma, 4, 4);
    size_t at = 8;
    for (uint32_t entry = 0; entry < entries && ipma->size() - at >= idWidth + 1; ++entry) {
        const uint32_t id = BigEndian(*ipma, at, idWidth);
        const size_t count = (*ipma)[at + idWidth];
        at += idWidth + 1;
        if (count * indexWidth > ipma->size() - at) return std::nullopt;
        // For other items the loop ends at once, and their associations are stepped over below.
        for (size_t association = 0; id == item && association < count; ++association) {
            // The top bit marks a property as essential and is masked off: 0x83 is index 3,
            // properties[2]. Index 0 means no property.
            const uint32_t index = BigEndian(*ipma, at + association * indexWidth, indexWidth) &
                                   (wideIndex ? 0x7FFFu : 0x7Fu);
            if (index >= 1 && index <= properties.size() && properties[index - 1].type == type) {
                return properties[index - 1].payload;
            }
        }
        at += count * indexWidth;
    }
    return std::nullopt;
}

// A NAL unit's payload without its emulation-prevention bytes (00 00 03).
std::vector<uint8_t> RawPayload(std::span<const uint8_t> nal) {
    std::vector<uint8_t> raw;
    raw.reserve(nal.size());
    size_t zeros = 0;
    for (const uint8_t byte : nal) {
        // 00 00 03 01 becomes 00 00 01. The count restarts after a dropped byte, so 00 00 03 00 00
        // 03 loses both 03s.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        raw.push_back(byte);
    }
    return raw;
}

// Reads bits from the high end of each byte down. Running past the end sets a state that stays
// failed and makes reads return 0, so a caller can read a whole run of fields and check Good once.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool Good() const { return good_; }
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                good_ = false;
                return 0;
            }
            value = value << 1 | ((uint32_t{bytes_[position_ / 8]} >> (7 - position_ % 8)) & 1u);
            ++position_;
        }
        return value;
    }
    void Skip(size_t count) {
        position_ += count;
        if (position_ > bytes_.size() * 8) good_ = false;
    }
    // Exp-Golomb, as the parameter sets code their sizes.
    uint32_t Unsigned() {
        // Counts the zeros before the first 1, then reads that many more bits: 00101 has two
        // zeros, so the value is 4 - 1 + 1 = 4. More than 31 zeros could exceed 32 bits and are
        // refused.
        int zeros = 0;
        while (good_ && Bits(1) == 0) {
            if (++zeros > 31) good_ = false;
        }
        if (!good_) return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool good_ = true;
};

// pic_width_in_luma_samples and pic_height_in_luma_samples of an SPS.
std::optional<CodedSize> SequenceSize(std::span<const uint8_t> nal) {
    // The inserted bytes go first, as they would shift the fields after them.
    const std::vector<uint8_t> raw = RawPayload(nal);
    BitReader bits(raw);
    bits.Skip(16);  // the NAL unit header
    bits.Skip(4);   // sps_video_parameter_set_id
    // Three bits, so at most 7, which the arrays of 8 can hold.
    const uint32_t subLayers = bits.Bits(3);
    bits.Skip(1);
    bits.Skip(96);  // the general profile, tier and level
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.Bits(1) != 0;
        levelPresent[i] = bits.Bits(1) != 0;
    }
    // The flags are padded to 16 bits: with 2 sub-layers, 4 bits are read and 12 skipped.
    if (subLayers > 0) bits.Skip(2 * (8 - subLayers));
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) bits.Skip(88);
        if (levelPresent[i]) bits.Skip(8);
    }
    bits.Unsigned();  // sps_seq_parameter_set_id
    if (bits.Unsigned() == 3) bits.Skip(1);  // separate_colour_plane_flag for 4:4:4
    // The coded size, before any cropping that the set states further on.
    const uint32_t width = bits.Unsigned();
    const uint32_t height = bits.Unsigned();
    // This one check covers the reads above, since a failed reader stays failed.
    if (!bits.Good() || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    return CodedSize{static_cast<int>(width), static_cast<int>(height)};
}

constexpr uint8_t kSpsNalType = 33;
constexpr size_t kHvccHeader = 22;  // the fields before the count of NAL unit arrays

// Walks the arrays of NAL units and takes the size from the first sequence parameter set. A unit
// whose length runs past the end gives no size.
std::optional<CodedSize> HvccSize(std::span<const uint8_t> hvcc) {
    if (hvcc.size() <= kHvccHeader) return std::nullopt;
    const size_t arrays = hvcc[kHvccHeader];
    size_t at = kHvccHeader + 1;
    for (size_t array = 0; array < arrays && hvcc.size() - at >= 3; ++array) {
        // The low 6 bits are the type: 0xA1 gives 33.
        const uint8_t type = hvcc[at] & 0x3F;
        const size_t units = BigEndian(hvcc, at + 1, 2);
        at += 3;
        for (size_t unit = 0; unit < units && hvcc.size() - at >= 2; ++unit) {
            const size_t length = BigEndian(hvcc, at, 2);
            at += 2;
            if (length > hvcc.size() - at) return std::nullopt;
            if (type == kSpsNalType) return SequenceSize(hvcc.subspan(at, length));
            at += length;
        }
    }
    return std::nullopt;
}

// The first bytes of an item's data, through the item location box: from
// the file (construction method 0) or the meta box's own idat (method 1).
std::optional<std::vector<uint8_t>> ItemDataStart(std::span<const uint8_t> meta, const ReadBytesAt& read,
                                                  uint32_t item, size_t count) {
    const auto iloc = Child(meta, "iloc");
    if (!iloc || iloc->size() < 8) return std::nullopt;
    const uint8_t version = (*iloc)[0];
    // Field widths in bytes, packed two to a byte: 0x44 means 4-byte offsets and 4-byte lengths. A
    // width of 0 means the field is absent, and it then reads as 0.
    const size_t offsetSize = (*iloc)[4] >> 4;
    const size_t lengthSize = (*iloc)[4] & 15;
    const size_t baseSize = (*iloc)[5] >> 4;
    const size_t indexSize = version >= 1 ? (*iloc)[5] & 15 : 0;
    const size_t idWidth = version < 2 ? 2 : 4;
    // When the box is too short for the 32-bit count, items is 0 and the loop is not entered, so
    // at may lie past the end without the subtraction in field wrapping.
    const uint32_t items = version < 2 ? BigEndian(*iloc, 6, 2) : (iloc->size() >= 10 ? BigEndian(*iloc, 6, 4) : 0);
    size_t at = version < 2 ? 8 : 10;
    const auto field = [&](size_t width, uint64_t& value) {
        if (width > 8 || iloc->size() - at < width) return false;
        value = 0;
        for (size_t i = 0; i < width; ++i) value = value << 8 | (*iloc)[at + i];
        at += width;
        return true;
    };
    for (uint32_t entry = 0; entry < items; ++entry) {
        uint64_t id = 0, method = 0, reference = 0, base = 0, extents = 0;
        if (!field(idWidth, id) || (version >= 1 && !field(2, method)) || !field(2, reference) ||
            !field(baseSize, base) || !field(2, extents)) {
            return std::nullopt;
        }
        uint64_t firstOffset = 0;
        // Extents are stepped through for other items too, as the next entry starts after them;
        // only the first one's offset is used.
        for (uint64_t extent = 0; extent < extents; ++extent) {
            uint64_t index = 0, offset = 0, length = 0;
            if (!field(indexSize, index) || !field(offsetSize, offset) || !field(lengthSize, length)) return std::nullopt;
            if (extent == 0) firstOffset = offset;
        }
        if (id != item) continue;
        std::vector<uint8_t> data(count);
        if ((method & 15) == 0) {
            const auto got = read(base + firstOffset, data.data(), count);
            if (!got || *got != count) return std::nullopt;
            return data;
        }
        const auto idat = Child(meta, "idat");
        const uint64_t start = base + firstOffset;
        // start is compared with the size first, so that the subtraction cannot wrap.
        if ((method & 15) != 1 || !idat || start > idat->size() || idat->size() - start < count) return std::nullopt;
        std::memcpy(data.data(), idat->data() + start, count);
        return data;
    }
    return std::nullopt;
}

// A grid's picture is made at the size its descriptor states: version,
// flags (bit 0: 32-bit sizes), rows and columns less one, width, height.
std::optional<CodedSize> GridSize(std::span<const uint8_t> meta, const ReadBytesAt& read, uint32_t item) {
    // The first 4 bytes hold the flag that decides the full length: 8 bytes with 16-bit sizes, 12
    // with 32-bit ones.
    const auto head = ItemDataStart(meta, read, item, 4);
    if (!head) return std::nullopt;
    const size_t width = ((*head)[1] & 1) != 0 ? 4 : 2;
    const auto descriptor = ItemDataStart(meta, read, item, 4 + 2 * width);
    if (!descriptor) return std::nullopt;
    // Pixels, not tiles: the tile counts stand in the two bytes before.
    const uint32_t columns = BigEndian(*descriptor, 4, width);
    const uint32_t rows = BigEndian(*descriptor, 4 + width, width);
    if (columns == 0 || rows == 0 || columns > INT32_MAX || rows > INT32_MAX) return std::nullopt;
    return CodedSize{static_cast<int>(columns), static_cast<int>(rows)};
}

}  // namespace

std::optional<std::vector<uint8_t>> HeifMetaBox(const ReadBytesAt& read, uint64_t fileSize) {
    uint64_t at = 0;
    while (fileSize - at >= 8) {
        uint8_t header[16] = {};
        const std::optional<size_t> got = read(at, header, sizeof header);
        // Fewer than 16 bytes may come back near the end of the file, and 8 are enough for a
        // 32-bit size. A stated size of 1 without the full 16 fails the check against headerSize
        // below.
        if (!got || *got < 8) return std::nullopt;
        const std::span<const uint8_t> bytes(header, *got);
        uint64_t size = BigEndian(bytes, 0, 4);
        uint64_t headerSize = 8;
        if (size == 1 && *got == 16) {
            size = uint64_t{BigEndian(bytes, 8, 4)} << 32 | BigEndian(bytes, 12, 4);
            headerSize = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < headerSize || size > fileSize - at) return std::nullopt;
        if (std::memcmp(header + 4, "meta", 4) == 0) {
            // Checked before the allocation, since the size comes from the file.
            if (size - headerSize < 4 || size > kLargestMetaBox) return std::nullopt;
            std::vector<uint8_t> payload(static_cast<size_t>(size - headerSize - 4));  // after version and flags
            const std::optional<size_t> read_ = read(at + headerSize + 4, payload.data(), payload.size());
            if (!read_ || *read_ != payload.size()) return std::nullopt;
            return payload;
        }
        at += size;
    }
    return std::nullopt;
}

// Gives a default result for types other than grid and hvc1. For those two, the second field is
// true when the size could not be read.
DecodedSize HeifDecodedSize(std::span<const uint8_t> metaPayload, const ReadBytesAt& read, uint32_t item) {
    const std::optional<std::string_view> type = ItemType(metaPayload, item);
    if (type && *type == "grid") {
        const auto size = GridSize(metaPayload, read, item);
        return {size, !size};
    }
    if (!type || *type != "hvc1") return {};
    const auto hvcc = ItemProperty(metaPayload, item, "hvcC");
    const auto size = hvcc ? HvccSize(*hvcc) : std::nullopt;
    return {size, !size};
}

}  // namespace zevra::imaging
