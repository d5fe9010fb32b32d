// TIFF through libtiff: gray and RGB images of 8 or 16 unsigned bits per
// sample, with one alpha sample or none, in strips or tiles, interleaved or in
// planes, any compression libtiff decodes (JPEG's YCbCr comes in as RGB).
// Premultiplied alpha is divided out, since the filters take colour as it is
// seen; outputs are written with straight (unassociated) alpha.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imaging/deflate_strips.h"
#include "imaging/image_files.h"
#include "imaging/thread_tasks.h"
#include "imaging/write_settings.h"

namespace zevra::imaging {

namespace {

// libtiff's handlers are process-wide; one file is read or written at a time.
std::string gTiffError;

// The first error is the cause; later ones follow from it.
void OnTiffError(const char*, const char* format, va_list arguments) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, arguments);
    if (gTiffError.empty()) gTiffError = message;
}

// The handlers hold for the whole process. The null warning handler drops libtiff's warnings, so
// only errors reach gTiffError.
void InstallTiffHandlers() {
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(nullptr);
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// libtiff reads through these, from the one open input.
struct TiffSource {
    ImageInput* input = nullptr;
    uint64_t position = 0;
    bool closed = false;  // a strip decoder's, once its thread may run
};

// -1 tells libtiff of a failure. Fewer bytes than asked for, as at the end of the input, are
// passed on as they are, and libtiff decides whether that is an error.
tmsize_t ReadSource(thandle_t handle, void* into, tmsize_t size) {
    auto* source = static_cast<TiffSource*>(handle);
    if (source->closed) return -1;
    const std::optional<size_t> got = source->input->ReadAt(source->position, into, static_cast<size_t>(size));
    if (!got) return -1;
    source->position += *got;
    return static_cast<tmsize_t>(*got);
}

tmsize_t RefuseWrite(thandle_t, void*, tmsize_t) { return -1; }

// toff_t is unsigned, so a step backwards arrives wrapped and the sum wraps back: from position
// 100, an offset of 2^64 - 20 gives 80. A place past the end is accepted here and left to the next
// read.
toff_t SeekSource(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    if (whence == SEEK_CUR) offset += source->position;
    if (whence == SEEK_END) offset += source->input->Size();
    source->position = offset;
    return offset;
}

// Nothing is closed: the input belongs to ReadTiff's caller, and several handles may share it.
int CloseSource(thandle_t) { return 0; }

toff_t SourceSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->input->Size(); }

int NoMapping(thandle_t, void**, toff_t*) { return 0; }
void NoUnmapping(thandle_t, void*, toff_t) {}

// libtiff writes through these, to the caller's descriptor, which it keeps
// open; a failed write keeps its cause (a full disk), which libtiff's own
// message ("Write error at scanline 348") leaves out.
struct TiffSink {
    int fd = -1;
    int failure = 0;  // the errno of the first write that failed
};

tmsize_t ReadSink(thandle_t handle, void* into, tmsize_t size) {
    return read(static_cast<TiffSink*>(handle)->fd, into, static_cast<size_t>(size));
}

// Goes on after a short write until the whole block is out: if 4096 of 10000 bytes are taken, the
// next call starts at byte 4096. An interrupted call is repeated.
tmsize_t WriteSink(thandle_t handle, void* from, tmsize_t size) {
    auto* sink = static_cast<TiffSink*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(from);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t wrote = write(sink->fd, bytes + done, static_cast<size_t>(size - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // Only the first failure is kept, since a later one could hide the cause. A write that
            // takes nothing sets no errno, so it is recorded as a full disk.
            if (sink->failure == 0) sink->failure = wrote < 0 ? errno : ENOSPC;
            return -1;
        }
        done += wrote;
    }
    return done;
}

toff_t SeekSink(thandle_t handle, toff_t offset, int whence) {
    const off_t at = lseek(static_cast<TiffSink*>(handle)->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int CloseSink(thandle_t) { return 0; }

toff_t SinkSize(thandle_t handle) {
    const off_t end = lseek(static_cast<TiffSink*>(handle)->fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<toff_t>(end);
}

// What ReadLayout finds in the first directory. photometric says RGB for JPEG's YCbCr, because
// that is how the samples arrive after libtiff's conversion.
struct TiffLayout {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, planarConfig = 0, sampleFormat = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool premultiplied = false;
    int colourChannels = 0;
    bool hasAlpha = false;
};

std::string Problem(const std::string& what) { return what + (gTiffError.empty() ? "" : ": " + gTiffError); }

// Returns the reason for refusing the image, or nothing when layout is filled in and can be read.
// The functions that run later clamp rows to the height and subtract 1 from it, so they count on
// SizeProblem to refuse a height of 0.
std::optional<std::string> ReadLayout(TIFF* tiff, TiffLayout& layout) {
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) return "the TIFF image names no colour model";
    if (const auto problem = SizeProblem(layout.width, layout.height)) return *problem;
    if (layout.bitsPerSample != 8 && layout.bitsPerSample != 16) {
        return "unsupported TIFF image: " + std::to_string(layout.bitsPerSample) + " bits per sample (8 and 16 are read)";
    }
    if (layout.sampleFormat != SAMPLEFORMAT_UINT) return "unsupported TIFF image: samples are not unsigned integers";
    if (layout.photometric == PHOTOMETRIC_YCBCR) {
        uint16_t compression = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        if (compression != COMPRESSION_JPEG) return "unsupported TIFF image: YCbCr colour without JPEG compression";
        // The JPEG codec converts to RGB itself once asked, so from here on the image counts as
        // RGB. The setting belongs to this handle alone; the StripDecoder handles do without it,
        // since JPEG strips don't go to them.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        layout.photometric = PHOTOMETRIC_RGB;
    }
    if (layout.photometric == PHOTOMETRIC_MINISBLACK) {
        layout.colourChannels = 1;
    } else if (layout.photometric == PHOTOMETRIC_RGB) {
        layout.colourChannels = 3;
    } else {
        return "unsupported TIFF image: colour model " + std::to_string(layout.photometric) +
               " (gray with black as 0 and RGB are read)";
    }
    // The difference is a signed int, so RGB declared with 1 sample gives -2 and is refused
    // instead of wrapping. RGB with 4 samples gives 1, the alpha; with 5 it gives 2 and is refused
    // too.
    const int extra = layout.samplesPerPixel - layout.colourChannels;
    if (extra < 0 || extra > 1) {
        return "unsupported TIFF image: " + std::to_string(layout.samplesPerPixel) + " samples per pixel";
    }
    layout.hasAlpha = extra == 1;
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    // One extra sample is taken as alpha whatever the file calls it. Only a file that marks it as
    // associated has it divided out later; without the tag it counts as straight.
    if (layout.hasAlpha && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 && extraCount == 1) {
        layout.premultiplied = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return std::nullopt;
}

// A tile larger than its image costs memory the image does not need; writers
// pick tiles of up to 1024 pixels a side whatever the image's size, and a tile
// is a multiple of 16 pixels.
constexpr uint32_t kLargestSmallTile = 1024;

// A side of 1500 pixels rounds up to 1504, so tiles may be up to 1504 long there; a side of 100
// rounds up to 112 and may still have tiles of 1024. The sum is made in 64 bits so that adding 15
// can't wrap.
bool TileFits(uint32_t tileSide, uint32_t imageSide) {
    const uint64_t roundedUp = (static_cast<uint64_t>(imageSide) + 15) / 16 * 16;
    return tileSide <= std::max<uint64_t>(roundedUp, kLargestSmallTile);
}

// Tiles the image has no use for, and uncompressed samples the file is too
// short to hold, are refused before any memory is taken for them.
std::optional<std::string> StorageProblem(TIFF* tiff, const TiffLayout& layout, uint64_t fileSize) {
    if (TIFFIsTiled(tiff)) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        if (tileWidth == 0 || tileHeight == 0 || !TileFits(tileWidth, layout.width) || !TileFits(tileHeight, layout.height)) {
            return "not a readable TIFF image: tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                   " pixels for an image of " + std::to_string(layout.width) + " x " + std::to_string(layout.height);
        }
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // Only for uncompressed data does the pixel count say how many bytes the file must hold; a
    // compressed file may be far smaller than its image.
    if (compression != COMPRESSION_NONE) return std::nullopt;
    const uint64_t samples = static_cast<uint64_t>(layout.width) * layout.height * layout.samplesPerPixel;
    // An RGB image of 1000 x 1000 at 16 bits needs 6,000,000 bytes. Headers and tags come on top
    // of that, so a file that passes can still be cut short, which is left to the strip and tile
    // reads to find.
    if (samples * (layout.bitsPerSample / 8) <= fileSize) return std::nullopt;
    return "not a readable TIFF image: the file is truncated: it declares " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + " uncompressed pixels, more than its " + std::to_string(fileSize) +
           " bytes can hold";
}

// Copies samples of one plane (or all, interleaved) from a decoded strip row
// or tile row into the image.
void PlaceSamples(RasterImage& image, const uint8_t* from, uint32_t row, uint32_t firstColumn, uint32_t columns,
                  int plane, bool interleaved) {
    const size_t bytes = image.BytesPerSample();
    const auto channels = static_cast<size_t>(image.Channels());
    uint8_t* rowStart = image.samples.data() + static_cast<size_t>(row) * image.RowBytes();
    if (interleaved) {
        std::memcpy(rowStart + firstColumn * channels * bytes, from, columns * channels * bytes);
        return;
    }
    // A plane holds one channel, so its samples are spread out: in 16-bit RGB, column 2 of plane 1
    // goes to byte (2 x 3 + 1) x 2 = 14 of the row. The bytes between belong to the other planes'
    // passes.
    for (uint32_t column = 0; column < columns; ++column) {
        std::memcpy(rowStart + ((firstColumn + column) * channels + static_cast<size_t>(plane)) * bytes,
                    from + column * bytes, bytes);
    }
}

// Interleaved strips of up to this size are decoded whole, straight into the
// image: libtiff decodes a deflate strip twice as fast whole as row by row.
// A taller strip is read row by row, so that one cut short never costs its
// whole height. JPEG strips, converted from YCbCr, go row by row too.
constexpr uint64_t kLargestWholeStrip = 16u << 20;

// The scanline size must equal the image's row, because strips are decoded in place, with no step
// between that could drop padding or reorder samples. An image that fails a test here is read row
// by row in ReadStrips.
bool ReadsWholeStrips(TIFF* tiff, const TiffLayout& layout, const RasterImage& image) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    return layout.planarConfig == PLANARCONFIG_CONTIG && compression != COMPRESSION_JPEG &&
           static_cast<uint64_t>(TIFFScanlineSize64(tiff)) == image.RowBytes() && TIFFStripSize64(tiff) <= kLargestWholeStrip;
}

bool ReadWholeStrips(TIFF* tiff, const TiffLayout& layout, RasterImage& image) {
    uint32_t rowsPerStrip = layout.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Without the tag, libtiff's default is the largest 32-bit number, meaning one strip for the
    // whole image; the clamp brings it down to the height. It also turns 0, with which the loop
    // would not advance, into 1.
    rowsPerStrip = std::clamp(rowsPerStrip, 1u, layout.height);
    const size_t rowBytes = image.RowBytes();
    uint32_t strip = 0;
    for (uint32_t top = 0; top < layout.height; top += rowsPerStrip, ++strip) {
        const uint32_t rows = std::min(rowsPerStrip, layout.height - top);
        // The room is made before `into` is taken, since growing the samples may move them.
        MakeRoomForRows(image, static_cast<size_t>(top) + rows);
        const auto bytes = static_cast<tmsize_t>(rows * rowBytes);
        uint8_t* into = image.samples.data() + static_cast<size_t>(top) * rowBytes;
        // With 1000 rows in strips of 300, the last strip asks for 100 rows. A count other than
        // the one asked for means that the strip is cut short or broken.
        if (TIFFReadEncodedStrip(tiff, strip, into, bytes) != bytes) return false;
    }
    return true;
}

// Strips are decoded side by side, each thread with a libtiff handle of its
// own over the same input: the calling thread opens the handles and reads the
// compressed strips, the threads only decode them, from memory. Each thread
// takes a run of strips of at least kLeastRunBytes (thread starts cost more
// than small strips), and the runs of one round hold at most kMostRoundBytes.
constexpr uint64_t kLeastRunBytes = 256u << 10;
constexpr uint64_t kMostRoundBytes = 32u << 20;

// One thread's handle and what it works on. The handle keeps pointers to source and, for its
// errors, to the decoder itself, so an opened StripDecoder must stay where it is.
// ReadStripsSideBySide sizes their vector once and doesn't grow it.
struct StripDecoder {
    TiffSource source;
    TiffFile tiff;
    std::string error;
    std::vector<std::vector<uint8_t>> compressed;  // a run of strips
    bool decoded = false;
};

// Each decoder collects its own first error, so the threads don't write to gTiffError at the same
// time; ReadStripsSideBySide copies one over after they are done.
int OnDecoderError(TIFF*, void* decoder, const char*, const char* format, va_list arguments) {
    std::string& error = static_cast<StripDecoder*>(decoder)->error;
    if (error.empty()) {
        char message[512];
        std::vsnprintf(message, sizeof message, format, arguments);
        error = message;
    }
    return 1;  // handled here: the process-wide handler is not called from the threads
}

bool OpenDecoder(ImageInput& input, StripDecoder& decoder) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnDecoderError, &decoder);
    decoder.source = TiffSource{&input, 0};
    decoder.tiff.reset(TIFFClientOpenExt("input", "rm", &decoder.source, ReadSource, RefuseWrite, SeekSource, CloseSource,
                                         SourceSize, NoMapping, NoUnmapping, options));
    TIFFOpenOptionsFree(options);
    if (!decoder.tiff) return false;
    TIFFGetStrileByteCount(decoder.tiff.get(), 0);  // the strip tables read now, on this thread
    // From here on ReadSource answers -1 for this handle. If libtiff asked for more of the file
    // while decoding, the call would fail and not reach the shared input from a second thread.
    decoder.source.closed = true;
    return decoder.error.empty();
}

// The compressed bytes of a strip, which the file must hold.
bool ReadCompressedStrip(TIFF* tiff, uint32_t strip, uint64_t fileSize, std::vector<uint8_t>& into) {
    // The count comes from the file's own table, so it is held against the file's size before
    // memory is taken for it. A strip listed with 0 bytes is refused as well.
    const uint64_t bytes = TIFFGetStrileByteCount(tiff, strip);
    if (bytes == 0 || bytes > fileSize) return false;
    into.resize(static_cast<size_t>(bytes));
    return TIFFReadRawStrip(tiff, strip, into.data(), static_cast<tmsize_t>(bytes)) == static_cast<tmsize_t>(bytes);
}

struct StripRuns {
    uint32_t rowsPerStrip = 1, strips = 1, stripsPerRun = 1;
    unsigned threads = 1;
};

// Groups small strips into runs, then limits the threads by ThreadsFor and by the memory of a
// round. An 8-bit RGB image of 4000 x 3000 with one row per strip has strips of 12000 bytes:
// 262144 / 12000 makes 21 strips a run, 2999 / 21 + 1 makes 143 runs, and 33554432 / 252000 allows
// 133 at a time, so ThreadsFor(143) decides. Strips of 16 MiB allow only 2 threads.
StripRuns PlanRuns(TIFF* tiff, const TiffLayout& layout) {
    StripRuns plan;
    uint32_t rowsPerStrip = layout.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    plan.rowsPerStrip = std::clamp(rowsPerStrip, 1u, layout.height);
    plan.strips = (layout.height - 1) / plan.rowsPerStrip + 1;
    const uint64_t stripBytes = std::max<uint64_t>(1, static_cast<uint64_t>(TIFFStripSize64(tiff)));
    plan.stripsPerRun = static_cast<uint32_t>(std::clamp<uint64_t>(kLeastRunBytes / stripBytes, 1, plan.strips));
    const uint32_t runs = (plan.strips - 1) / plan.stripsPerRun + 1;
    const uint64_t affordable = std::max<uint64_t>(1, kMostRoundBytes / (stripBytes * plan.stripsPerRun));
    plan.threads = static_cast<unsigned>(std::min<uint64_t>(ThreadsFor(runs), affordable));
    return plan;
}

// Decodes the run of strips from `first` that the decoder holds, into the image.
bool DecodeRun(StripDecoder& decoder, uint32_t first, const StripRuns& plan, uint32_t height, RasterImage& image) {
    const size_t rowBytes = image.RowBytes();
    // Several threads are in here at once without a lock, since each strip has rows of its own in
    // the image. The image must already have room for the whole round: growing it now would move
    // the samples under the other threads.
    for (size_t i = 0; i < decoder.compressed.size(); ++i) {
        const auto strip = static_cast<uint32_t>(first + i);
        const size_t top = static_cast<size_t>(strip) * plan.rowsPerStrip;
        const size_t rows = std::min<size_t>(plan.rowsPerStrip, height - top);
        std::vector<uint8_t>& bytes = decoder.compressed[i];
        if (TIFFReadFromUserBuffer(decoder.tiff.get(), strip, bytes.data(), static_cast<tmsize_t>(bytes.size()),
                                   image.samples.data() + top * rowBytes, static_cast<tmsize_t>(rows * rowBytes)) != 1) {
            return false;
        }
    }
    return true;
}

// Works in rounds: the calling thread reads one run of compressed strips per decoder, the threads
// decode them into the image, and the results are checked before the next round. It relies on what
// ReadsWholeStrips has tested and on a codec that DecodesAlone accepts.
bool ReadStripsSideBySide(TIFF* tiff, ImageInput& input, const TiffLayout& layout, RasterImage& image) {
    const StripRuns plan = PlanRuns(tiff, layout);
    if (plan.threads == 1) return ReadWholeStrips(tiff, layout, image);
    std::vector<StripDecoder> decoders(plan.threads);
    for (StripDecoder& decoder : decoders) {
        // Nothing has been decoded yet at this point, so reading with the one handle can still
        // start from the first strip.
        if (!OpenDecoder(input, decoder)) return ReadWholeStrips(tiff, layout, image);
    }
    const uint32_t round = plan.threads * plan.stripsPerRun;
    for (uint32_t first = 0; first < plan.strips; first += round) {
        const uint32_t last = std::min(plan.strips, first + round);
        MakeRoomForRows(image, static_cast<size_t>(last) * plan.rowsPerStrip);
        unsigned runs = 0;
        for (uint32_t start = first; start < last; start += plan.stripsPerRun, ++runs) {
            StripDecoder& decoder = decoders[runs];
            // The image's last run may be shorter than the others. The buffers stay with the
            // decoder, so a later round can use their memory again.
            decoder.compressed.resize(std::min(plan.stripsPerRun, last - start));
            for (size_t i = 0; i < decoder.compressed.size(); ++i) {
                if (!ReadCompressedStrip(tiff, start + static_cast<uint32_t>(i), input.Size(), decoder.compressed[i])) return false;
            }
        }
        RunSideBySide(runs, [&](unsigned k) {
            decoders[k].decoded = DecodeRun(decoders[k], first + k * plan.stripsPerRun, plan, layout.height, image);
        });
        for (unsigned k = 0; k < runs; ++k) {
            if (decoders[k].decoded) continue;
            // Runs are checked in the image's order, so the message is that of the first failed
            // run. An error already in gTiffError came earlier and stays.
            if (gTiffError.empty()) gTiffError = decoders[k].error;
            return false;
        }
    }
    return true;
}

// Codecs that decode a strip from its own bytes alone.
bool DecodesAlone(TIFF* tiff) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
           compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS || compression == COMPRESSION_ZSTD;
}

bool ReadStrips(TIFF* tiff, ImageInput& input, const TiffLayout& layout, RasterImage& image) {
    if (ReadsWholeStrips(tiff, layout, image)) {
        return DecodesAlone(tiff) ? ReadStripsSideBySide(tiff, input, layout, image) : ReadWholeStrips(tiff, layout, image);
    }
    // Row by row covers the rest: JPEG, separate planes, tall strips and rows whose size differs
    // from the image's. Rows are read in rising order within a plane, since a compressed strip is
    // decoded from its start.
    const bool interleaved = layout.planarConfig == PLANARCONFIG_CONTIG;
    const int planes = interleaved ? 1 : image.Channels();
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tiff)));
    for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t row = 0; row < layout.height; ++row) {
            // The first plane's pass makes the room; the later planes fill in the other samples of
            // the same rows.
            if (plane == 0) MakeRoomForRows(image, row + 1);
            if (TIFFReadScanline(tiff, line.data(), row, static_cast<uint16_t>(plane)) < 0) return false;
            PlaceSamples(image, line.data(), row, 0, layout.width, plane, interleaved);
        }
    }
    return true;
}

bool ReadTiles(TIFF* tiff, const TiffLayout& layout, RasterImage& image) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileHeight == 0) return false;
    const bool interleaved = layout.planarConfig == PLANARCONFIG_CONTIG;
    const int planes = interleaved ? 1 : image.Channels();
    const size_t tileRowBytes = static_cast<size_t>(TIFFTileRowSize64(tiff));
    // libtiff decodes a tile at its full size even where it reaches over the image's edge, so the
    // buffer holds a whole tile and tileRowBytes steps over full tile rows.
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tiff)));
    for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t top = 0; top < layout.height; top += tileHeight) {
            if (plane == 0) MakeRoomForRows(image, static_cast<size_t>(top) + tileHeight);
            for (uint32_t left = 0; left < layout.width; left += tileWidth) {
                if (TIFFReadTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(plane)) < 0) return false;
                const uint32_t rows = std::min(tileHeight, layout.height - top);
                // 1000 columns in tiles of 256 leave 232 for the last tile, which starts at 768.
                // The rest of that tile is padding and is not copied.
                const uint32_t columns = std::min(tileWidth, layout.width - left);
                for (uint32_t row = 0; row < rows; ++row) {
                    PlaceSamples(image, tile.data() + row * tileRowBytes, top + row, left, columns, plane, interleaved);
                }
            }
        }
    }
    return true;
}

// The bytes that TIFFGetField points to belong to the handle, so they are copied here. A missing
// tag leaves its part of metadata as it was.
void ReadTiffMetadata(TIFF* tiff, ImageMetadata& metadata) {
    uint32_t length = 0;
    void* bytes = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &length, &bytes) == 1 && bytes != nullptr) {
        const auto* begin = static_cast<const uint8_t*>(bytes);
        metadata.iccProfile.assign(begin, begin + length);
    }
    if (TIFFGetField(tiff, TIFFTAG_XMLPACKET, &length, &bytes) == 1 && bytes != nullptr) {
        metadata.xmp.assign(static_cast<const char*>(bytes), length);
    }
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    // A resolution counts only when both directions are given and above 0.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && x > 0 &&
        y > 0) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        const Resolution::Unit kind = unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                                      : unit == RESUNIT_NONE     ? Resolution::Unit::None
                                                                 : Resolution::Unit::Inch;
        metadata.resolution = Resolution{x, y, kind};
    }
}

// The pages after the first, for the warning; reduced-resolution copies of
// the first page (previews) are not pages.
int PagesAfterTheFirst(TIFF* tiff) {
    int pages = 0;
    // Each call moves the handle on to the next directory, so its tags no longer describe the page
    // that was read. A later directory that can't be read just ends the count.
    while (TIFFReadDirectory(tiff) == 1) {
        uint32_t kind = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &kind);
        if ((kind & FILETYPE_REDUCEDIMAGE) == 0) ++pages;
    }
    return pages;
}

// libtiff keeps a resolution as a float and writes it as a fraction of two
// 32-bit numbers: 4294967295 becomes 2^32 as a float, which it writes as
// 1/0, infinity. The largest float below 2^32 is written as it is.
constexpr double kLargestResolution = 4294967040.0;

float WrittenResolution(double perUnit) { return static_cast<float>(std::min(perUnit, kLargestResolution)); }

void WriteTiffMetadata(TIFF* tiff, const ImageMetadata& metadata) {
    if (!metadata.iccProfile.empty()) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata.iccProfile.size()), metadata.iccProfile.data());
    }
    if (!metadata.xmp.empty()) {
        TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()), metadata.xmp.data());
    }
    if (const auto& resolution = metadata.resolution) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, WrittenResolution(resolution->x));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, WrittenResolution(resolution->y));
        const uint16_t unit = resolution->unit == Resolution::Unit::Centimetre ? RESUNIT_CENTIMETER
                              : resolution->unit == Resolution::Unit::None     ? RESUNIT_NONE
                                                                               : RESUNIT_INCH;
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
    }
}

// Strips as they lie in the image, written as they are.
bool WriteUncompressedStrips(TIFF* tiff, const RasterImage& image, uint32_t rowsPerStrip) {
    const size_t stripBytes = image.RowBytes() * rowsPerStrip;
    uint32_t strip = 0;
    // The samples lie without gaps, so a strip is a plain slice and the last one takes what is
    // left. Raw strips go out without byte swapping, so 16-bit samples have to lie in memory in
    // the little-endian order that WriteMode asks for.
    for (size_t at = 0; at < image.samples.size(); at += stripBytes, ++strip) {
        const size_t bytes = std::min(stripBytes, image.samples.size() - at);
        if (TIFFWriteRawStrip(tiff, strip, const_cast<uint8_t*>(image.samples.data() + at), static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes)) {
            return false;
        }
    }
    return true;
}

// Sets the tags first and writes the strips after them, since libtiff fixes the layout when the
// first strip is written. The results of TIFFSetField are not looked at here; an error it reports
// lands in gTiffError, which WriteTiff checks.
bool WriteTiffImage(TIFF* tiff, const ImageFile& file, TiffCompression compression) {
    const RasterImage& image = file.image;
    const auto channels = static_cast<uint16_t>(image.Channels());
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.bitDepth));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, image.colourChannels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const bool deflate = compression == TiffCompression::Deflate;
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, deflate ? kTiffCompression : COMPRESSION_NONE);
    // The predictor is a tag of the codec, so libtiff knows it only once the compression is set.
    if (deflate) TIFFSetField(tiff, TIFFTAG_PREDICTOR, kTiffPredictor);
    WriteTiffMetadata(tiff, file.metadata);
    if (image.hasAlpha) {
        const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    const auto height = static_cast<size_t>(image.height);
    // As many whole rows as fit into kTiffStripBytes, but at least one, for rows longer than that,
    // and at most the image's height.
    const auto rowsPerStrip = static_cast<uint32_t>(std::clamp<size_t>(kTiffStripBytes / image.RowBytes(), 1, height));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Writes the bytes as given, so the strips must arrive already predicted and compressed in the
    // way the tags declare.
    const auto writeStrip = [tiff](uint32_t strip, std::span<const uint8_t> compressed) {
        return TIFFWriteRawStrip(tiff, strip, const_cast<uint8_t*>(compressed.data()),
                                 static_cast<tmsize_t>(compressed.size())) == static_cast<tmsize_t>(compressed.size());
    };
    if (!deflate) return WriteUncompressedStrips(tiff, image, rowsPerStrip) && TIFFFlush(tiff) == 1;
    const int level = image.bitDepth == 16 ? kTiffDeflateLevel16 : kTiffDeflateLevel8;
    return DeflateStrips(image, rowsPerStrip, level, writeStrip) && TIFFFlush(tiff) == 1;
}

// Classic TIFF addresses 4 GB; larger images go to BigTIFF. Little-endian
// ("l"), the byte order of the predicted 16-bit samples as compressed.
const char* WriteMode(const RasterImage& image) {
    const unsigned long long bytes = static_cast<unsigned long long>(image.RowBytes()) * static_cast<unsigned>(image.height);
    // The limit is 3 GiB, 3,221,225,472 bytes, of samples before compression, which leaves room
    // below 4 GB for metadata, strip tables and data that grows when deflated. 8-bit RGB of 40000
    // x 30000 is 3,600,000,000 bytes and goes to BigTIFF; 30000 x 30000, with 2,700,000,000, stays
    // classic.
    return bytes > 0xC0000000ull ? "w8l" : "wl";
}

}  // namespace

// The order keeps memory in bounds: the tags are judged, then the storage, then the caller's check
// sees the shape, and only after that is the image made. error is set whenever nothing is
// returned.
std::optional<ReadResult> ReadTiff(ImageInput& input, std::string& error, const ShapeCheck& check) {
    InstallTiffHandlers();
    gTiffError.clear();
    TiffSource source{&input, 0};
    // "m": no memory mapping; the input may be standard input held in memory.
    TiffFile tiff(TIFFClientOpen("input", "rm", &source, ReadSource, RefuseWrite, SeekSource, CloseSource, SourceSize,
                                 NoMapping, NoUnmapping));
    if (!tiff) {
        error = Problem("not a readable TIFF image");
        return std::nullopt;
    }
    TiffLayout layout;
    std::optional<std::string> problem = ReadLayout(tiff.get(), layout);
    if (!problem) problem = StorageProblem(tiff.get(), layout, input.Size());
    const ImageShape shape{static_cast<int>(layout.width), static_cast<int>(layout.height), layout.colourChannels,
                           layout.hasAlpha, layout.bitsPerSample};
    if (!problem && check) problem = check(shape);
    if (problem) {
        error = *problem;
        return std::nullopt;
    }
    ReadResult result;
    result.file.image = ImageToFill(shape, input.Size());
    RasterImage& image = result.file.image;
    const bool read = TIFFIsTiled(tiff.get()) ? ReadTiles(tiff.get(), layout, image) : ReadStrips(tiff.get(), input, layout, image);
    if (!read) {
        error = Problem("not a readable TIFF image (truncated or corrupt)");
        return std::nullopt;
    }
    if (layout.premultiplied) DividePremultipliedAlpha(image);
    // This has to come before the pages are counted, since counting moves the handle off the first
    // page.
    ReadTiffMetadata(tiff.get(), result.file.metadata);
    // The orientation is only reported; the samples are not turned here. Values outside the
    // standard's 1 to 8 count as 1, upright.
    result.orientation = layout.orientation >= 1 && layout.orientation <= 8 ? layout.orientation : 1;
    if (const int pages = PagesAfterTheFirst(tiff.get()); pages > 0) {
        result.file.warnings.push_back("the TIFF file has " + std::to_string(pages + 1) + " pages; only the first was read, " +
                                       std::to_string(pages) + (pages == 1 ? " page" : " pages") + " left out");
    }
    return result;
}

bool WriteTiff(int fd, const ImageFile& file, TiffCompression compression, std::string& error) {
    InstallTiffHandlers();
    gTiffError.clear();
    TiffSink sink{fd};
    TIFF* tiff = TIFFClientOpen("output", WriteMode(file.image), &sink, ReadSink, WriteSink, SeekSink, CloseSink,
                                SinkSize, NoMapping, NoUnmapping);
    const bool written = tiff != nullptr && WriteTiffImage(tiff, file, compression);
    // Closed before the failure is looked at, because closing can still write, and a full disk may
    // show only then.
    if (tiff != nullptr) TIFFClose(tiff);
    if (sink.failure != 0) {
        error = std::string("cannot write: ") + std::strerror(sink.failure);
        return false;
    }
    if (tiff == nullptr) {
        error = Problem("cannot write");
        return false;
    }
    // gTiffError is checked even when the strips went out, since it also holds errors from setting
    // tags and from closing.
    if (!written || !gTiffError.empty()) {
        error = Problem("cannot write the TIFF image");
        return false;
    }
    return true;
}

}  // namespace zevra::imaging
