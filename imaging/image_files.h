// Reading and writing PNG and TIFF files as RasterImages. A file is read as
// what it holds (found from its first bytes, not its name); palette and 1, 2
// or 4-bit PNGs come in as 8-bit images, a transparent colour (tRNS) as alpha.
// The format written follows the file name's extension. Errors come back as a
// short phrase naming the problem, without the file name.
#pragma once

#include <optional>
#include <string>

#include "imaging/raster_image.h"

namespace zevra::imaging {

enum class ImageFormat { Png, Tiff };

// The format an output name asks for: .png, .tif or .tiff in any case.
std::optional<ImageFormat> FormatForName(const std::string& path);

std::optional<RasterImage> ReadImageFile(const std::string& path, std::string& error);

// Writes the whole file at path (callers write to a temporary name and rename).
bool WriteImageFile(const std::string& path, ImageFormat format, const RasterImage& image, std::string& error);

// For the readers: a size the host cannot deliver, before any pixel is read.
std::optional<std::string> SizeProblem(long long width, long long height);

// What the readers and writers of each format do.
std::optional<RasterImage> ReadPngFile(const std::string& path, std::string& error);
std::optional<RasterImage> ReadTiffFile(const std::string& path, std::string& error);
bool WritePngFile(const std::string& path, const RasterImage& image, std::string& error);
bool WriteTiffFile(const std::string& path, const RasterImage& image, std::string& error);

}  // namespace zevra::imaging
