// PNG through libpng. libpng reports errors by longjmp: every object that must
// outlive one lives in the caller's frame (PngSession), never in the frame
// that calls setjmp.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "imaging/deflate_strips.h"
#include "imaging/exif_block.h"
#include "imaging/image_files.h"
#include "imaging/output_stream.h"
#include "imaging/thread_tasks.h"
#include "imaging/write_settings.h"

namespace zevra::imaging {

namespace {

constexpr const char* kXmpKeyword = "XML:com.adobe.xmp";
constexpr double kCentimetresPerInch = 2.54;

struct PngSession {
    ImageInput* input = nullptr;
    uint64_t position = 0;
    OutputStream output;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Picks the destroy function in the destructor, so it is set before the first libpng object
    // exists.
    bool writing = false;
    std::string error;
    bool sizeRefused = false;  // a readable file the host cannot take
    std::vector<png_bytep> rows;
    std::vector<png_text> texts;

    ~PngSession() {
        if (writing) {
            png_destroy_write_struct(&png, &info);
        } else {
            png_destroy_read_struct(&png, &info, nullptr);
        }
    }
};

// libpng requires its error handler not to return. The message is copied first, then control goes
// back to the setjmp in ReadPngImage or WritePngImage, which returns false.
void OnPngError(png_structp png, png_const_charp message) {
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    session->error = message;
    png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

// A short read would reach libpng as a bare "Read Error".
void ReadFromInput(png_structp png, png_bytep data, size_t length) {
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    // ReadAt takes an absolute position, so the session keeps the place. No value is a failed read
    // and a smaller count is the end of the input; png_error does not return, so the position
    // moves only past bytes that arrived in full.
    const std::optional<size_t> got = session->input->ReadAt(session->position, data, length);
    if (!got) png_error(png, session->input->ReadError().c_str());
    if (*got != length) png_error(png, "the file is truncated");
    session->position += length;
}

// After this, rows hold 1 to 4 channels of 8 or 16 bits: a palette becomes RGB, small gray samples
// are scaled (4-bit 15 becomes 255), and transparency entries become an alpha channel. A palette
// image with transparency thus arrives as 8-bit RGBA.
void ExpandToWholeBytes(png_structp png, png_infop info) {
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // files are big-endian
    // Asked for before png_read_update_info settles the transformations, so that png_read_image
    // can merge the interlace passes into full rows; the getters called afterwards describe the
    // expanded layout, which ReadPngImage relies on.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Photographs state dots per inch; PNG holds the nearest whole number per
// metre. One that is the nearest to a whole number per inch stands for it.
double DotsPerInch(png_uint_32 perMetre) {
    // 11811 per metre is 299.9994 per inch; 300 converts back to 11811.02, which rounds to 11811,
    // so 300 is returned. 11800 gives 299.72, but 300 does not round back to 11800, so 299.72 is
    // kept.
    const double perInch = perMetre * kCentimetresPerInch / 100.0;
    const double whole = std::round(perInch);
    return std::lround(whole * 100.0 / kCentimetresPerInch) == static_cast<long>(perMetre) ? whole : perInch;
}

void ReadResolution(png_structp png, png_infop info, ImageMetadata& metadata) {
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) == 0 || x == 0 || y == 0) return;
    if (unit == PNG_RESOLUTION_METER) {
        metadata.resolution = Resolution{DotsPerInch(x), DotsPerInch(y), Resolution::Unit::Inch};
    } else {
        // Without a unit the two numbers state only the pixel's proportions, so no conversion
        // applies.
        metadata.resolution = Resolution{static_cast<double>(x), static_cast<double>(y), Resolution::Unit::None};
    }
}

// Gamma and chromaticities stay libpng's fixed-point integers, the value times 100000 (1/2.2 is
// 45455), so WriteColourChunks can put back the same numbers without rounding. A chunk that is
// absent leaves its field unset.
void ReadColourChunks(png_structp png, png_infop info, PngColour& colour) {
    png_fixed_point gamma = 0;
    if (png_get_valid(png, info, PNG_INFO_gAMA) != 0 && png_get_gAMA_fixed(png, info, &gamma) != 0) {
        colour.gamma = static_cast<uint32_t>(gamma);
    }
    png_fixed_point c[8] = {};
    if (png_get_valid(png, info, PNG_INFO_cHRM) != 0 &&
        png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0) {
        std::array<uint32_t, 8> values{};
        for (size_t i = 0; i < 8; ++i) values[i] = static_cast<uint32_t>(c[i]);
        colour.chromaticities = values;
    }
    int intent = 0;
    if (png_get_valid(png, info, PNG_INFO_sRGB) != 0 && png_get_sRGB(png, info, &intent) != 0) {
        colour.srgbIntent = static_cast<uint8_t>(intent);
    }
}

// Chunks may stand before or after the image data; this reads what info holds so far.
void ReadMetadata(png_structp png, png_infop info, ImageMetadata& metadata) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    // Called before and after the image data: a field already filled is kept, so the second call
    // fills only the gaps. The profile belongs to info, which the session destroys, hence the
    // copy.
    if (metadata.iccProfile.empty() && png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) != 0) {
        metadata.iccProfile.assign(profile, profile + profileLength);
    }
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (metadata.exif.empty() && png_get_eXIf_1(png, info, &exifLength, &exif) != 0) {
        // Some writers put JPEG's "Exif\0\0" before the block.
        const size_t skip = exifLength > 6 && std::memcmp(exif, "Exif\0\0", 6) == 0 ? 6 : 0;
        if (LooksLikeExif(exif + skip, exifLength - skip)) metadata.exif.assign(exif + skip, exif + exifLength);
    }
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count && metadata.xmp.empty(); ++i) {
        if (std::strcmp(texts[i].key, kXmpKeyword) != 0) continue;
        // libpng keeps an iTXt chunk's length in itxt_length and that of tEXt and zTXt in
        // text_length; the iTXt compression values are those from PNG_ITXT_COMPRESSION_NONE up.
        const size_t length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length : texts[i].text_length;
        metadata.xmp.assign(texts[i].text, length);
    }
}

// Deflate packs at most 1032 bytes into one: a file shorter than its rows
// over that is cut short, whatever it declares.
constexpr unsigned long long kMostDeflateRatio = 1032;

// Must run before ExpandToWholeBytes, while channels and bit depth are still those stored in the
// file. Each row is its bits rounded up to bytes plus one filter byte: 10000 x 10000 in 8-bit RGB
// is 10000 x 30001 = 300010000 bytes, so a file under 290707 bytes is refused before the image is
// allocated.
bool FileCanHoldRows(PngSession& session, long long width, long long height) {
    const uint64_t size = session.input->Size();
    const unsigned long long bits = static_cast<unsigned long long>(width) * png_get_channels(session.png, session.info) *
                                    png_get_bit_depth(session.png, session.info);
    const unsigned long long rows = static_cast<unsigned long long>(height) * ((bits + 7) / 8 + 1);
    if (rows / kMostDeflateRatio <= size) return true;
    session.error = "the file is truncated: it declares " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than its " + std::to_string(size) + " bytes can hold";
    return false;
}

// The shape as read, and the caller's say on it; false ends the read.
bool Accepted(PngSession& session, const ImageShape& shape, const ShapeCheck& check) {
    // An empty check accepts every shape. sizeRefused makes ReadPng hand the caller's own sentence
    // back without the prefix about an unreadable PNG.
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
        // Growing a vector can move its samples, so the row's address is worked out only after
        // this call.
        MakeRoomForRows(image, row + 1);
        png_read_row(session.png, image.samples.data() + row * image.RowBytes(), nullptr);
    }
}

bool ReadPngImage(PngSession& session, ReadResult& result, const ShapeCheck& check) {
    if (setjmp(png_jmpbuf(session.png)) != 0) return false;
    png_set_read_fn(session.png, &session, ReadFromInput);
    // The host's limit is checked below, with a message of its own.
    png_set_user_limits(session.png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_option(session.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_read_info(session.png, session.info);
    const auto width = static_cast<long long>(png_get_image_width(session.png, session.info));
    const auto height = static_cast<long long>(png_get_image_height(session.png, session.info));
    if (const auto problem = SizeProblem(width, height)) {
        session.error = *problem;
        session.sizeRefused = true;
        return false;
    }
    if (!FileCanHoldRows(session, width, height)) return false;
    ImageMetadata& metadata = result.file.metadata;
    ReadResolution(session.png, session.info, metadata);
    ReadColourChunks(session.png, session.info, metadata.pngColour);
    ReadMetadata(session.png, session.info, metadata);
    ExpandToWholeBytes(session.png, session.info);
    const int channels = png_get_channels(session.png, session.info);
    const ImageShape shape{static_cast<int>(width), static_cast<int>(height), channels <= 2 ? 1 : 3,
                           channels == 2 || channels == 4, png_get_bit_depth(session.png, session.info)};
    if (!Accepted(session, shape, check)) return false;
    RasterImage& image = result.file.image;
    image = ImageToFill(shape, session.input->Size());
    if (png_get_rowbytes(session.png, session.info) != image.RowBytes()) {
        session.error = "unexpected PNG row layout";
        return false;
    }
    ReadRows(session, image);
    png_read_end(session.png, session.info);
    ReadMetadata(session.png, session.info, metadata);
    result.orientation = ExifOrientation(metadata.exif).value_or(1);
    return true;
}

int PngColourType(const RasterImage& image) {
    if (image.colourChannels == 1) return image.hasAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    return image.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

// The way back from DotsPerInch: 300 per inch is 11811.02, stored as 11811; 118 per centimetre is
// 11800. A density without a unit passes unscaled. The cap is PNG's largest integer, applied
// before the rounding so that the cast fits.
png_uint_32 PixelsPerMetre(double perUnit, Resolution::Unit unit) {
    double perMetre = perUnit;
    if (unit == Resolution::Unit::Inch) perMetre = perUnit * 100.0 / kCentimetresPerInch;
    if (unit == Resolution::Unit::Centimetre) perMetre = perUnit * 100.0;
    return static_cast<png_uint_32>(std::lround(std::min(perMetre, 2147483647.0)));
}

void WriteColourChunks(png_structp png, png_infop info, const ImageMetadata& metadata) {
    const PngColour& colour = metadata.pngColour;
    if (colour.gamma) png_set_gAMA_fixed(png, info, static_cast<png_fixed_point>(*colour.gamma));
    if (colour.chromaticities) {
        const auto& c = *colour.chromaticities;
        png_fixed_point v[8];
        for (size_t i = 0; i < 8; ++i) v[i] = static_cast<png_fixed_point>(c[i]);
        png_set_cHRM_fixed(png, info, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
    // PNG allows either a profile or sRGB; the profile is the fuller statement.
    if (colour.srgbIntent && metadata.iccProfile.empty()) png_set_sRGB(png, info, *colour.srgbIntent);
}

struct ProfileTrial {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string refusal;

    ~ProfileTrial() { png_destroy_write_struct(&png, &info); }
};

void OnRefusedProfile(png_structp png, png_const_charp message) {
    static_cast<ProfileTrial*>(png_get_error_ptr(png))->refusal = message;
    png_longjmp(png, 1);
}

void OnProfileWarning(png_structp png, png_const_charp message) {
    static_cast<ProfileTrial*>(png_get_error_ptr(png))->refusal = message;
}

bool TrySetProfile(ProfileTrial& trial, const std::vector<uint8_t>& profile, bool gray) {
    if (setjmp(png_jmpbuf(trial.png)) != 0) return false;
    png_set_option(trial.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_IHDR(trial.png, trial.info, 1, 1, 8, gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(trial.png, trial.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                 static_cast<png_uint_32>(profile.size()));
    return png_get_valid(trial.png, trial.info, PNG_INFO_iCCP) != 0;
}

}  // namespace

std::optional<std::string> PngProfileRefusal(const std::vector<uint8_t>& profile, bool gray) {
    if (profile.empty()) return std::nullopt;
    ProfileTrial trial;
    trial.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &trial, OnRefusedProfile, OnProfileWarning);
    if (trial.png != nullptr) trial.info = png_create_info_struct(trial.png);
    if (trial.info == nullptr) return "not enough memory to check it";
    if (TrySetProfile(trial, profile, gray)) return std::nullopt;
    // "profile 'ICC profile': FFFFFFFFh: length does not match profile": the name is ours.
    std::string refusal = trial.refusal;
    if (const size_t named = refusal.find("': "); refusal.starts_with("profile '") && named != std::string::npos) {
        refusal.erase(0, named + 3);
    }
    return refusal.empty() ? "libpng refuses it" : "libpng: " + refusal;
}

namespace {

void WriteMetadata(PngSession& session, const ImageFile& file) {
    const ImageMetadata& metadata = file.metadata;
    png_structp png = session.png;
    png_infop info = session.info;
    // libpng fails the whole write on a profile it does not take; the
    // caller has warned that such a profile is left out.
    if (!PngProfileRefusal(metadata.iccProfile, file.image.colourChannels == 1)) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.iccProfile.data(),
                     static_cast<png_uint_32>(metadata.iccProfile.size()));
    }
    WriteColourChunks(png, info, metadata);
    if (const auto& resolution = metadata.resolution) {
        const bool known = resolution->unit != Resolution::Unit::None;
        png_set_pHYs(png, info, PixelsPerMetre(resolution->x, resolution->unit), PixelsPerMetre(resolution->y, resolution->unit),
                     known ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    }
    if (!metadata.exif.empty()) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()), const_cast<png_bytep>(metadata.exif.data()));
    }
    if (!metadata.xmp.empty()) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>(kXmpKeyword);
        text.text = const_cast<png_charp>(metadata.xmp.c_str());
        text.itxt_length = metadata.xmp.size();
        text.lang = const_cast<png_charp>("");
        text.lang_key = const_cast<png_charp>("");
        session.texts.push_back(text);
        png_set_text(png, info, session.texts.data(), 1);
    }
}

// The image data, made side by side: every row through the Paeth filter,
// pieces of rows deflated each on its own and joined into one zlib stream,
// whose check sum is combined from the pieces'. Run-length matches reach one
// byte back, so a piece loses almost nothing by starting afresh. The pieces
// depend on the image alone, so the bytes are the same whatever the threads.
// Written as IDAT chunks straight to the stream: libpng's errors jump, and
// the pieces may be written from any of the threads.
class ImageDataWriter {
public:
    ImageDataWriter(const RasterImage& image, FILE* output)
        : image_(image), output_(output), rowBytes_(image.RowBytes()),
          pixelBytes_(static_cast<size_t>(image.Channels()) * image.BytesPerSample()),
          rowsPerPiece_(std::max<size_t>(1, kPngPieceBytes / (rowBytes_ + 1))),
          pieces_(static_cast<uint32_t>((static_cast<size_t>(image.height) + rowsPerPiece_ - 1) / rowsPerPiece_)),
          deflaters_(ThreadsFor(pieces_)), checks_(pieces_) {}

    // False with the reason when the data could not be made or written.
    bool Write(std::string& error) {
        for (Deflater& deflater : deflaters_) {
            if (deflateInit2(&deflater.stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, kPngStrategy) != Z_OK) {
                error = "out of memory";
                return false;
            }
            deflater.ready = true;
        }
        const PieceMaker make = [this](uint32_t piece, unsigned thread, std::vector<uint8_t>& into) {
            return MakePiece(piece, deflaters_[thread], into);
        };
        const StripWriter write = [this](uint32_t piece, std::span<const uint8_t> bytes) { return WritePiece(piece, bytes); };
        if (MakeInOrder(pieces_, static_cast<unsigned>(deflaters_.size()), make, write)) return true;
        error = problem_.empty() ? "cannot compress the image" : problem_;
        return false;
    }

private:
    struct Deflater {
        z_stream stream{};
        bool ready = false;
        std::vector<uint8_t> filtered;  // the piece's rows, each after its filter byte
        std::vector<uint8_t> above, row;  // 16-bit rows in the file's byte order

        Deflater() = default;
        Deflater(const Deflater&) = delete;
        Deflater& operator=(const Deflater&) = delete;
        ~Deflater() {
            if (ready) deflateEnd(&stream);
        }
    };

    size_t RowsOf(uint32_t piece) const {
        return std::min(rowsPerPiece_, static_cast<size_t>(image_.height) - piece * rowsPerPiece_);
    }

    // Row r of the image as the file stores it (16-bit samples big-endian),
    // in `into` where it must be turned.
    const uint8_t* FileRow(size_t r, std::vector<uint8_t>& into) const {
        const uint8_t* stored = image_.samples.data() + r * rowBytes_;
        if (image_.bitDepth != 16) return stored;
        into.resize(rowBytes_);
        for (size_t i = 0; i < rowBytes_; i += 2) {
            into[i] = stored[i + 1];
            into[i + 1] = stored[i];
        }
        return into.data();
    }

    static uint8_t Paeth(int left, int up, int upLeft) {
        const int estimate = left + up - upLeft;
        const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
        if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<uint8_t>(left);
        return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
    }

    void FilterRow(const uint8_t* above, const uint8_t* row, uint8_t* into) const {
        into[0] = kPngFilter;
        for (size_t i = 0; i < rowBytes_; ++i) {
            const int left = i >= pixelBytes_ ? row[i - pixelBytes_] : 0;
            const int up = above != nullptr ? above[i] : 0;
            const int upLeft = above != nullptr && i >= pixelBytes_ ? above[i - pixelBytes_] : 0;
            into[1 + i] = static_cast<uint8_t>(row[i] - Paeth(left, up, upLeft));
        }
    }

    size_t MakePiece(uint32_t piece, Deflater& deflater, std::vector<uint8_t>& into) {
        const size_t first = piece * rowsPerPiece_, rows = RowsOf(piece);
        deflater.filtered.resize(rows * (rowBytes_ + 1));
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* above = first + r == 0 ? nullptr : FileRow(first + r - 1, deflater.above);
            FilterRow(above, FileRow(first + r, deflater.row), deflater.filtered.data() + r * (rowBytes_ + 1));
        }
        checks_[piece] = adler32_z(adler32_z(0, nullptr, 0), deflater.filtered.data(), deflater.filtered.size());
        z_stream& stream = deflater.stream;
        if (deflateReset(&stream) != Z_OK) return 0;
        // A piece before the last ends in a full flush: on a byte boundary,
        // its last block not the stream's last.
        into.resize(deflateBound(&stream, deflater.filtered.size()) + 64);
        stream.next_in = deflater.filtered.data();
        stream.avail_in = static_cast<uInt>(deflater.filtered.size());
        stream.next_out = into.data();
        stream.avail_out = static_cast<uInt>(into.size());
        const bool last = piece + 1 == pieces_;
        const int done = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
        if (stream.avail_in != 0 || (last ? done != Z_STREAM_END : done != Z_OK)) return 0;
        return into.size() - stream.avail_out;
    }

    bool Put(const void* bytes, size_t count, uLong& crc) {
        crc = crc32_z(crc, static_cast<const Bytef*>(bytes), count);
        return std::fwrite(bytes, 1, count, output_) == count;
    }

    static std::array<uint8_t, 4> BigEndian(uint32_t value) {
        return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(value)};
    }

    // One IDAT chunk a piece: the first after the zlib header, the last
    // before the check sum of all the filtered rows.
    bool WritePiece(uint32_t piece, std::span<const uint8_t> bytes) {
        static constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KB window, fastest
        const bool first = piece == 0, last = piece + 1 == pieces_;
        const uLong filtered = RowsOf(piece) * (rowBytes_ + 1);
        check_ = first ? checks_[piece] : adler32_combine(check_, checks_[piece], static_cast<z_off_t>(filtered));
        const auto length = static_cast<uint32_t>(bytes.size() + (first ? 2 : 0) + (last ? 4 : 0));
        uLong crc = crc32_z(0, nullptr, 0);
        uLong ignored = 0;
        bool wrote = Put(BigEndian(length).data(), 4, ignored) && Put("IDAT", 4, crc) &&
                     (!first || Put(kZlibHeader, 2, crc)) && Put(bytes.data(), bytes.size(), crc) &&
                     (!last || Put(BigEndian(static_cast<uint32_t>(check_)).data(), 4, crc));
        wrote = wrote && Put(BigEndian(static_cast<uint32_t>(crc)).data(), 4, ignored);
        if (wrote && last) wrote = Put(kEnd, sizeof kEnd, ignored);
        if (!wrote) problem_ = std::string("cannot write: ") + std::strerror(errno);
        return wrote;
    }

    // The IEND chunk: no data, and its check sum.
    static constexpr uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

    const RasterImage& image_;
    FILE* const output_;
    const size_t rowBytes_, pixelBytes_, rowsPerPiece_;
    const uint32_t pieces_;
    std::vector<Deflater> deflaters_;
    std::vector<uLong> checks_;  // each piece's filtered rows
    uLong check_ = 0;            // the pieces' so far
    std::string problem_;
};

// Everything before the image data, through libpng.
bool WritePngInfo(PngSession& session, const ImageFile& file) {
    const RasterImage& image = file.image;
    if (setjmp(png_jmpbuf(session.png)) != 0) return false;
    png_init_io(session.png, session.output.File());
    png_set_option(session.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_IHDR(session.png, session.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, PngColourType(image), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    WriteMetadata(session, file);
    png_write_info(session.png, session.info);
    return true;
}

}  // namespace

std::optional<ReadResult> ReadPng(ImageInput& input, std::string& error, const ShapeCheck& check) {
    PngSession session;
    session.input = &input;
    session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, IgnorePngWarning);
    if (session.png != nullptr) session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) {
        error = "out of memory";
        return std::nullopt;
    }
    ReadResult result;
    if (!ReadPngImage(session, result, check)) {
        error = session.sizeRefused ? session.error : "not a readable PNG image: " + session.error;
        return std::nullopt;
    }
    return result;
}

bool WritePng(int fd, const ImageFile& file, std::string& error) {
    PngSession session;
    session.writing = true;
    if (!session.output.Open(fd, error)) return false;
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, OnPngError, IgnorePngWarning);
    if (session.png != nullptr) session.info = png_create_info_struct(session.png);
    if (session.info == nullptr) {
        error = "out of memory";
        return false;
    }
    if (!WritePngInfo(session, file) || !ImageDataWriter(file.image, session.output.File()).Write(session.error)) {
        error = "cannot write the PNG image: " + session.error;
        return false;
    }
    return session.output.Close(error);
}

}  // namespace zevra::imaging
