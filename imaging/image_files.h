// Reading and writing PNG and TIFF files as RasterImages. A file is read as
// what it holds (found from its first bytes, not its name); palette and 1, 2
// or 4-bit PNGs come in as 8-bit images, a transparent colour (tRNS) as alpha.
// The format written follows the file name's extension. Errors come back as a
// short phrase naming the problem, without the file name.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "imaging/raster_image.h"

namespace zevra::imaging {

enum class ImageFormat { Png, Tiff };

// The format an output name asks for: .png, .tif or .tiff in any case.
std::optional<ImageFormat> FormatForName(const std::string& path);

// What a reader knows of an image once its header is read: the image it
// will deliver (after palette and low-bit expansion), before any pixel.
struct ImageShape {
    int width = 0;
    int height = 0;
    int colourChannels = 3;
    bool hasAlpha = false;
    int bitDepth = 8;
};

// Asked by a reader once the shape is known and before memory for the pixels
// is taken: a problem it returns ends the read with that message. Readers
// never take memory for pixels a file cannot hold: rows are stored as they
// arrive, and a size the file's length rules out is refused up front.
using ShapeCheck = std::function<std::optional<std::string>(const ImageShape&)>;

std::optional<RasterImage> ReadImageFile(const std::string& path, std::string& error, const ShapeCheck& check = {});

// Only the header: the shape, with no pixel read.
std::optional<ImageShape> ReadImageShape(const std::string& path, std::string& error);

// Writes the whole file at path (callers write to a temporary name and rename).
bool WriteImageFile(const std::string& path, ImageFormat format, const RasterImage& image, std::string& error);

// For the readers: a size the host cannot deliver, before any pixel is read.
std::optional<std::string> SizeProblem(long long width, long long height);

// What the readers and writers of each format do.
std::optional<RasterImage> ReadPngFile(const std::string& path, std::string& error, const ShapeCheck& check);
std::optional<RasterImage> ReadTiffFile(const std::string& path, std::string& error, const ShapeCheck& check);

// For the readers: an empty image of this shape whose rows are added as they
// are read, and room for the first `rows` of them (storage grows by doubling
// up to the whole image, never beyond).
RasterImage ImageToFill(const ImageShape& shape);
void MakeRoomForRows(RasterImage& image, size_t rows);
bool WritePngFile(const std::string& path, const RasterImage& image, std::string& error);
bool WriteTiffFile(const std::string& path, const RasterImage& image, std::string& error);

}  // namespace zevra::imaging
