#include "imaging/image_files.h"

#include "host/module_host.h"
#include "imaging/file_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zevra::imaging {

namespace {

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

std::optional<ImageFormat> SniffFormat(const std::string& path, std::string& error) {
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a folder, not an image file";
        return std::nullopt;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    const bool readFailed = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (readFailed) {
        error = std::string("cannot read: ") + std::strerror(readErrno);
        return std::nullopt;
    }
    if (got == 8 && IsPngSignature(head)) return ImageFormat::Png;
    if (got >= 4 && IsTiffSignature(head)) return ImageFormat::Tiff;
    error = got == 0 ? "not a PNG or TIFF image (the file is empty)" : "not a PNG or TIFF image";
    return std::nullopt;
}

}  // namespace

std::optional<ImageFormat> FormatForName(const std::string& path) {
    const std::string name = Lowercase(path);
    if (EndsWith(name, ".png")) return ImageFormat::Png;
    if (EndsWith(name, ".tif") || EndsWith(name, ".tiff")) return ImageFormat::Tiff;
    return std::nullopt;
}

std::optional<std::string> SizeProblem(long long width, long long height) {
    if (width <= 0 || height <= 0) return "has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    const int largest = host::kLargestSide;
    if (width > largest || height > largest) {
        return "is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, larger than the host's limit of " +
               std::to_string(largest) + " x " + std::to_string(largest);
    }
    return std::nullopt;
}

std::optional<RasterImage> ReadImageFile(const std::string& path, std::string& error, const ShapeCheck& check) {
    const std::optional<ImageFormat> format = SniffFormat(path, error);
    if (!format) return std::nullopt;
    return *format == ImageFormat::Png ? ReadPngFile(path, error, check) : ReadTiffFile(path, error, check);
}

std::optional<ImageShape> ReadImageShape(const std::string& path, std::string& error) {
    std::optional<ImageShape> shape;
    const auto stopAtTheHeader = [&shape](const ImageShape& found) -> std::optional<std::string> {
        shape = found;
        return "";
    };
    ReadImageFile(path, error, stopAtTheHeader);
    return shape;
}

RasterImage ImageToFill(const ImageShape& shape) {
    RasterImage image;
    image.width = shape.width;
    image.height = shape.height;
    image.colourChannels = shape.colourChannels;
    image.hasAlpha = shape.hasAlpha;
    image.bitDepth = shape.bitDepth;
    return image;
}

void MakeRoomForRows(RasterImage& image, size_t rows) {
    const size_t needed = std::min(rows, static_cast<size_t>(image.height)) * image.RowBytes();
    if (needed <= image.samples.size()) return;
    if (needed > image.samples.capacity()) {
        const size_t whole = image.RowBytes() * static_cast<size_t>(image.height);
        image.samples.reserve(std::min(whole, std::max(needed, 2 * image.samples.capacity())));
    }
    image.samples.resize(needed);
}

bool WriteImageFile(const std::string& path, ImageFormat format, const RasterImage& image, std::string& error) {
    return format == ImageFormat::Png ? WritePngFile(path, image, error) : WriteTiffFile(path, image, error);
}

}  // namespace zevra::imaging
