// PNG through libpng. libpng reports errors by longjmp: every object that must
// outlive one lives in the caller's frame (PngSession), never in the frame
// that calls setjmp.
#include <png.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <vector>

#include "imaging/image_files.h"

namespace zevra::imaging {

namespace {

struct PngSession {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;
    std::string error;
    bool sizeRefused = false;  // a readable file the host cannot take
    std::vector<png_bytep> rows;

    ~PngSession() {
        if (writing) {
            png_destroy_write_struct(&png, &info);
        } else {
            png_destroy_read_struct(&png, &info, nullptr);
        }
        if (file != nullptr) std::fclose(file);
    }
};

void OnPngError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    session->error = message;
    png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

// fread's short count would reach libpng as a bare "Read Error".
void ReadFromFile(png_structp png, png_bytep data, size_t length) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, session->file) != length) {
        png_error(png, std::ferror(session->file) ? "cannot read the file" : "the file is truncated");
    }
}

void ExpandToWholeBytes(png_structp png, png_infop info) {
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // files are big-endian
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Deflate packs at most 1032 bytes into one: a file shorter than its rows
// over that is cut short, whatever it declares.
constexpr unsigned long long kMostDeflateRatio = 1032;

bool FileCanHoldRows(PngSession& session, long long width, long long height) {
    struct stat status{};
    if (fstat(fileno(session.file), &status) != 0 || !S_ISREG(status.st_mode)) return true;
    const unsigned long long bits = static_cast<unsigned long long>(width) * png_get_channels(session.png, session.info) *
                                    png_get_bit_depth(session.png, session.info);
    const unsigned long long rows = static_cast<unsigned long long>(height) * ((bits + 7) / 8 + 1);
    if (rows / kMostDeflateRatio <= static_cast<unsigned long long>(status.st_size)) return true;
    session.error = "the file is truncated: it declares " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than its " + std::to_string(status.st_size) + " bytes can hold";
    return false;
}

// The shape as read, and the caller's say on it; false ends the read.
bool Accepted(PngSession& session, const ImageShape& shape, const ShapeCheck& check) {
    if (!check) return true;
    std::optional<std::string> problem = check(shape);
    if (!problem) return true;
    session.error = std::move(*problem);
    session.sizeRefused = true;
    return false;
}

// Rows are stored as they arrive, so a stream that ends early never costs
// the whole image; interlaced passes reach every row at once.
void ReadRows(PngSession& session, RasterImage& image) {
    if (png_get_interlace_type(session.png, session.info) != PNG_INTERLACE_NONE) {
        MakeRoomForRows(image, static_cast<size_t>(image.height));
        session.rows.resize(static_cast<size_t>(image.height));
        for (size_t row = 0; row < session.rows.size(); ++row) session.rows[row] = image.samples.data() + row * image.RowBytes();
        png_read_image(session.png, session.rows.data());
        return;
    }
    for (size_t row = 0; row < static_cast<size_t>(image.height); ++row) {
        MakeRoomForRows(image, row + 1);
        png_read_row(session.png, image.samples.data() + row * image.RowBytes(), nullptr);
    }
}

bool ReadPng(PngSession& session, RasterImage& image, const ShapeCheck& check) {
    if (setjmp(png_jmpbuf(session.png)) != 0) return false;
    png_set_read_fn(session.png, &session, ReadFromFile);
    // The host's limit is checked below, with a message of its own.
    png_set_user_limits(session.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(session.png, session.info);
    const auto width = static_cast<long long>(png_get_image_width(session.png, session.info));
    const auto height = static_cast<long long>(png_get_image_height(session.png, session.info));
    if (const auto problem = SizeProblem(width, height)) {
        session.error = *problem;
        session.sizeRefused = true;
        return false;
    }
    if (!FileCanHoldRows(session, width, height)) return false;
    ExpandToWholeBytes(session.png, session.info);
    const int channels = png_get_channels(session.png, session.info);
    const ImageShape shape{static_cast<int>(width), static_cast<int>(height), channels <= 2 ? 1 : 3,
                           channels == 2 || channels == 4, png_get_bit_depth(session.png, session.info)};
    if (!Accepted(session, shape, check)) return false;
    image = ImageToFill(shape);
    if (png_get_rowbytes(session.png, session.info) != image.RowBytes()) {
        session.error = "unexpected PNG row layout";
        return false;
    }
    ReadRows(session, image);
    png_read_end(session.png, nullptr);
    return true;
}

int PngColourType(const RasterImage& image) {
    if (image.colourChannels == 1) return image.hasAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    return image.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

bool WritePng(PngSession& session, const RasterImage& image) {
    if (setjmp(png_jmpbuf(session.png)) != 0) return false;
    png_init_io(session.png, session.file);
    png_set_IHDR(session.png, session.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, PngColourType(image), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(session.png, session.info);
    if (image.bitDepth == 16) png_set_swap(session.png);
    session.rows.resize(static_cast<size_t>(image.height));
    for (size_t row = 0; row < session.rows.size(); ++row) {
        session.rows[row] = const_cast<png_bytep>(image.samples.data() + row * image.RowBytes());
    }
    png_write_image(session.png, session.rows.data());
    png_write_end(session.png, nullptr);
    return true;
}

}  // namespace

std::optional<RasterImage> ReadPngFile(const std::string& path, std::string& error, const ShapeCheck& check) {
    PngSession session;
    session.file = std::fopen(path.c_str(), "rb");
    if (session.file == nullptr) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, IgnorePngWarning);
    if (session.png != nullptr) session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) {
        error = "out of memory";
        return std::nullopt;
    }
    RasterImage image;
    if (!ReadPng(session, image, check)) {
        error = session.sizeRefused ? session.error : "not a readable PNG image: " + session.error;
        return std::nullopt;
    }
    return image;
}

bool WritePngFile(const std::string& path, const RasterImage& image, std::string& error) {
    PngSession session;
    session.writing = true;
    session.file = std::fopen(path.c_str(), "wb");
    if (session.file == nullptr) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, IgnorePngWarning);
    if (session.png != nullptr) session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) {
        error = "out of memory";
        return false;
    }
    if (!WritePng(session, image)) {
        error = "cannot write the PNG image: " + session.error;
        return false;
    }
    FILE* file = session.file;
    session.file = nullptr;
    if (std::fflush(file) != 0 || std::fclose(file) != 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zevra::imaging
