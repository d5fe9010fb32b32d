// Reading and writing image files as RasterImages with their metadata. A file
// is read as what it holds, found from its first bytes, not its name: PNG,
// TIFF, JPEG, and HEIF (HEIC, and AVIF where libheif decodes it). Palette and
// 1, 2 or 4-bit PNGs come in as 8-bit images, a transparent colour (tRNS) as
// alpha, 10 and 12-bit HEIF as 16-bit. Every picture comes in upright, as
// viewers show it: an EXIF or TIFF orientation is applied on reading. PNG,
// TIFF and JPEG are written, the format following the output name. Errors come
// back as a short phrase naming the problem, without the file name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_input.h"
#include "imaging/image_metadata.h"
#include "imaging/raster_image.h"

namespace zevra::imaging {

enum class ImageFormat { Png, Tiff, Jpeg, Heif };

struct ImageFile {
    RasterImage image;
    ImageMetadata metadata;
    ImageFormat format = ImageFormat::Png;
    // The orientation the picture was stored in (EXIF's 1 to 8), now applied:
    // what else the file holds in the stored frame (a depth map) turns with it.
    int storedOrientation = 1;
    // What the reader left out of the picture, as phrases for one warning line
    // each ("2 more pages of the TIFF file were left out").
    std::vector<std::string> warnings;
};

// TIFF outputs: deflate with the horizontal predictor (write_settings.h), or
// uncompressed, two to four times as large and written faster.
enum class TiffCompression { Deflate, None };

struct WriteOptions {
    int jpegQuality = 0;  // 1 to 100; 0 for the writer's default
    TiffCompression tiffCompression = TiffCompression::Deflate;
};

// The format an output name asks for: .png, .tif, .tiff, .jpg or .jpeg, in any case.
std::optional<ImageFormat> FormatForName(const std::string& path);

// What an output name may end in, for messages.
extern const char* const kOutputNameEndings;  // ".png, .tif, .tiff, .jpg or .jpeg"

// What a reader knows of an image once its header is read: the image it
// will deliver (after palette and low-bit expansion), as stored, before any pixel.
struct ImageShape {
    int width = 0;
    int height = 0;
    int colourChannels = 3;
    bool hasAlpha = false;
    int bitDepth = 8;
    // The images' worth of memory its reader holds at its peak: storage that
    // grows by doubling holds half an image besides the whole; libheif, as
    // it decodes, holds the coded data, its decoder's frame and its RGB
    // planes (which go back band by band as ours is made from them).
    double decodingImages = 1.5;
};

// Asked by a reader once the shape is known and before memory for the pixels
// is taken: a problem it returns ends the read with that message. Readers
// never take memory for pixels a file cannot hold: rows are stored as they
// arrive, and a size the file's length rules out is refused up front.
using ShapeCheck = std::function<std::optional<std::string>(const ImageShape&)>;

std::optional<ImageFile> ReadImage(ImageInput& input, std::string& error, const ShapeCheck& check = {});

// Writes the whole file through fd, which the caller opened for writing,
// positioned at its start, and still owns (it syncs and closes it).
bool WriteImage(int fd, ImageFormat format, const ImageFile& file, const WriteOptions& options, std::string& error);

// Why format cannot hold this image at all (JPEG: alpha or 16 bits), if so.
std::optional<std::string> FormatRefusal(ImageFormat format, int bitDepth, bool hasAlpha);

// What of the metadata an output of this format leaves out, as one phrase
// ("the EXIF block and PNG's gAMA chunk"), or nothing when it holds it all.
std::optional<std::string> LeftOutBy(ImageFormat format, const ImageFile& file);

// Why PNG cannot hold this ICC profile as it is (damaged, or for another
// colour space than the image's), if so: the PNG writer leaves it out.
std::optional<std::string> PngProfileRefusal(const std::vector<uint8_t>& profile, bool gray);

// For programs that want the picture only, by name ("-" is standard input,
// held in memory up to limit).
std::optional<RasterImage> ReadImageFile(const std::string& path, std::string& error, const ShapeCheck& check = {},
                                         const MemoryLimit& limit = {});

// Only the header: the shape, with no pixel read.
std::optional<ImageShape> ReadImageShape(const std::string& path, std::string& error);
bool WriteImageFile(const std::string& path, ImageFormat format, const RasterImage& image, std::string& error);

// For the readers: a size the host cannot deliver, before any pixel is read.
std::optional<std::string> SizeProblem(long long width, long long height);

// What the readers and writers of each format do. Readers leave the picture
// as stored with its orientation (1 to 8, EXIF's numbers) in `orientation`.
struct ReadResult {
    ImageFile file;
    int orientation = 1;
};
std::optional<ReadResult> ReadPng(ImageInput& input, std::string& error, const ShapeCheck& check);
std::optional<ReadResult> ReadTiff(ImageInput& input, std::string& error, const ShapeCheck& check);
std::optional<ReadResult> ReadJpeg(ImageInput& input, std::string& error, const ShapeCheck& check);
std::optional<ReadResult> ReadHeif(ImageInput& input, std::string& error, const ShapeCheck& check);

// For the readers: an empty image of this shape whose rows are added as they
// are read, and room for the first `rows` of them. Where a file of fileBytes
// could plausibly hold the whole image and the process has the address space,
// room for all of it is reserved at once: its pages cost memory only once rows
// are stored in them, so a file cut short still costs only the rows it holds,
// and rows stored are never copied again (nor fresh pages cleared twice) as
// the storage grows. Else the storage grows by doubling up to the whole
// image, never beyond.
RasterImage ImageToFill(const ImageShape& shape, uint64_t fileBytes);
void MakeRoomForRows(RasterImage& image, size_t rows);
bool WritePng(int fd, const ImageFile& file, std::string& error);
bool WriteTiff(int fd, const ImageFile& file, TiffCompression compression, std::string& error);
bool WriteJpeg(int fd, const ImageFile& file, int quality, std::string& error);

}  // namespace zevra::imaging
