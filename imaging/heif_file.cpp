#include "imaging/heif_file.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host_record.h"
#include "imaging/exif_block.h"
#include "imaging/heif_coded_size.h"
#include "imaging/thread_tasks.h"

namespace zevra::imaging {

struct HeifSource {
    // Borrowed from the caller of OpenHeif, never freed here.
    ImageInput* input = nullptr;
    // The next byte ReadSource delivers; SeekSource keeps it between 0 and the input's size.
    int64_t position = 0;
};

// These members are defined here because the header only declares HeifSource, and unique_ptr needs
// the complete type to destroy it.
HeifFile::HeifFile() = default;
HeifFile::HeifFile(HeifFile&&) noexcept = default;
HeifFile& HeifFile::operator=(HeifFile&&) noexcept = default;
HeifFile::~HeifFile() {
    primary.reset();  // before the context that holds it
    // The source member is destroyed after this body has run, so the context is gone before the
    // reader state it points to.
    context.reset();
}

namespace {

struct HeifImageRelease {
    void operator()(const heif_image* image) const { heif_image_release(image); }
};
using HeifImage = std::unique_ptr<heif_image, HeifImageRelease>;

int64_t SourcePosition(void* userdata) { return static_cast<HeifSource*>(userdata)->position; }

// All or nothing, as libheif expects: 0 is success, anything else failure. ReadAt returns a short
// count at the end of the input; that counts as failure and leaves the position where it was.
int ReadSource(void* into, size_t size, void* userdata) {
    auto* source = static_cast<HeifSource*>(userdata);
    const std::optional<size_t> got = source->input->ReadAt(static_cast<uint64_t>(source->position), into, size);
    if (!got || *got != size) return 1;
    source->position += static_cast<int64_t>(size);
    return 0;
}

// The position just past the last byte is accepted; a read of one or more bytes from there then
// fails in ReadSource.
int SeekSource(int64_t position, void* userdata) {
    auto* source = static_cast<HeifSource*>(userdata);
    if (position < 0 || static_cast<uint64_t>(position) > source->input->Size()) return 1;
    source->position = position;
    return 0;
}

// The input's size is fixed once it is open, so this answers at once and never waits: for 1000
// bytes, a target of 1000 is reached and 1001 is beyond the end.
heif_reader_grow_status WaitForSize(int64_t target, void* userdata) {
    const auto* source = static_cast<HeifSource*>(userdata);
    return target >= 0 && static_cast<uint64_t>(target) <= source->input->Size() ? heif_reader_grow_status_size_reached
                                                                                 : heif_reader_grow_status_size_beyond_eof;
}

// Version 1 of the reader: newer libheifs add members, left empty here.
heif_reader MakeReader() {
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = SourcePosition;
    reader.read = ReadSource;
    reader.seek = SeekSource;
    reader.wait_for_file_size = WaitForSize;
    return reader;
}

// Holds function pointers and no state of a file, so one table serves every context; each read
// passes its own HeifSource as userdata. Static storage keeps the table valid for as long as a
// context refers to it.
const heif_reader kReader = MakeReader();

// libheif's messages may end in a line feed, or hold one: a message is one line.
std::string Problem(const heif_error& error) {
    std::string message = std::string("not a readable HEIF image: ") + error.message;
    // Breaks become spaces first, so the trim that follows also removes a final line feed: "bad
    // box\n" ends as "bad box".
    for (char& c : message) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message;
}

// A block of this type: "Exif" by item type, XMP as a MIME item.
std::vector<std::vector<uint8_t>> MetadataBlocks(const heif_image_handle* handle, const char* type, const char* content) {
    std::vector<std::vector<uint8_t>> blocks;
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (count <= 0) return blocks;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    for (const heif_item_id id : ids) {
        // A null content accepts every item of the type; otherwise the item's MIME type must match
        // exactly.
        if (content != nullptr && std::strcmp(heif_image_handle_get_metadata_content_type(handle, id), content) != 0) continue;
        std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
        // An item libheif cannot deliver is skipped and the others are still returned, so there
        // may be fewer blocks than count.
        if (heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok) blocks.push_back(std::move(block));
    }
    return blocks;
}

// HEIF's EXIF item starts with the (big-endian) offset of the block's header.
std::vector<uint8_t> ExifBlock(const std::vector<uint8_t>& item) {
    if (item.size() < 4) return {};
    // The offset counts from the end of its own four bytes: 00 00 00 06 gives 4 + 6 = 10, which
    // steps over six bytes before the header. The casts widen each byte before the shift, so a
    // high first byte cannot overflow an int.
    const size_t offset = 4 + (static_cast<size_t>(item[0]) << 24 | static_cast<size_t>(item[1]) << 16 |
                               static_cast<size_t>(item[2]) << 8 | item[3]);
    // The bounds test must come first: it keeps the pointer inside the item and the subtraction
    // from wrapping.
    if (offset >= item.size() || !LooksLikeExif(item.data() + offset, item.size() - offset)) return {};
    return {item.begin() + static_cast<std::ptrdiff_t>(offset), item.end()};
}

// sRGB, or unstated, needs no word; any other description is not carried.
bool NclxIsPlain(const heif_color_profile_nclx& nclx) {
    // Only primaries and transfer are compared; the matrix matters for the conversion to RGB,
    // which libheif does while decoding. BT.2020 primaries with an sRGB transfer are not plain.
    const bool primaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                           nclx.color_primaries == heif_color_primaries_unspecified;
    const bool transfer = nclx.transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1 ||
                          nclx.transfer_characteristics == heif_transfer_characteristic_unspecified;
    return primaries && transfer;
}

void ReadColour(const heif_image_handle* handle, ReadResult& result) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    // An embedded ICC profile takes precedence: the nclx description is then not looked at and
    // gives no warning.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        std::vector<uint8_t>& profile = result.file.metadata.iccProfile;
        profile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        // On failure the buffer is emptied again, so that its zero bytes are not taken for a
        // profile.
        if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) profile.clear();
        return;
    }
    heif_color_profile_nclx* nclx = nullptr;
    // No nclx description is not an error: the picture simply goes without a profile or a warning.
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || nclx == nullptr) return;
    if (!NclxIsPlain(*nclx)) {
        result.file.warnings.push_back("the HEIF file's colour description (primaries " +
                                       std::to_string(nclx->color_primaries) + ", transfer " +
                                       std::to_string(nclx->transfer_characteristics) + ") is not an ICC profile and was left out");
    }
    // libheif allocated this struct for the caller, so it goes back through libheif's own
    // function, after the warning has read it.
    heif_nclx_color_profile_free(nclx);
}

void ReadHeifMetadata(const heif_image_handle* handle, ReadResult& result) {
    ReadColour(handle, result);
    for (const auto& item : MetadataBlocks(handle, "Exif", nullptr)) {
        // An item that ExifBlock rejects leaves the field empty and the loop tries the next one;
        // the first usable block wins.
        result.file.metadata.exif = ExifBlock(item);
        if (!result.file.metadata.exif.empty()) break;
    }
    const auto xmp = MetadataBlocks(handle, "mime", "application/rdf+xml");
    if (!xmp.empty()) result.file.metadata.xmp.assign(xmp.front().begin(), xmp.front().end());
}

// 10 and 12-bit samples on the 16-bit scale, rounded to nearest.
uint16_t Widen(uint16_t value, uint32_t full) { return static_cast<uint16_t>((value * 65535u + full / 2) / full); }

// The picture as libheif leaves it when asked for no colour space: its own
// conversion from the coded YCbCr done (a grid's tiles pasted into one
// picture), one plane a channel, alpha last.
struct RgbPlanes {
    std::vector<const uint8_t*> planes;
    std::vector<int> strides;
    int width = 0;
    int height = 0;
    int bits = 8;  // of every plane
};

// The planes, or nothing for any other layout (a monochrome picture, alpha of
// another depth than the colour): such a picture is decoded again, for
// libheif to interleave as it does.
std::optional<RgbPlanes> PlanesOf(const heif_image* decoded, bool alpha, bool deep) {
    if (heif_image_get_colorspace(decoded) != heif_colorspace_RGB ||
        heif_image_get_chroma_format(decoded) != heif_chroma_444) {
        return std::nullopt;
    }
    RgbPlanes rgb;
    rgb.width = heif_image_get_width(decoded, heif_channel_R);
    rgb.height = heif_image_get_height(decoded, heif_channel_R);
    rgb.bits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_R);
    std::vector<heif_channel> channels = {heif_channel_R, heif_channel_G, heif_channel_B};
    if (alpha) channels.push_back(heif_channel_Alpha);
    if (heif_image_has_channel(decoded, heif_channel_Alpha) != (alpha ? 1 : 0)) return std::nullopt;
    for (const heif_channel channel : channels) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(decoded, channel, &stride);
        if (plane == nullptr || heif_image_get_width(decoded, channel) < rgb.width ||
            heif_image_get_height(decoded, channel) < rgb.height ||
            heif_image_get_bits_per_pixel_range(decoded, channel) != rgb.bits) {
            return std::nullopt;
        }
        rgb.planes.push_back(plane);
        rgb.strides.push_back(stride);
    }
    if (deep != (rgb.bits > 8)) return std::nullopt;
    return rgb;
}

// Rows first to last of the planes, interleaved into the image.
void InterleaveRows(const RgbPlanes& rgb, RasterImage& image, int first, int last) {
    const size_t channels = rgb.planes.size();
    const size_t rowBytes = image.RowBytes();
    const uint32_t full = (1u << std::clamp(rgb.bits, 9, 16)) - 1;
    for (int row = first; row < last; ++row) {
        uint8_t* to = image.samples.data() + static_cast<size_t>(row) * rowBytes;
        for (size_t channel = 0; channel < channels; ++channel) {
            const uint8_t* from = rgb.planes[channel] + static_cast<ptrdiff_t>(row) * rgb.strides[channel];
            if (rgb.bits <= 8) {
                for (int x = 0; x < rgb.width; ++x) to[static_cast<size_t>(x) * channels + channel] = from[x];
                continue;
            }
            for (int x = 0; x < rgb.width; ++x) {
                uint16_t value;
                std::memcpy(&value, from + 2 * static_cast<size_t>(x), 2);
                value = Widen(value, full);
                std::memcpy(to + 2 * (static_cast<size_t>(x) * channels + channel), &value, 2);
            }
        }
    }
}

void Interleave(const RgbPlanes& rgb, RasterImage& image, int first, int last) {
    constexpr int kRowsWorthAThread = 64;
    const int rows = last - first;
    const unsigned threads = ThreadsFor(static_cast<unsigned>(std::min(rows / kRowsWorthAThread + 1, 64)));
    const int share = (rows + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    RunSideBySide(threads, [&](unsigned thread) {
        const int from = std::min(last, first + static_cast<int>(thread) * share);
        InterleaveRows(rgb, image, from, std::min(last, from + share));
    });
}

// The picture made from libheif's planes in four bands, each band's rows of
// the planes handed back once interleaved: the planes and the picture take a
// picture and a quarter at the most, where the planes and a picture made whole
// beside them would be two. A band is large enough for the threads to fault
// its memory in side by side.
RasterImage InterleavedPicture(const RgbPlanes& rgb, bool alpha) {
    constexpr int kBands = 4;
    RasterImage image = ReservedImage(rgb.width, rgb.height, 3, alpha, rgb.bits > 8 ? 16 : 8);
    const int bandRows = (rgb.height + kBands - 1) / kBands;
    for (int first = 0; first < rgb.height; first += bandRows) {
        const int last = std::min(rgb.height, first + bandRows);
        GrowTo(image, static_cast<size_t>(last) * image.RowBytes());
        Interleave(rgb, image, first, last);
        // libheif reads its planes no more once they are interleaved, only
        // frees them; the pages of earlier bands are gone already.
        for (size_t plane = 0; plane < rgb.planes.size(); ++plane) {
            const uint8_t* start = rgb.planes[plane];
            HandBack(start, start + static_cast<ptrdiff_t>(last) * rgb.strides[plane]);
        }
    }
    return image;
}

// libheif's own interleaving, for the layouts PlanesOf leaves to it.
void CopySamples(const heif_image* decoded, int bits, RasterImage& image) {
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const size_t rowBytes = image.RowBytes();
    for (int row = 0; row < image.height; ++row) {
        // libheif's rows may be padded, so the source advances by stride and the target by
        // rowBytes. The cast comes before the product, which could exceed an int in a large image.
        const uint8_t* from = plane + static_cast<ptrdiff_t>(row) * stride;
        uint8_t* to = image.samples.data() + static_cast<size_t>(row) * rowBytes;
        if (bits == 8) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        const uint32_t full = (1u << bits) - 1;
        for (size_t sample = 0; sample < rowBytes / 2; ++sample) {
            uint16_t value;
            // Copying through memcpy asks no alignment of the plane. The bytes arrive
            // little-endian and are taken in the machine's own order, so this relies on a
            // little-endian machine.
            std::memcpy(&value, from + 2 * sample, 2);
            // With 10 bits full is 1023: 512 becomes (512 × 65535 + 511) / 1023 = 32800, and 1023
            // becomes 65535. With 16 bits the value is unchanged.
            value = Widen(value, full);
            std::memcpy(to + 2 * sample, &value, 2);
        }
    }
}

// While libheif opens a file and decodes it, each block of a megabyte or
// more (the boxes it reads, as large as the file, the decoder's frames, the
// coded data, the planes) is mapped on its own and goes back to the system
// when freed, and each heap (a grid's tiles are decoded on threads with heaps
// of their own) hands back a free top of more than a megabyte. Left to
// itself, glibc raises both thresholds with each mapped block freed, and
// keeps what is freed below them: the planes made after the decoder's frames
// are freed would be a picture's worth more at the peak, the boxes read as
// the file is opened the file's size more (and a worker inherits what the
// process that judged the file's header kept). Afterwards the thresholds are
// the largest glibc would raise them to.
class BlocksMappedAlone {
public:
    BlocksMappedAlone() {
        mallopt(M_MMAP_THRESHOLD, kAlone);
        mallopt(M_TRIM_THRESHOLD, kAlone);
    }
    ~BlocksMappedAlone() {
        mallopt(M_MMAP_THRESHOLD, kHeapLargest);
        mallopt(M_TRIM_THRESHOLD, 2 * kHeapLargest);
    }
    BlocksMappedAlone(const BlocksMappedAlone&) = delete;
    BlocksMappedAlone& operator=(const BlocksMappedAlone&) = delete;

private:
    static constexpr int kAlone = 1 << 20;
    static constexpr int kHeapLargest = 32 << 20;  // glibc's largest dynamic threshold
};

HeifImage Decode(const heif_image_handle* handle, heif_colorspace space, heif_chroma chroma, std::string& error) {
    heif_image* decoded = nullptr;
    const heif_error status = heif_decode_image(handle, &decoded, space, chroma, nullptr);
    HeifImage image(decoded);
    if (status.code != heif_error_Ok || !image) {
        error = Problem(status);
        return nullptr;
    }
    return image;
}

// The picture as libheif decodes it: its planes where PlanesOf takes them,
// else its own interleaved samples.
struct DecodedPicture {
    HeifImage image;
    std::optional<RgbPlanes> planes;
};

std::optional<DecodedPicture> DecodePicture(const heif_image_handle* handle, bool alpha, bool deep, std::string& error) {
    const BlocksMappedAlone mapped;
    // Asked for no colour space, libheif stops at its planes: the interleaved
    // copy it would make of them would be a third picture in memory.
    DecodedPicture decoded{Decode(handle, heif_colorspace_undefined, heif_chroma_undefined, error), std::nullopt};
    if (!decoded.image) return std::nullopt;
    decoded.planes = PlanesOf(decoded.image.get(), alpha, deep);
    if (decoded.planes) return decoded;
    decoded.image.reset();
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    decoded.image = Decode(handle, heif_colorspace_RGB, chroma, error);
    if (!decoded.image) return std::nullopt;
    return decoded;
}

// The shape to judge memory by: the stated size, or the coded size where the
// decoder will make a larger picture than the file states.
ImageShape StatedOrCodedShape(const heif_image_handle* handle, const std::optional<CodedSize>& coded) {
    ImageShape shape{heif_image_handle_get_width(handle), heif_image_handle_get_height(handle), 3,
                     heif_image_handle_has_alpha_channel(handle) != 0,
                     heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 16 : 8};
    if (coded && static_cast<uint64_t>(coded->width) * static_cast<uint64_t>(coded->height) >
                     static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(shape.height)) {
        shape.width = coded->width;
        shape.height = coded->height;
    }
    return shape;
}

bool Accepts(const ShapeCheck& check, const ImageShape& shape, std::string& error) {
    if (!check) return true;
    auto refusal = check(shape);
    if (!refusal) return true;
    error = std::move(*refusal);
    return false;
}

}  // namespace

std::optional<HeifFile> OpenHeif(ImageInput& input, std::string& error) {
    HeifFile file;
    file.source = std::make_unique<HeifSource>();
    file.source->input = &input;
    file.context.reset(heif_context_alloc());
    if (!file.context) {
        error = "out of memory";
        return std::nullopt;
    }
    heif_context_set_maximum_image_size_limit(file.context.get(), host::kLargestSide);
    const BlocksMappedAlone mapped;
    heif_error status = heif_context_read_from_reader(file.context.get(), &kReader, file.source.get(), nullptr);
    if (status.code != heif_error_Ok) {
        error = Problem(status);
        return std::nullopt;
    }
    heif_image_handle* primary = nullptr;
    status = heif_context_get_primary_image_handle(file.context.get(), &primary);
    if (status.code != heif_error_Ok) {
        error = Problem(status);
        return std::nullopt;
    }
    file.primary.reset(primary);
    return file;
}

DecodedSize PrimaryDecodedSize(const HeifFile& file) {
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(file.context.get(), &primary).code != heif_error_Ok) return {};
    ImageInput& input = *file.source->input;
    const ReadBytesAt read = [&input](uint64_t offset, void* into, size_t count) {
        return input.ReadAt(offset, into, count);
    };
    const auto meta = HeifMetaBox(read, input.Size());
    if (!meta) return {};
    return HeifDecodedSize(*meta, read, primary);
}

std::optional<ReadResult> DecodeHeifPrimary(const HeifFile& file, std::string& error, const ShapeCheck& check) {
    const heif_image_handle* handle = file.primary.get();
    const DecodedSize coded = PrimaryDecodedSize(file);
    if (coded.unreadable) {
        error = "not a readable HEIF image: the size its picture is coded at can't be read";
        return std::nullopt;
    }
    ImageShape shape = StatedOrCodedShape(handle, coded.size);
    shape.decodingImages = 2.0;
    if (const auto size = SizeProblem(shape.width, shape.height)) {
        error = *size;
        return std::nullopt;
    }
    if (!Accepts(check, shape, error)) return std::nullopt;
    const bool alpha = shape.hasAlpha;
    const bool deep = shape.bitDepth == 16;
    std::optional<DecodedPicture> decoded = DecodePicture(handle, alpha, deep, error);
    if (!decoded) return std::nullopt;
    const HeifImage& image = decoded->image;
    const std::optional<RgbPlanes>& planes = decoded->planes;
    const heif_channel first = planes ? heif_channel_R : heif_channel_interleaved;
    const int width = heif_image_get_width(image.get(), first);
    const int height = heif_image_get_height(image.get(), first);
    if (const auto size = SizeProblem(width, height)) {
        error = *size;
        return std::nullopt;
    }
    // A codec whose coded size is not read beforehand (AV1, a grid's tiles)
    // is judged again on what it made, before the picture is copied.
    ImageShape made{width, height, 3, alpha, deep ? 16 : 8};
    made.decodingImages = shape.decodingImages;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >
            static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(shape.height) &&
        !Accepts(check, made, error)) {
        return std::nullopt;
    }
    ReadResult result;
    if (planes) {
        result.file.image = InterleavedPicture(*planes, alpha);
    } else {
        result.file.image = BlankImage(width, height, 3, alpha, deep ? 16 : 8);
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
        CopySamples(image.get(), deep ? std::clamp(bits, 9, 16) : 8, result.file.image);
    }
    decoded.reset();
    if (heif_image_handle_is_premultiplied_alpha(handle) != 0) DividePremultipliedAlpha(result.file.image);
    ReadHeifMetadata(handle, result);
    return result;
}

std::optional<ReadResult> ReadHeif(ImageInput& input, std::string& error, const ShapeCheck& check) {
    const std::optional<HeifFile> file = OpenHeif(input, error);
    if (!file) return std::nullopt;
    // The HeifFile is released on return; the result holds its own copies of pixels and metadata.
    return DecodeHeifPrimary(*file, error, check);
}

}  // namespace zevra::imaging
