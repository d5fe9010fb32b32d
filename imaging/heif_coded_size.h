// The size at which an HEVC-coded HEIF item will be decoded. A file's ispe
// property states the image's size, but the decoder makes the picture its
// sequence parameter set states, whatever ispe says: a file that claims
// 64 x 64 may decode to 8000 x 8000. So memory is judged on this size,
// read from the item's hvcC property before anything is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zevra::imaging {

struct CodedSize {
    int width = 0;
    int height = 0;
};

// Up to count bytes from offset; fewer only at the end, nothing on a read error.
using ReadBytesAt = std::function<std::optional<size_t>(uint64_t offset, void* into, size_t count)>;

// The payload of the file's top-level meta box, which lists the items and
// their properties; nothing when there is none or it is beyond reason.
std::optional<std::vector<uint8_t>> HeifMetaBox(const ReadBytesAt& read, uint64_t fileSize);

// The coded size of item `item` when it is an HEVC image with a readable
// sequence parameter set; nothing otherwise (another codec, a grid, a
// damaged box), where only the stated size is known.
std::optional<CodedSize> HevcCodedSize(std::span<const uint8_t> metaPayload, uint32_t item);

}  // namespace zevra::imaging
