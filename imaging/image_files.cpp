/*
 * Finds an image's format from its first bytes, hands the input to that format's reader and turns
 * the result upright; in the other direction it refuses what a format cannot hold and passes the
 * rest to the writer. Errors travel as text in the caller's string, beside an empty optional or
 * false. A shape check is handed down to the readers, which is also how a shape is had without its
 * pixels. ImageToFill and MakeRoomForRows serve the readers as they store rows: the first sets the
 * shape and may reserve, the second must run before a row is written.
 */
#include "imaging/image_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host/host_record.h"
#include "imaging/exif_block.h"
#include "imaging/file_names.h"
#include "imaging/jpeg_file.h"
#include "imaging/orientation.h"

namespace zevra::imaging {

namespace {

// Compares 8 bytes, so the caller must have read that many.
bool IsPngSignature(const unsigned char* bytes) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return std::memcmp(bytes, kSignature, 8) == 0;
}

// Classic TIFF (42) and BigTIFF (43), either byte order.
bool IsTiffSignature(const unsigned char* bytes) {
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && bytes[3] == 0 && (bytes[2] == 42 || bytes[2] == 43);
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

bool IsJpegSignature(const unsigned char* bytes) { return bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF; }

// An ISO base media file (HEIF, AVIF) opens with its file-type box.
bool IsIsoMediaFile(const unsigned char* bytes) { return std::memcmp(bytes + 4, "ftyp", 4) == 0; }

// A short file is no error here: the count read is tested before each signature, so the zeros that
// fill the rest of head are not taken for file content. A failed read passes on the input's own
// phrase instead of calling the format unknown.
std::optional<ImageFormat> SniffFormat(ImageInput& input, std::string& error) {
    unsigned char head[12] = {};
    const std::optional<size_t> got = input.ReadAt(0, head, sizeof head);
    if (!got) {
        error = input.ReadError();
        return std::nullopt;
    }
    if (*got >= 8 && IsPngSignature(head)) return ImageFormat::Png;
    if (*got >= 4 && IsTiffSignature(head)) return ImageFormat::Tiff;
    if (*got >= 3 && IsJpegSignature(head)) return ImageFormat::Jpeg;
    if (*got >= 12 && IsIsoMediaFile(head)) return ImageFormat::Heif;
    error = *got == 0 ? "not a PNG, TIFF, JPEG or HEIF image (the file is empty)" : "not a PNG, TIFF, JPEG or HEIF image";
    return std::nullopt;
}

std::optional<ReadResult> ReadAs(ImageFormat format, ImageInput& input, std::string& error, const ShapeCheck& check) {
    switch (format) {
    case ImageFormat::Png: return ReadPng(input, error, check);
    case ImageFormat::Tiff: return ReadTiff(input, error, check);
    case ImageFormat::Jpeg: return ReadJpeg(input, error, check);
    case ImageFormat::Heif: return ReadHeif(input, error, check);
    }
    return std::nullopt;
}

// Three phrases a, b and c become "a, b and c", two become "a and b", and no phrases give an empty
// text.
std::string JoinedPhrases(const std::vector<std::string>& phrases) {
    std::string text;
    for (size_t i = 0; i < phrases.size(); ++i) {
        if (i > 0) text += i + 1 == phrases.size() ? " and " : ", ";
        text += phrases[i];
    }
    return text;
}

// The caller asks colour.Any() first, as without a chunk the phrase would have a gap in it. Gamma
// and an intent together give "PNG's gAMA and sRGB chunks".
std::string PngColourChunks(const PngColour& colour) {
    std::vector<std::string> chunks;
    if (colour.gamma) chunks.push_back("gAMA");
    if (colour.chromaticities) chunks.push_back("cHRM");
    if (colour.srgbIntent) chunks.push_back("sRGB");
    return "PNG's " + JoinedPhrases(chunks) + (chunks.size() == 1 ? " chunk" : " chunks");
}

}  // namespace

const char* const kOutputNameEndings = ".png, .tif, .tiff, .jpg or .jpeg";

// HEIF has no ending here because WriteImage cannot write it. Only the end of the whole path
// counts, so "scan.png.tif" is TIFF.
std::optional<ImageFormat> FormatForName(const std::string& path) {
    const std::string name = Lowercase(path);
    if (name.ends_with(".png")) return ImageFormat::Png;
    if (name.ends_with(".tif") || name.ends_with(".tiff")) return ImageFormat::Tiff;
    if (name.ends_with(".jpg") || name.ends_with(".jpeg")) return ImageFormat::Jpeg;
    return std::nullopt;
}

// Takes long long so that a reader can pass a 32-bit unsigned size before narrowing it to int,
// where it could turn negative. The phrase starts with a verb, to follow a file name.
std::optional<std::string> SizeProblem(long long width, long long height) {
    if (width <= 0 || height <= 0) return "has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    const int largest = host::kLargestSide;
    if (width > largest || height > largest) {
        return "is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, larger than the host's limit of " +
               std::to_string(largest) + " x " + std::to_string(largest);
    }
    return std::nullopt;
}

// The order matters: the reader reports the stored orientation, the picture is turned by it, and
// then the EXIF block is adjusted to the turned picture. A failure in the first two steps leaves
// the phrase in error and nothing is returned.
std::optional<ImageFile> ReadImage(ImageInput& input, std::string& error, const ShapeCheck& check) {
    const std::optional<ImageFormat> format = SniffFormat(input, error);
    if (!format) return std::nullopt;
    std::optional<ReadResult> read = ReadAs(*format, input, error, check);
    if (!read) return std::nullopt;
    ImageFile& file = read->file;
    file.format = *format;
    // An upright picture stays where it was read: no copy of it.
    if (read->orientation >= 2 && read->orientation <= 8) file.image = Upright(file.image, read->orientation);
    // Recorded even when it is 1 and nothing was turned.
    file.storedOrientation = read->orientation;
    // Runs after the turn because orientations 5 to 8 swap the sides: a 4000 x 3000 picture stored
    // with 6 is 3000 x 4000 by now.
    if (!file.metadata.exif.empty()) NormaliseExif(file.metadata.exif, file.image.width, file.image.height);
    // Without the move the pixels would be copied into the returned optional.
    return std::move(read->file);
}

// Alpha together with 16 bits is tested first, so that one message names both obstacles. HEIF
// passes here and is turned down by WriteImage.
std::optional<std::string> FormatRefusal(ImageFormat format, int bitDepth, bool hasAlpha) {
    if (format != ImageFormat::Jpeg) return std::nullopt;
    if (hasAlpha && bitDepth == 16) return "JPEG holds neither alpha nor 16-bit samples: write PNG or TIFF";
    if (hasAlpha) return "JPEG holds no alpha: write PNG or TIFF";
    if (bitDepth == 16) return "JPEG holds no 16-bit samples: write PNG or TIFF";
    return std::nullopt;
}

// The JPEG limits are the ones WriteMarkers tests before it writes a segment, so a change to
// either place needs the other. Images with one colour channel count as gray for the profile test.
std::optional<std::string> LeftOutBy(ImageFormat format, const ImageFile& file) {
    const ImageMetadata& metadata = file.metadata;
    std::vector<std::string> left;
    switch (format) {
    case ImageFormat::Png:
        if (const auto refusal = PngProfileRefusal(metadata.iccProfile, file.image.colourChannels == 1)) {
            left.push_back("the ICC profile (" + *refusal + ")");
        }
        break;
    case ImageFormat::Tiff:
        if (!metadata.exif.empty()) left.push_back("the EXIF block");
        if (metadata.pngColour.Any()) left.push_back(PngColourChunks(metadata.pngColour));
        break;
    case ImageFormat::Jpeg:
        if (metadata.exif.size() > kJpegExifRoom) left.push_back("the EXIF block (larger than a JPEG segment)");
        if (metadata.xmp.size() > kJpegXmpRoom) left.push_back("the XMP packet (larger than a JPEG segment)");
        if (metadata.pngColour.Any()) left.push_back(PngColourChunks(metadata.pngColour));
        break;
    case ImageFormat::Heif:
        break;
    }
    if (left.empty()) return std::nullopt;
    return JoinedPhrases(left);
}

// The refusal comes before the first byte is written through fd. HEIF leaves the switch and ends
// in the message below it.
bool WriteImage(int fd, ImageFormat format, const ImageFile& file, const WriteOptions& options, std::string& error) {
    if (const auto refusal = FormatRefusal(format, file.image.bitDepth, file.image.hasAlpha)) {
        error = *refusal;
        return false;
    }
    switch (format) {
    case ImageFormat::Png: return WritePng(fd, file, error);
    case ImageFormat::Tiff: return WriteTiff(fd, file, options.tiffCompression, error);
    case ImageFormat::Jpeg: return WriteJpeg(fd, file, options.jpegQuality, error);
    case ImageFormat::Heif: break;
    }
    error = "HEIF files are read, not written";
    return false;
}

// The metadata and the reader's warnings are dropped here; callers that need them use ReadImage.
std::optional<RasterImage> ReadImageFile(const std::string& path, std::string& error, const ShapeCheck& check,
                                         const MemoryLimit& limit) {
    std::optional<ImageInput> input = ImageInput::Open(path, error, limit);
    if (!input) return std::nullopt;
    std::optional<ImageFile> file = ReadImage(*input, error, check);
    if (!file) return std::nullopt;
    return std::move(file->image);
}

// The check doubles as the way out: it stores the shape and then ends the read. Success shows in
// the returned optional alone, as the read that was ended may leave text in error too.
std::optional<ImageShape> ReadImageShape(const std::string& path, std::string& error) {
    std::optional<ImageShape> shape;
    const auto stopAtTheHeader = [&shape](const ImageShape& found) -> std::optional<std::string> {
        shape = found;
        // An empty phrase still counts as a problem, because the readers test whether the optional
        // holds a value; nullopt would let them go on to the pixels.
        return "";
    };
    ReadImageFile(path, error, stopAtTheHeader);
    return shape;
}

namespace {

// The most decoded bytes a file's byte is taken to hold when room for the
// whole image is reserved at once: photographs hold far fewer, while a header
// that claims more than its file could is what a reader must not trust.
constexpr uint64_t kMostPlausibleExpansion = 64;

// Address space for the whole image, where the process has that much.
void ReserveWhereAddressSpaceAllows(std::vector<uint8_t>& storage, size_t bytes) {
    // A reservation that fails leaves the vector as it was, so the exceptions can be dropped:
    // MakeRoomForRows then grows the storage as rows arrive.
    try {
        storage.reserve(bytes);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

}  // namespace

RasterImage ImageToFill(const ImageShape& shape, uint64_t fileBytes) {
    RasterImage image;
    image.width = shape.width;
    image.height = shape.height;
    image.colourChannels = shape.colourChannels;
    image.hasAlpha = shape.hasAlpha;
    image.bitDepth = shape.bitDepth;
    const uint64_t whole = uint64_t{image.RowBytes()} * static_cast<uint64_t>(image.height);
    // An 8-bit RGB image of 4000 x 3000 takes 36,000,000 bytes, and a 64th of that is 562,500: a
    // file at least that long gets the whole room now. The samples stay empty either way, only the
    // capacity changes.
    if (whole / kMostPlausibleExpansion <= fileBytes) {
        ReserveWhereAddressSpaceAllows(image.samples, static_cast<size_t>(whole));
        PreferHugePages(image.samples);
    }
    return image;
}

// Growing can move the storage, so a row pointer must be taken after this call, never kept across
// it. Rows beyond the image's height are cut off, and a call for rows already there changes
// nothing.
void MakeRoomForRows(RasterImage& image, size_t rows) {
    const size_t needed = std::min(rows, static_cast<size_t>(image.height)) * image.RowBytes();
    if (needed <= image.samples.size()) return;
    if (needed > image.samples.capacity()) {
        const size_t whole = image.RowBytes() * static_cast<size_t>(image.height);
        std::vector<uint8_t> grown;
        // At least the rows needed, twice the old capacity if that is more, but no more than the
        // whole image.
        grown.reserve(std::min(whole, std::max(needed, 2 * image.samples.capacity())));
        PreferHugePages(grown);
        // Fits the capacity reserved above, so the stored rows are copied once and the storage
        // does not move again.
        grown.assign(image.samples.begin(), image.samples.end());
        image.samples.swap(grown);
    }
    // Fresh storage is faulted in side by side a few megabytes ahead of the
    // rows, in steps that start where a step would have started from 0.
    constexpr size_t kStep = size_t{8} << 20;
    // With 20 MiB stored, the steps up to 24 MiB count as done. A need of 25 MiB then faults in 24
    // to 32 MiB, while a need of 23 MiB faults in nothing.
    const size_t faulted = (image.samples.size() + kStep - 1) / kStep * kStep;
    if (faulted < needed) FaultIn(image.samples, faulted, (needed + kStep - 1) / kStep * kStep);
    // Stays within the capacity, so this moves nothing and only zero-fills the new rows.
    image.samples.resize(needed);
}

bool WriteImageFile(const std::string& path, ImageFormat format, const RasterImage& image, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    ImageFile file;
    // ImageFile owns its picture, so this is a full copy of the pixels. The metadata stays empty,
    // and the file is written without any.
    file.image = image;
    const bool written = WriteImage(fd, format, file, {}, error);
    // close comes first in the condition so that it runs after a failed write too; its own error
    // is reported only when the write went well, which keeps the first cause.
    if (close(fd) != 0 && written) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return written;
}

}  // namespace zevra::imaging
