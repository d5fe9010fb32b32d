// The size at which a HEIF item will be decoded. A file's ispe property
// states the image's size, but the HEVC decoder makes the picture its
// sequence parameter set states, and libheif a grid's at the size the grid's
// descriptor states, whatever ispe says: a file that claims 64 x 64 may
// decode to 8000 x 8000. So memory is judged on this size, read from the
// item's hvcC property or descriptor before anything is decoded.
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

struct DecodedSize {
    std::optional<CodedSize> size;  // none for another codec: only the stated size is known
    bool unreadable = false;        // an HEVC image or grid whose size can't be read: damaged
};

// The size at which item `item` will be decoded: an HEVC image's coded size
// from its sequence parameter set, a grid's from its descriptor (its tiles
// are decoded one at a time).
DecodedSize HeifDecodedSize(std::span<const uint8_t> metaPayload, const ReadBytesAt& read, uint32_t item);

}  // namespace zevra::imaging
