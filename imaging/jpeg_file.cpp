// libjpeg reports errors by longjmp, as libpng does: what must outlive one
// lives in JpegSession, in the caller's frame.
#include "imaging/jpeg_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/deflate_strips.h"
#include "imaging/exif_block.h"
#include "imaging/output_stream.h"
#include "imaging/thread_tasks.h"
#include "imaging/write_settings.h"

namespace zevra::imaging {

namespace {

constexpr uint8_t kExifName[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
constexpr char kIccName[] = "ICC_PROFILE";  // then its zero, the part's number and the count of parts
// sizeof counts the terminating zero, so the name takes 12 bytes and the header 14.
constexpr size_t kIccHeader = sizeof kIccName + 2;
// A segment's 16-bit length counts its own two bytes, which leaves 65533 for content and 65519 of
// these for the profile.
constexpr size_t kIccRoom = 65533 - kIccHeader;
constexpr int kApp1 = JPEG_APP0 + 1;
constexpr int kApp2 = JPEG_APP0 + 2;
constexpr size_t kSourceBuffer = 1 << 16;

// The manager must stay the first member: libjpeg holds a pointer to it, and the handlers cast
// that pointer back to the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    std::string message;
};

// Reads from the one open input; a file that ends early is an error, not the
// grey picture libjpeg would fill it with.
struct SourceManager {
    // First member for the same reason as in ErrorManager: FillInput and SkipInput cast
    // decompress->src back.
    jpeg_source_mgr manager{};
    ImageInput* input = nullptr;
    // Where the next fill reads from, which is ahead of what libjpeg has consumed by the bytes
    // still in the buffer.
    uint64_t position = 0;
    JOCTET buffer[kSourceBuffer];
};

// A progressive JPEG may repeat its scans without end, each a pass over the
// whole picture's coefficients (about a millisecond for 16 megapixels):
// cameras and encoders write about ten, the most thorough a few dozen.
constexpr int kMostScans = 200;

struct JpegSession {
    ErrorManager errors;
    SourceManager source;
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct decompress{};
    // Set once jpeg_create_decompress has returned, so the destructor does not destroy a struct
    // that libjpeg never set up.
    bool decompressing = false;

    ~JpegSession() {
        if (decompressing) jpeg_destroy_decompress(&decompress);
    }
};

// libjpeg requires that this handler does not return. It keeps a message already there, and the
// jump lands at the setjmp of DecodeJpeg or EncodeBand, whichever is running.
[[noreturn]] void OnJpegError(j_common_ptr common) {
    auto* errors = reinterpret_cast<ErrorManager*>(common->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*common->err->format_message)(common, text);
    if (errors->message.empty()) errors->message = text;
    std::longjmp(errors->jump, 1);
}

// Warnings about damaged data make the picture wrong, so they end the read;
// stray bytes between segments, which many cameras leave, do not.
void OnJpegMessage(j_common_ptr common, int level) {
    // Levels from 0 up are trace messages; warnings come with -1.
    if (level >= 0) return;
    const int code = common->err->msg_code;
    const bool damaged = code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
                         code == JWRN_MUST_RESYNC || code == JWRN_NOT_SEQUENTIAL;
    if (!damaged) return;
    auto* errors = reinterpret_cast<ErrorManager*>(common->err);
    errors->message = code == JWRN_JPEG_EOF ? "the file is truncated" : "the JPEG data is damaged";
    // Ends the read from within a warning, after which libjpeg would otherwise go on with made-up
    // data.
    std::longjmp(errors->jump, 1);
}

// Called as libjpeg works through the file, after each row of blocks too.
void CountScans(j_common_ptr common) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(common);
    // The 200th scan is still decoded; the read ends when the 201st has begun.
    if (decompress->input_scan_number <= kMostScans) return;
    auto* errors = reinterpret_cast<ErrorManager*>(common->err);
    // The temporary strings are gone by the end of this statement, so the jump below skips no
    // destructor.
    errors->message = "more than " + std::to_string(kMostScans) + " scans";
    std::longjmp(errors->jump, 1);
}

// Nothing to prepare: the manager starts with no bytes in its buffer, so libjpeg's first demand
// for data calls FillInput.
void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr decompress) {
    auto* source = reinterpret_cast<SourceManager*>(decompress->src);
    const std::optional<size_t> got = source->input->ReadAt(source->position, source->buffer, kSourceBuffer);
    // ERREXIT does not return, it jumps through OnJpegError, so the optional holds a value below.
    if (!got) ERREXIT(decompress, JERR_FILE_READ);
    if (*got == 0) {
        // With OnJpegMessage installed this warning jumps out with "the file is truncated", and
        // the return below it is not reached.
        WARNMS(decompress, JWRN_JPEG_EOF);
        return FALSE;
    }
    source->position += *got;
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = *got;
    return TRUE;
}

// Skips by reading on, across as many buffers as it takes. With 100 bytes left and 70000 to skip,
// 69900 remain after the first round and, after a full buffer of 65536, 4364, which are passed
// over in the buffer that follows. A skip past the end of the file ends in FillInput's warning.
void SkipInput(j_decompress_ptr decompress, long count) {
    if (count <= 0) return;
    auto* source = reinterpret_cast<SourceManager*>(decompress->src);
    auto remaining = static_cast<size_t>(count);
    while (remaining > source->manager.bytes_in_buffer) {
        remaining -= source->manager.bytes_in_buffer;
        source->manager.bytes_in_buffer = 0;
        FillInput(decompress);
    }
    source->manager.next_input_byte += remaining;
    source->manager.bytes_in_buffer -= remaining;
}

void TermSource(j_decompress_ptr) {}

// Must follow jpeg_create_decompress, which clears the struct and would wipe src. The input is
// borrowed and has to outlive the decompression.
void UseSource(JpegSession& session, ImageInput& input) {
    SourceManager& source = session.source;
    source.input = &input;
    source.manager.init_source = InitSource;
    source.manager.fill_input_buffer = FillInput;
    source.manager.skip_input_data = SkipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = TermSource;
    session.decompress.src = &source.manager;
}

// Must come before jpeg_create_decompress, which can already report errors through err.
// jpeg_std_error fills in the whole table, so the two handlers are put in after it.
void UseErrors(JpegSession& session, jpeg_common_struct* common) {
    common->err = jpeg_std_error(&session.errors.manager);
    session.errors.manager.error_exit = OnJpegError;
    session.errors.manager.emit_message = OnJpegMessage;
}

// The length is tested first, so a segment shorter than the name is not read past its end.
bool StartsWith(const jpeg_saved_marker_ptr marker, const void* name, size_t length) {
    return marker->data_length >= length && std::memcmp(marker->data, name, length) == 0;
}

void ReadMarkers(jpeg_decompress_struct& decompress, ImageMetadata& metadata) {
    // Ordered by part number, so the profile comes together rightly even if its segments stand in
    // another order in the file. A number that comes twice keeps the later part.
    std::map<int, std::vector<uint8_t>> iccParts;
    for (jpeg_saved_marker_ptr marker = decompress.marker_list; marker != nullptr; marker = marker->next) {
        const uint8_t* data = marker->data;
        const size_t length = marker->data_length;
        if (marker->marker == kApp1 && StartsWith(marker, kExifName, sizeof kExifName)) {
            // The first block that looks like EXIF wins. StartsWith has made sure of the 6 bytes
            // that are subtracted here.
            if (metadata.exif.empty() && LooksLikeExif(data + 6, length - 6)) metadata.exif.assign(data + 6, data + length);
        } else if (marker->marker == kApp1 && StartsWith(marker, kXmpName, sizeof kXmpName)) {
            const size_t skip = sizeof kXmpName;
            if (metadata.xmp.empty()) metadata.xmp.assign(reinterpret_cast<const char*>(data) + skip, length - skip);
        } else if (marker->marker == kApp2 && StartsWith(marker, kIccName, sizeof kIccName) && length > kIccHeader) {
            // The byte after the name's zero is the part's number; the count of parts behind it is
            // passed over as part of the header.
            iccParts[data[sizeof kIccName]].assign(data + kIccHeader, data + length);
        }
    }
    for (const auto& [number, part] : iccParts) metadata.iccProfile.insert(metadata.iccProfile.end(), part.begin(), part.end());
}

// Leaves the resolution unset where the file gives none that can be used. A density of zero is no
// resolution, and without a JFIF marker the fields hold libjpeg's defaults rather than something
// the file said.
void ReadDensity(const jpeg_decompress_struct& decompress, ImageMetadata& metadata) {
    if (!decompress.saw_JFIF_marker || decompress.X_density == 0 || decompress.Y_density == 0) return;
    // 1:1 without a unit is what a JFIF header says when it says nothing.
    if (decompress.density_unit == 0 && decompress.X_density == decompress.Y_density) return;
    // A ratio such as 2:1 without a unit is kept with Unit::None, as it still tells the shape of
    // the pixels.
    const Resolution::Unit unit = decompress.density_unit == 1   ? Resolution::Unit::Inch
                                  : decompress.density_unit == 2 ? Resolution::Unit::Centimetre
                                                                 : Resolution::Unit::None;
    metadata.resolution = Resolution{static_cast<double>(decompress.X_density), static_cast<double>(decompress.Y_density), unit};
}

// Looks at the colour space in which the file stores its samples. YCbCr passes because libjpeg
// converts it to the RGB that DecodeJpeg asks for.
std::optional<std::string> ColourProblem(J_COLOR_SPACE space) {
    if (space == JCS_CMYK || space == JCS_YCCK) {
        return "a CMYK JPEG image: the filters take gray and RGB images (convert it to RGB first)";
    }
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) return "a JPEG image in an unknown colour space";
    return std::nullopt;
}

// False with a phrase in problem is a refusal made here or by the check; false with problem empty
// is a libjpeg error whose text lies in session.errors.message. ReadJpeg relies on that difference
// to word its error.
bool DecodeJpeg(JpegSession& session, ImageInput& input, ReadResult& result, const ShapeCheck& check,
                std::string& problem) {
    jpeg_decompress_struct& decompress = session.decompress;
    // Comes before any libjpeg call, since every error or fatal warning from here on jumps back to
    // this line. After such a jump nothing local is used, and the session is cleaned up by its
    // destructor in the caller.
    if (setjmp(session.errors.jump) != 0) return false;
    UseErrors(session, reinterpret_cast<jpeg_common_struct*>(&decompress));
    jpeg_create_decompress(&decompress);
    session.decompressing = true;
    UseSource(session, input);
    session.progress.progress_monitor = CountScans;
    decompress.progress = &session.progress;
    // The markers to keep must be named before the header is read, as the segments are passed on
    // the way. 0xFFFF keeps them at full length.
    jpeg_save_markers(&decompress, kApp1, 0xFFFF);
    jpeg_save_markers(&decompress, kApp2, 0xFFFF);
    jpeg_read_header(&decompress, TRUE);
    if (const auto colour = ColourProblem(decompress.jpeg_color_space)) {
        problem = *colour;
        return false;
    }
    // Checked on libjpeg's unsigned sizes, before the casts to int below.
    if (const auto size = SizeProblem(decompress.image_width, decompress.image_height)) {
        problem = *size;
        return false;
    }
    // The saved segments live until the decompression ends.
    ReadMarkers(decompress, result.file.metadata);
    ReadDensity(decompress, result.file.metadata);
    const bool gray = decompress.jpeg_color_space == JCS_GRAYSCALE;
    const ImageShape shape{static_cast<int>(decompress.image_width), static_cast<int>(decompress.image_height), gray ? 1 : 3,
                           false, 8};
    // An empty ShapeCheck means that no one wants to be asked, and calling it would throw.
    if (check) {
        if (auto refusal = check(shape)) {
            problem = std::move(*refusal);
            return false;
        }
    }
    // Belongs between the two calls: jpeg_read_header sets a default here, and
    // jpeg_start_decompress acts on the value it finds.
    decompress.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // For a file with several scans this call reads them all, so CountScans and the damage
    // warnings can already end the read here.
    jpeg_start_decompress(&decompress);
    RasterImage& image = result.file.image;
    image = ImageToFill(shape, input.Size());
    // Rows are stored as they arrive: a file cut short never costs the whole image.
    while (decompress.output_scanline < decompress.output_height) {
        // Room for the row about to be read. The row pointer is worked out afterwards because the
        // storage may have moved.
        MakeRoomForRows(image, decompress.output_scanline + 1u);
        JSAMPROW row = image.samples.data() + static_cast<size_t>(decompress.output_scanline) * image.RowBytes();
        jpeg_read_scanlines(&decompress, &row, 1);
    }
    // Reads on to the end-of-image marker, so a file that breaks off after its last row still
    // counts as truncated.
    jpeg_finish_decompress(&decompress);
    return true;
}

// JFIF holds 16 bits, and ReadDensity takes a zero for no resolution: 72.4 becomes 72, 0.3 becomes
// 1 and 100000 becomes 65535.
uint16_t Density(double perUnit) { return static_cast<uint16_t>(std::clamp(std::lround(perUnit), 1L, 65535L)); }

// Without a resolution the values from jpeg_set_defaults stand, 1:1 with no unit, which
// ReadDensity reads back as none.
void WriteDensity(jpeg_compress_struct& compress, const ImageMetadata& metadata) {
    if (!metadata.resolution) return;
    const Resolution& resolution = *metadata.resolution;
    compress.density_unit = resolution.unit == Resolution::Unit::Inch         ? 1
                            : resolution.unit == Resolution::Unit::Centimetre ? 2
                                                                              : 0;
    compress.X_density = Density(resolution.x);
    compress.Y_density = Density(resolution.y);
}

// Name and data are joined first because jpeg_write_marker takes a segment in one piece; together
// they must not exceed 65533 bytes. The buffer belongs to the caller's BandEncoder, so that an
// error jump out of libjpeg skips no vector's destructor.
void WriteSegment(jpeg_compress_struct& compress, std::vector<uint8_t>& segment, int marker, const void* name,
                  size_t nameLength, const uint8_t* data, size_t length) {
    segment.assign(static_cast<const uint8_t*>(name), static_cast<const uint8_t*>(name) + nameLength);
    segment.insert(segment.end(), data, data + length);
    jpeg_write_marker(&compress, marker, segment.data(), static_cast<unsigned>(segment.size()));
}

void WriteIccProfile(jpeg_compress_struct& compress, std::vector<uint8_t>& segment, const std::vector<uint8_t>& profile) {
    // Rounded up: 65519 bytes make one part, 65520 make two, the second with a single byte.
    const size_t parts = (profile.size() + kIccRoom - 1) / kIccRoom;
    if (parts > 255) return;  // more than JPEG can number
    for (size_t part = 0; part < parts; ++part) {
        uint8_t name[kIccHeader] = {};
        std::memcpy(name, kIccName, sizeof kIccName);
        // Parts are numbered from 1, and each carries the total as well.
        name[sizeof kIccName] = static_cast<uint8_t>(part + 1);
        name[sizeof kIccName + 1] = static_cast<uint8_t>(parts);
        const size_t start = part * kIccRoom;
        WriteSegment(compress, segment, kApp2, name, sizeof name, profile.data() + start,
                     std::min(kIccRoom, profile.size() - start));
    }
}

// Runs after jpeg_start_compress and before the first row, the span in which libjpeg accepts extra
// markers. EXIF and XMP that do not fit one segment are passed over, by the same limits that
// LeftOutBy reports.
void WriteMarkers(jpeg_compress_struct& compress, std::vector<uint8_t>& segment, const ImageMetadata& metadata) {
    if (!metadata.exif.empty() && metadata.exif.size() <= kJpegExifRoom) {
        WriteSegment(compress, segment, kApp1, kExifName, sizeof kExifName, metadata.exif.data(), metadata.exif.size());
    }
    if (!metadata.xmp.empty() && metadata.xmp.size() <= kJpegXmpRoom) {
        WriteSegment(compress, segment, kApp1, kXmpName, sizeof kXmpName,
                     reinterpret_cast<const uint8_t*>(metadata.xmp.data()), metadata.xmp.size());
    }
    if (!metadata.iccProfile.empty()) WriteIccProfile(compress, segment, metadata.iccProfile);
}

// The settings of the whole picture, for a band of `rows` of it.
void Configure(jpeg_compress_struct& compress, const ImageFile& file, int quality, JDIMENSION rows) {
    const RasterImage& image = file.image;
    compress.image_width = static_cast<JDIMENSION>(image.width);
    // The band's height, so that libjpeg finishes after these rows; for the first band MakeBand
    // puts the whole picture's height into the frame header later.
    compress.image_height = rows;
    compress.input_components = image.colourChannels;
    compress.in_color_space = image.colourChannels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set above, and overwrites the settings made below, so it has to
    // stand between them.
    jpeg_set_defaults(&compress);
    // The same quality for all bands gives them the same quantization tables, which the finished
    // file holds once, from the first band. TRUE keeps the tables within baseline's 8 bits.
    jpeg_set_quality(&compress, quality, TRUE);
    compress.optimize_coding = kJpegOptimizedHuffman ? TRUE : FALSE;
    // Factors of 1 for luma store chroma at full resolution instead of libjpeg's default of half
    // in both directions. BandedEncoding derives its block size from the same condition, so the
    // two must change together.
    if (image.colourChannels == 3 && quality >= kJpegFullChromaFrom) {
        compress.comp_info[0].h_samp_factor = 1;
        compress.comp_info[0].v_samp_factor = 1;
    }
    WriteDensity(compress, file.metadata);
}

// libjpeg's output in a vector that grows as it fills.
struct VectorDestination {
    // First member, as StartVector, GrowVector and EndVector cast compress->dest back to this
    // struct.
    jpeg_destination_mgr manager{};
    std::vector<uint8_t>* into = nullptr;
    size_t used = 0;
};

void StartVector(j_compress_ptr compress) {
    auto* destination = reinterpret_cast<VectorDestination*>(compress->dest);
    std::vector<uint8_t>& into = *destination->into;
    // A vector that comes in larger keeps its size, so one used before need not grow again.
    into.resize(std::max<size_t>(into.size(), size_t{1} << 16));
    destination->manager.next_output_byte = into.data();
    destination->manager.free_in_buffer = into.size();
}

// libjpeg calls this when the buffer is completely full, so all of the old size is output: 65536
// bytes become the first half of 131072. The pointer is taken anew because resize may move the
// storage.
boolean GrowVector(j_compress_ptr compress) {
    auto* destination = reinterpret_cast<VectorDestination*>(compress->dest);
    std::vector<uint8_t>& into = *destination->into;
    const size_t full = into.size();
    into.resize(2 * full);
    destination->manager.next_output_byte = into.data() + full;
    destination->manager.free_in_buffer = into.size() - full;
    return TRUE;
}

void EndVector(j_compress_ptr compress) {
    auto* destination = reinterpret_cast<VectorDestination*>(compress->dest);
    // The vector stays longer than the output, so what follows must go by used and not by its
    // size.
    destination->used = destination->into->size() - destination->manager.free_in_buffer;
}

// What one thread encodes bands with.
struct BandEncoder {
    ErrorManager errors;
    VectorDestination destination;
    jpeg_compress_struct compress{};
    bool created = false;
    std::vector<uint8_t> segment;  // a marker segment being written

    BandEncoder() = default;
    // compress points to the error and destination managers inside this same object, so a copy
    // would leave its pointers on the original.
    BandEncoder(const BandEncoder&) = delete;
    BandEncoder& operator=(const BandEncoder&) = delete;
    ~BandEncoder() {
        if (created) jpeg_destroy_compress(&compress);
    }
};

// Rows first .. first + rows - 1 as a JPEG file of their own in `into`, the
// first band with the picture's markers.
bool EncodeBand(BandEncoder& encoder, const ImageFile& file, int quality, size_t first, size_t rows,
                std::vector<uint8_t>& into) {
    jpeg_compress_struct& compress = encoder.compress;
    // Set again on every call, because a jump buffer is valid only while the function that set it
    // is still running.
    if (setjmp(encoder.errors.jump) != 0) return false;
    // The compressor is created at the thread's first band and then used again:
    // jpeg_finish_compress returns it to a state in which the next band can be configured.
    if (!encoder.created) {
        compress.err = jpeg_std_error(&encoder.errors.manager);
        encoder.errors.manager.error_exit = OnJpegError;
        jpeg_create_compress(&compress);
        encoder.created = true;
        encoder.destination.manager.init_destination = StartVector;
        encoder.destination.manager.empty_output_buffer = GrowVector;
        encoder.destination.manager.term_destination = EndVector;
        compress.dest = &encoder.destination.manager;
    }
    // The vector can be another one for each band, so this cannot move into the set-up above.
    encoder.destination.into = &into;
    Configure(compress, file, quality, static_cast<JDIMENSION>(rows));
    // TRUE writes all tables into this band's file, whichever bands the encoder has done before.
    jpeg_start_compress(&compress, TRUE);
    // For later bands MakeBand throws away everything before the scan's data, so markers there
    // would be written for nothing.
    if (first == 0) WriteMarkers(compress, encoder.segment, file.metadata);
    const RasterImage& image = file.image;
    while (compress.next_scanline < compress.image_height) {
        // libjpeg's row type is not const, but compression only reads the samples.
        auto row = const_cast<JSAMPROW>(image.samples.data() + (first + compress.next_scanline) * image.RowBytes());
        jpeg_write_scanlines(&compress, &row, 1);
    }
    jpeg_finish_compress(&compress);
    return true;
}

// Where a JPEG file of libjpeg's has its frame header and its scan.
struct FileParts {
    size_t frame = 0;  // the SOF marker
    size_t scan = 0;   // the SOS marker
    size_t data = 0;   // the entropy-coded data after the scan header
};

// Walks from segment to segment, starting behind the two bytes of the start marker. A length
// counts its own two bytes but not the marker's: an APP0 segment at 2 with length 16 is followed
// by the next marker at 20. Nothing is returned unless a frame header, a scan and the closing
// end-of-image marker are all found.
std::optional<FileParts> PartsOf(const std::vector<uint8_t>& file, size_t used) {
    FileParts parts;
    for (size_t at = 2; at + 4 <= used && file[at] == 0xFF;) {
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        // 0xC0 is the baseline frame header and 0xC1 the extended sequential one. Zero can stand
        // for "not found", as the file's start marker lies there.
        if (file[at + 1] == 0xC0 || file[at + 1] == 0xC1) parts.frame = at;
        if (file[at + 1] == 0xDA) {
            parts.scan = at;
            parts.data = at + 2 + length;
            if (parts.frame == 0 || parts.data + 2 > used || file[used - 2] != 0xFF || file[used - 1] != 0xD9) break;
            return parts;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// The picture encoded in bands of whole rows of blocks side by side, each a
// restart interval of the one file: the first band's file up to its scan
// gives the file's markers and tables (with the whole height, and the
// interval), each band's entropy-coded data follows the one before after a
// restart marker. A band's coefficients are those of the whole picture's
// encoding, and its bytes depend on the picture alone, never on the threads.
class BandedEncoding {
public:
    BandedEncoding(const ImageFile& file, int quality, FILE* output)
        : file_(file), quality_(quality), output_(output) {
        const RasterImage& image = file.image;
        const bool halvedChroma = image.colourChannels == 3 && quality < kJpegFullChromaFrom;
        // The side of the square of pixels that is coded as one unit: 16 when chroma is halved
        // both ways, else 8. Bands must end on a multiple of it, or the units would differ from
        // those of the whole picture.
        const size_t blockRows = halvedChroma ? 16 : 8;
        const size_t blocksPerRow = (static_cast<size_t>(image.width) + blockRows - 1) / blockRows;
        const size_t wanted = std::max<size_t>(1, kJpegBandBytes / (image.RowBytes() * blockRows));
        // The interval has to fit 16 bits. At a width of 4000 with halved chroma a row has 250
        // units, so a band holds at most 262 rows of them, 65500 units or 4192 pixel rows, and
        // fewer if kJpegBandBytes sets less.
        const size_t bandBlockRows = std::min(wanted, std::max<size_t>(1, kMostRestartInterval / blocksPerRow));
        bandRows_ = bandBlockRows * blockRows;
        interval_ = bandBlockRows * blocksPerRow;
        // Rounded up, so that the rows left over get a last, shorter band.
        bands_ = static_cast<uint32_t>((static_cast<size_t>(image.height) + bandRows_ - 1) / bandRows_);
    }

    bool Write(std::string& error) {
        // One encoder for each thread: a thread's bands share its compressor and buffers, and no
        // two threads touch the same one.
        std::vector<BandEncoder> encoders(ThreadsFor(bands_));
        const PieceMaker make = [&](uint32_t band, unsigned thread, std::vector<uint8_t>& into) {
            return MakeBand(band, encoders[thread], into);
        };
        const StripWriter write = [this](uint32_t band, std::span<const uint8_t> bytes) { return WriteBand(band, bytes); };
        if (MakeInOrder(bands_, static_cast<unsigned>(encoders.size()), make, write)) return true;
        // A failed write has already set problem_ and takes precedence over libjpeg's messages. If
        // neither left a text, a band came out without the parts that PartsOf looks for.
        for (const BandEncoder& encoder : encoders) {
            if (problem_.empty()) problem_ = encoder.errors.message;
        }
        error = problem_.empty() ? "libjpeg wrote no scan" : problem_;
        return false;
    }

private:
    static constexpr size_t kMostRestartInterval = 65535;  // blocks, in DRI's 16 bits

    // Returns how many bytes at the start of into belong to the file, with 0 for failure. The
    // end-of-image marker is left off in all cases, since WriteBand writes a single one after the
    // last band.
    size_t MakeBand(uint32_t band, BandEncoder& encoder, std::vector<uint8_t>& into) const {
        const size_t first = band * bandRows_;
        const size_t rows = std::min(bandRows_, static_cast<size_t>(file_.image.height) - first);
        if (!EncodeBand(encoder, file_, quality_, first, rows, into)) return 0;
        const size_t used = encoder.destination.used;
        const std::optional<FileParts> parts = PartsOf(into, used);
        if (!parts) return 0;
        const size_t end = used - 2;  // before the end-of-image marker
        if (band != 0) {
            // Moves the coded data to the front, over the band's own header. Source and target can
            // overlap, which memcpy does not allow.
            std::memmove(into.data(), into.data() + parts->data, end - parts->data);
            return end - parts->data;
        }
        const auto height = static_cast<uint16_t>(file_.image.height);
        // The height follows the marker, the length and the precision byte, so it starts 5 bytes
        // in, high byte first: 3000 is stored as 0x0B, 0xB8.
        into[parts->frame + 5] = static_cast<uint8_t>(height >> 8);
        into[parts->frame + 6] = static_cast<uint8_t>(height);
        // A single band has no restart markers, so the file must not announce an interval.
        if (bands_ == 1) return end;
        const auto interval = static_cast<uint16_t>(interval_);
        const uint8_t restarts[6] = {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)};
        // Goes in just before the scan header, since a decoder must know the interval before the
        // coded data starts. The six bytes shift everything behind them, hence the longer count
        // returned.
        into.insert(into.begin() + static_cast<std::ptrdiff_t>(parts->scan), restarts, restarts + sizeof restarts);
        return end + sizeof restarts;
    }

    bool WriteBand(uint32_t band, std::span<const uint8_t> bytes) {
        // Restart markers count 0xD0 to 0xD7 and start over: band 1 gets 0xD0, band 8 gets 0xD7
        // and band 9 gets 0xD0 again. Before band 0 none is written, so the value its wrapped
        // subtraction gives is not used.
        const uint8_t restart[2] = {0xFF, static_cast<uint8_t>(0xD0 + (band - 1) % 8)};
        static constexpr uint8_t kEnd[2] = {0xFF, 0xD9};
        bool wrote = band == 0 || std::fwrite(restart, 1, 2, output_) == 2;
        wrote = wrote && std::fwrite(bytes.data(), 1, bytes.size(), output_) == bytes.size();
        // Closes the file after the last band, which is also the first one when there is a single
        // band.
        if (wrote && band + 1 == bands_) wrote = std::fwrite(kEnd, 1, 2, output_) == 2;
        if (!wrote) problem_ = std::string("cannot write: ") + std::strerror(errno);
        return wrote;
    }

    const ImageFile& file_;
    const int quality_;
    FILE* const output_;
    size_t bandRows_ = 0;
    size_t interval_ = 0;
    uint32_t bands_ = 0;
    std::string problem_;
};

}  // namespace

std::optional<ReadResult> ReadJpeg(ImageInput& input, std::string& error, const ShapeCheck& check) {
    // Lives in this frame so that it survives the jumps into DecodeJpeg, and frees libjpeg's
    // memory on every way out.
    JpegSession session;
    ReadResult result;
    std::string problem;
    if (!DecodeJpeg(session, input, result, check, problem)) {
        error = !problem.empty() ? problem : "not a readable JPEG image: " + session.errors.message;
        return std::nullopt;
    }
    // Only reported here: ReadImage turns the picture. A file without a usable orientation in its
    // EXIF block counts as upright.
    result.orientation = ExifOrientation(result.file.metadata.exif).value_or(1);
    return result;
}

bool WriteJpeg(int fd, const ImageFile& file, int quality, std::string& error) {
    // WriteImage asks the same, but this function can be called without it, and Configure
    // describes the rows to libjpeg as 8-bit gray or RGB.
    if (const auto refusal = FormatRefusal(ImageFormat::Jpeg, file.image.bitDepth, file.image.hasAlpha)) {
        error = *refusal;
        return false;
    }
    OutputStream output;
    if (!output.Open(fd, error)) return false;
    std::string problem;
    if (!BandedEncoding(file, quality == 0 ? kJpegDefaultQuality : quality, output.File()).Write(problem)) {
        error = "cannot write the JPEG image: " + problem;
        return false;
    }
    // The result of closing is the result of the write, so an error that shows up only now still
    // reaches the caller.
    return output.Close(error);
}

}  // namespace zevra::imaging
