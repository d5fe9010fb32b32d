#include "tools/zevra/file_filtering.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <cstdio>
#include <filesystem>

#include "tools/zevra/atomic_output.h"
#include "host/in_place_start.h"
#include "host/platform_calls.h"
#include "imaging/refocus/depth_stretch.h"
#include "imaging/refocus/embedded_depth.h"
#include "imaging/refocus/refocus.h"
#include "imaging/file_names.h"
#include "imaging/image_files.h"
#include "imaging/layer_delivery.h"
#include "tools/zevra/refocus_words.h"
#include "tools/zevra/progress_line.h"
#include "tools/zevra/standard_output.h"

namespace zevra::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Where the filter rectangle lies in image coordinates: not at the origin, as
// an editor's layer rarely is, but within the host's 16-bit coordinates.
constexpr int kRectangleTop = 37;
constexpr int kRectangleLeft = 53;

// Uses the steady clock, so a change of the system time during a run does not distort the result.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

JobShape JobShapeOf(const imaging::ImageShape& shape) {
    JobShape job;
    job.width = static_cast<uint64_t>(shape.width);
    job.height = static_cast<uint64_t>(shape.height);
    job.colourChannels = shape.colourChannels;
    job.hasAlpha = shape.hasAlpha;
    job.bitDepth = shape.bitDepth;
    job.decodingImages = shape.decodingImages;
    return job;
}

imaging::ImageShape ShapeOf(const imaging::RasterImage& image) {
    // The values are matched by position, so they have to stay in the order ImageShape takes them.
    return {image.width, image.height, image.colourChannels, image.hasAlpha, image.bitDepth};
}

std::string NotEnoughMemory(const std::string& lead, const std::string& file, const std::optional<imaging::ImageShape>& shape,
                            uint64_t need) {
    // No shape means that memory ran out before the image's size was known, so there is no
    // estimate to give.
    if (!shape) return lead + "not enough memory for " + file + "\n";
    return lead + "not enough memory for " + file + ", " + Describe(*shape) + " (needs about " + AboutBytes(need, true) + ")\n";
}

Rect16 PlacedRectangle(int rows, int columns) {
    // An image too large for the usual offset moves towards the origin so that its far edge still
    // fits: with 10 rows less than kLargestSide, top is 10, and with exactly kLargestSide rows it
    // is 0. More rows or columns than that would give a negative origin, so the caller must keep
    // to the limit. Where there is room, 100 rows and 200 columns give 37, 53, 137, 253.
    const int top = std::min(kRectangleTop, host::kLargestSide - rows);
    const int left = std::min(kRectangleLeft, host::kLargestSide - columns);
    return {static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + rows),
            static_cast<int16_t>(left + columns)};
}

FileReport Failure(const std::string& lead, const std::string& file, const std::string& problem) {
    return {FileStatus::Failed, lead + file + ": " + problem + "\n"};
}

struct StartResult {
    host::InPlaceOutcome outcome;
    double seconds = 0;
};

StartResult RunFilter(const FilterSetup& setup, const imaging::Layer& layer, uint8_t* output) {
    host::HoldKeys(setup.keys);
    host::InPlaceDelivery delivery;
    delivery.imageMode = layer.imageMode;
    delivery.depth = layer.depth;
    delivery.planes = layer.planes;
    delivery.filterRect = PlacedRectangle(layer.rows, layer.columns);
    delivery.input = layer.samples.data();
    delivery.inRowBytes = static_cast<int32_t>(layer.RowBytes());
    delivery.output = output;
    delivery.outRowBytes = static_cast<int32_t>(layer.RowBytes());
    const Clock::time_point start = Clock::now();
    StartResult result;
    result.outcome = host::RunStartInPlace(setup.module, delivery);
    result.seconds = SecondsSince(start);
    return result;
}

std::optional<std::string> StartProblem(const host::InPlaceOutcome& outcome) {
    // Tested before the general case, which would report the same result as a bare number. It is
    // read as a request for another area only if the filter did call for the image; otherwise the
    // number is reported.
    if (outcome.result == host::kAreaNotOffered && outcome.advanceStateCalls > 0) {
        return "the filter asked for an area other than the whole image with all planes";
    }
    if (outcome.result != 0) return "the filter failed with result " + std::to_string(outcome.result);
    // A result of 0 is not enough: the output buffer starts as a copy of the input, so a filter
    // that never asked for the image would otherwise be reported as having changed nothing.
    if (!outcome.delivered) return "the filter returned without asking for the image";
    return std::nullopt;
}

// Decides whether the written image has an alpha channel. A layer whose transparency came with the
// image keeps it, and so does one where --alpha asked for it. Transparency that was added without
// being asked for is kept only if the filter made some of it less than opaque.
bool KeepsAlpha(const FilterSetup& setup, const imaging::Layer& layer, const std::vector<uint8_t>& filtered) {
    if (!layer.hasTransparency) return false;
    if (!layer.transparencyAdded || setup.addAlpha) return true;
    return !imaging::TransparencyStayedOpaque(layer, filtered);
}

// Copies the samples and puts a full-scale alpha after the colours of each pixel. The image must
// have no alpha, since it is read with a step of its colour channels only. For RGB, channel 1 of
// pixel 2 moves from sample 7 to sample 9, and that pixel's alpha is sample 11.
imaging::RasterImage WithOpaqueAlpha(const imaging::RasterImage& image) {
    imaging::RasterImage withAlpha =
        imaging::BlankImage(image.width, image.height, image.colourChannels, true, image.bitDepth);
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const auto channels = static_cast<size_t>(image.colourChannels);
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        for (size_t channel = 0; channel < channels; ++channel) {
            withAlpha.SetSample(pixel * (channels + 1) + channel, image.Sample(pixel * channels + channel));
        }
        withAlpha.SetSample(pixel * (channels + 1) + channels, image.FullScale());
    }
    return withAlpha;
}

// A layer the filter did not change is written as read: the round trip
// through the host's scale would lose the lowest bit of 16-bit samples that
// nothing changed. --alpha still gets its alpha channel.
std::optional<imaging::RasterImage> ReportUnchanged(const FilterSetup& setup, const imaging::Layer& layer,
                                                    const imaging::RasterImage& image, const std::string& warning,
                                                    FileReport& report) {
    // A known reason why the filter leaves such a layer alone is more useful than the plain
    // statement, which is used when there is none.
    const auto reason = WhyLayerIsLeftAlone(setup.chosen.kind, layer, setup.keys.Any());
    const std::string why = reason ? *reason : setup.chosen.title + " changed nothing";
    // True only if the channel is new: for an image that already had alpha, --alpha adds nothing
    // and the file counts as unchanged.
    const bool alphaAsked = layer.transparencyAdded && setup.addAlpha;
    report.status = alphaAsked ? FileStatus::Written : FileStatus::WrittenUnchanged;
    report.text += warning + why + (alphaAsked ? "; written as it was with an opaque alpha channel\n" : "; written unchanged\n");
    // Nothing returned tells FilterWithin to write the image it read, as it is.
    if (!alphaAsked) return std::nullopt;
    return WithOpaqueAlpha(image);
}

// The file image of a layer the filter changed although it was expected to
// leave it alone, in the layer's own storage, where what was delivered is no
// longer there to give 16-bit samples their own values back: those come back
// through the host's scale.
imaging::RasterImage ImageChangedInPlace(const FilterSetup& setup, imaging::Layer& layer) {
    const bool keepAlpha = KeepsAlpha(setup, layer, layer.samples);
    std::vector<uint8_t> changed = std::move(layer.samples);
    layer.samples.clear();
    if (layer.depth != 16) return imaging::ImageFromFilteredLayer(layer, std::move(changed), keepAlpha);
    return imaging::ConvertedImageFromLayer(layer, changed, keepAlpha);
}

// A photograph is searched for its depth map in memory; one larger than this
// is no photograph a phone or camera writes.
constexpr uint64_t kLargestSearchedFile = uint64_t{1} << 30;

constexpr uint64_t kNearnessSampleBytes = sizeof(imaging::NearnessMap{}.u[0]);

// What a refocus job holds besides the depth map: the picture as read,
// standard input if it came that way, the mask to be made, the process.
uint64_t RefocusBaseBytes(const imaging::ImageFile& file, const imaging::ImageInput& opened) {
    const imaging::RasterImage& image = file.image;
    const uint64_t mask = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) *
                          (image.bitDepth == 16 ? 2u : 1u);
    return ImageBytes(JobShapeOf(ShapeOf(image))) + opened.HeldBytes() + mask + kProcessOverhead;
}

std::optional<imaging::EmbeddedDepth> EmbeddedDepthOf(imaging::ImageInput& input, const imaging::ImageFile& file,
                                                      const MemoryBudget& memory, std::string& error) {
    const uint64_t held = RefocusBaseBytes(file, input) + kDepthSearchCopies * input.Size();
    if (const auto beyond = BeyondBudget(held, memory)) {
        error = "searching it for its depth map " + *beyond;
        return std::nullopt;
    }
    // The map is judged from its header, before it is decoded.
    const imaging::ShapeCheck depthCheck = [&](const imaging::ImageShape& map) -> std::optional<std::string> {
        const auto beyond = BeyondBudget(held + DepthMapBytes(JobShapeOf(map), kNearnessSampleBytes), memory);
        if (!beyond) return std::nullopt;
        return "the depth map, " + Describe(map) + ", " + *beyond;
    };
    const std::optional<std::vector<uint8_t>> bytes = input.ReadAll(kLargestSearchedFile, error);
    if (!bytes) return std::nullopt;
    imaging::DepthSearchResult found = imaging::FindEmbeddedDepth(*bytes, file.storedOrientation, depthCheck);
    if (found.outcome == imaging::DepthSearch::Absent) error = "carries no depth map";
    if (found.outcome == imaging::DepthSearch::Malformed) error = "its depth map can't be used: " + found.error;
    if (found.outcome != imaging::DepthSearch::Found) return std::nullopt;
    return std::move(found.depth);
}

// The depth of one photograph: the map it carries, the map its name gives
// through the pattern, or the one map of the command.
struct PhotoDepth {
    std::optional<imaging::NearnessMap> own;
    const imaging::NearnessMap* shared = nullptr;  // the command's one map, when the photograph has none of its own
    imaging::StoredFocus stored;
    std::string from;  // "depth from the Google depth map, ...; ", for an embedded map

    const imaging::NearnessMap& Map() const { return own ? *own : *shared; }
};

std::optional<PhotoDepth> DepthOf(const RefocusSetup& refocus, const MemoryBudget& memory, const std::string& input,
                                  imaging::ImageInput& opened, const imaging::ImageFile& file, std::string& error) {
    const RefocusOptions& options = refocus.options;
    PhotoDepth depth;
    if (options.Embedded()) {
        std::optional<imaging::EmbeddedDepth> embedded = EmbeddedDepthOf(opened, file, memory, error);
        if (!embedded) return std::nullopt;
        depth.own = std::move(embedded->nearness);
        depth.stored = embedded->focus;
        depth.from = "depth from the " + embedded->description + "; ";
    } else if (options.Pattern()) {
        const std::string path = DepthMapPathFor(options.depthMap, input);
        depth.own = ReadDepthMap(path, options, memory, error, RefocusBaseBytes(file, opened));
        if (!depth.own) {
            error = "its depth map " + path + ": " + error;
            return std::nullopt;
        }
    }
    if (!depth.own) depth.shared = &*refocus.map;
    return depth;
}

// A map whose shape is not the photograph's is stretched all the same, but
// perhaps it belongs to another picture.
std::optional<std::string> ShapeMismatch(const imaging::NearnessMap& map, const imaging::RasterImage& image) {
    const double heightForWidth = static_cast<double>(map.width) * image.height / image.width;
    const double widthForHeight = static_cast<double>(map.height) * image.width / image.height;
    if (std::fabs(heightForWidth - map.height) <= 1.0 && std::fabs(widthForHeight - map.width) <= 1.0) return std::nullopt;
    return "the depth map is " + std::to_string(map.width) + " x " + std::to_string(map.height) + ", the picture " +
           std::to_string(image.width) + " x " + std::to_string(image.height) +
           ": their shapes differ, and the map is stretched to the picture's";
}

// The mask of one photograph from its depth map, with a line saying where the
// focus came from and, for an embedded map, what the depth was.
std::optional<imaging::RasterImage> RefocusMask(const RefocusSetup& refocus, const PhotoDepth& depth,
                                                const imaging::RasterImage& image, const std::string& lead,
                                                std::string& text, std::string& error) {
    const RefocusOptions& options = refocus.options;
    const imaging::RefocusRequest request{depth.Map(),
                                          image.width,
                                          image.height,
                                          {options.focusX, options.focusY, options.focusDepth},
                                          depth.stored,
                                          BandOf(options),
                                          image.bitDepth};
    imaging::RefocusedMask made = imaging::MakeRefocusMask(request);
    if (made.problem) {
        error = Worded(made.problem);
        return std::nullopt;
    }
    text += lead + depth.from + "focus " + FocusWords(made.focus) + "\n";
    return std::move(made.mask);
}

}  // namespace

std::optional<imaging::NearnessMap> ReadDepthMap(const std::string& path, const RefocusOptions& options,
                                                 const MemoryBudget& memory, std::string& error, uint64_t held) {
    const auto withinBudget = [&](const imaging::ImageShape& map) -> std::optional<std::string> {
        const uint64_t need = DepthMapBytes(JobShapeOf(map), kNearnessSampleBytes) + std::max(held, kProcessOverhead);
        const auto beyond = BeyondBudget(need, memory);
        if (!beyond) return std::nullopt;
        return "the depth map, " + Describe(map) + ", " + *beyond;
    };
    const auto image = imaging::ReadImageFile(path, error, withinBudget, StandardInputLimit(memory));
    if (!image) return std::nullopt;
    if (image->colourChannels != 1 && !imaging::IsGrayInColour(*image)) {
        error = "the depth map is in colour, and a depth map is gray: make it gray first (convert MAP -colorspace Gray "
                "gray.png, or vips colourspace MAP gray.png b-w)";
        return std::nullopt;
    }
    const imaging::DepthEncoding encoding =
        options.farIsBright ? imaging::DepthEncoding::FarIsBright : imaging::DepthEncoding::BrightIsNear;
    return imaging::NearnessFromImage(*image, {encoding}, options.unknownDepth);
}

std::string DepthMapPathFor(const std::string& pattern, const std::string& photo) {
    std::string name = std::filesystem::path(photo).filename().string();
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    std::string path = pattern;
    const std::string placeholder = RefocusOptions::kNamePlaceholder;
    for (size_t at = path.find(placeholder); at != std::string::npos; at = path.find(placeholder, at + name.size())) {
        path.replace(at, placeholder.size(), name);
    }
    if (!path.empty() && path[0] == '/') return path;
    const std::string folder = imaging::FolderOf(photo);
    return folder == "." ? path : folder + (folder == "/" ? "" : "/") + path;
}

const std::string kUnknownOutputFormat = std::string("the output name ends in none of ") + imaging::kOutputNameEndings;

std::optional<imaging::RasterImage> ReadMask(const std::string& path, const MemoryBudget& memory, std::string& error) {
    std::optional<imaging::ImageShape> shape;
    const auto withinBudget = [&](const imaging::ImageShape& found) -> std::optional<std::string> {
        shape = found;
        const auto beyond = BeyondBudget(ImageBytes(JobShapeOf(found)) + kProcessOverhead, memory);
        if (!beyond) return std::nullopt;
        return "the sharpness mask, " + Describe(found) + ", " + *beyond;
    };
    std::optional<imaging::RasterImage> mask;
    try {
        mask = imaging::ReadImageFile(path, error, withinBudget, StandardInputLimit(memory));
    } catch (const std::bad_alloc&) {
        const uint64_t need = shape ? ImageBytes(JobShapeOf(*shape)) : 0;
        error = "not enough memory for the sharpness mask";
        if (shape) error += ", " + Describe(*shape) + " (needs about " + AboutBytes(need, true) + ")";
        return std::nullopt;
    }
    if (!mask) return std::nullopt;
    if (mask->colourChannels != 1 || mask->hasAlpha) {
        error = "the sharpness mask is " + std::string(mask->colourChannels == 1 ? "gray with alpha" : "an RGB image") +
                ", not a grayscale image without alpha";
        return std::nullopt;
    }
    return mask;
}

uint64_t MemoryToFilter(const FilterSetup& setup, const imaging::ImageShape& shape) {
    JobShape job = JobShapeOf(shape);
    if (setup.lens) {
        // The photograph as read and as refocused, and the lens's own work.
        const int channels = shape.colourChannels + (shape.hasAlpha ? 1 : 0);
        return 2 * ImageBytes(job) + imaging::LensWorkingBytes(shape.width, shape.height, channels) + kProcessOverhead;
    }
    job.addAlpha = setup.addAlpha;
    job.withMask = setup.mask.has_value() || setup.refocus.has_value();  // a mask read, or made per photo
    // A depth-map file's nearness, read once, is held by every job, and
    // stretched once more for each photograph's mask.
    const uint64_t map = setup.refocus && setup.refocus->map ? 2 * setup.refocus->map->u.size() * kNearnessSampleBytes : 0;
    return JobPeakBytes(job) + map;
}

// Gives text such as "4000 x 3000 RGB+alpha 16-bit".
std::string Describe(const imaging::ImageShape& shape) {
    return std::to_string(shape.width) + " x " + std::to_string(shape.height) + " " +
           (shape.colourChannels == 1 ? "gray" : "RGB") + (shape.hasAlpha ? "+alpha" : "") + " " +
           std::to_string(shape.bitDepth) + "-bit";
}

namespace {

bool WriteOutput(const FilterSetup& setup, const std::string& output, imaging::ImageFormat format,
                 const imaging::ImageFile& file, std::string& error) {
    if (setup.standardOutput >= 0) return WriteImageToStream(setup.standardOutput, format, file, setup.writeOptions, error);
    return WriteImageAtomically(output, format, file, setup.writeOptions, error);
}

// What FilterFile has learnt of its image, for a report on running out of memory.
struct MemoryNote {
    // Empty until the reader has reported the image's shape; need is 0 until then.
    std::optional<imaging::ImageShape> shape;
    uint64_t need = 0;
};

// One file's work as it goes: what it was given, what it has read, what it says.
struct FileJob {
    FileJob(const FilterSetup& setup_, const std::string& input_, const std::string& output_, const std::string& lead_,
            MemoryNote& note_)
        : setup(setup_), input(input_), output(output_), lead(lead_), note(note_),
          progress(lead_ + input_, setup_.showProgress) {}

    const FilterSetup& setup;
    const std::string& input;
    const std::string& output;
    const std::string& lead;
    MemoryNote& note;
    Clock::time_point start = Clock::now();
    Clock::time_point writeStart = start;
    ProgressLine progress;
    imaging::ImageFormat format = imaging::ImageFormat::Png;
    std::optional<imaging::ImageInput> opened;
    std::optional<imaging::ImageFile> file;
    FileReport report{FileStatus::Written, ""};
    std::string error;

    std::string WarningLead() const { return lead + "warning: " + input + ": "; }
    FileReport Failed(const std::string& subject) const { return Failure(lead, subject, error); }
};

// Opens and reads the input within the memory budget; a failure's report, or nothing.
std::optional<FileReport> ReadInput(FileJob& job) {
    const std::optional<imaging::ImageFormat> format = OutputFormatOf(job.output);
    if (!format) return Failure(job.lead, job.output, kUnknownOutputFormat);
    job.format = *format;
    job.opened = imaging::ImageInput::Open(job.input, job.error, StandardInputLimit(job.setup.memory));
    if (!job.opened) return job.Failed(job.input);
    const auto withinBudget = [&](const imaging::ImageShape& shape) -> std::optional<std::string> {
        job.note = {shape, MemoryToFilter(job.setup, shape) + job.opened->HeldBytes()};
        const auto beyond = BeyondBudget(job.note.need, job.setup.memory);
        if (!beyond) return std::nullopt;
        return Describe(shape) + " " + *beyond;
    };
    job.file = imaging::ReadImage(*job.opened, job.error, withinBudget);
    if (!job.file) return job.Failed(job.input);
    const imaging::RasterImage& image = job.file->image;
    if (const auto refusal = imaging::FormatRefusal(*format, image.bitDepth, image.hasAlpha || job.setup.addAlpha)) {
        return Failure(job.lead, job.input, *refusal);
    }
    for (const std::string& warning : job.file->warnings) job.report.text += job.WarningLead() + warning + "\n";
    return std::nullopt;
}

// The photograph's depth, with a warning where its shape is not the picture's.
std::optional<PhotoDepth> PhotoDepthOf(FileJob& job) {
    std::optional<PhotoDepth> depth = DepthOf(*job.setup.refocus, job.setup.memory, job.input, *job.opened, *job.file, job.error);
    if (!depth) return std::nullopt;
    if (const auto mismatch = ShapeMismatch(depth->Map(), job.file->image)) {
        job.report.text += job.WarningLead() + *mismatch + "\n";
    }
    return depth;
}

// Depth's mask: made from the depth map (and saved if asked), or the one
// read; none when the filter case takes no mask.
std::optional<FileReport> MaskFor(FileJob& job, std::optional<imaging::RasterImage>& made,
                                  const imaging::RasterImage*& mask) {
    const FilterSetup& setup = job.setup;
    const imaging::RasterImage& image = job.file->image;
    mask = nullptr;
    if (!FiltersLayerMask(setup.chosen, image.hasAlpha || setup.addAlpha)) return std::nullopt;
    if (setup.refocus) {
        job.progress.Phase("making the sharpness mask");
        const std::optional<PhotoDepth> depth = PhotoDepthOf(job);
        if (depth) made = RefocusMask(*setup.refocus, *depth, image, job.lead + job.input + ": ", job.report.text, job.error);
        if (!made) return job.Failed(job.input);
        mask = &*made;
    } else if (setup.mask) {
        mask = &*setup.mask;
    }
    if (mask != nullptr && (mask->width != image.width || mask->height != image.height)) {
        return Failure(job.lead, job.input,
                       "the sharpness mask " + setup.maskPath + " is " + std::to_string(mask->width) + " x " +
                           std::to_string(mask->height) + " pixels, the image " + std::to_string(image.width) +
                           " x " + std::to_string(image.height));
    }
    return std::nullopt;
}

// Writes the result; a failure's report, or nothing. A picture refocused (by
// the lens, or blurred through Depth's mask) no longer matches the depth and
// focus its file describes.
std::optional<FileReport> WriteResult(FileJob& job, bool refocused) {
    const std::string& output = job.output;
    if (refocused) job.file->metadata.xmp = imaging::WithoutDepthMetadata(job.file->metadata.xmp);
    if (const auto left = imaging::LeftOutBy(job.format, *job.file)) {
        job.report.text += job.lead + "warning: " + OutputShownAs(output) + ": " + *left +
                           " left out: the format does not hold it here\n";
    }
    job.progress.Phase("writing");
    job.writeStart = Clock::now();
    if (!WriteOutput(job.setup, output, job.format, *job.file, job.error)) return job.Failed(OutputShownAs(output));
    return std::nullopt;
}

// A picture made beside the output (the sharpness mask, the blur map), saved
// once the output is, so that a failed command leaves neither.
std::optional<FileReport> SaveBeside(FileJob& job, const std::string& path, std::optional<imaging::RasterImage>& image) {
    if (path.empty() || !image) return std::nullopt;
    imaging::ImageFile saved;
    saved.image = std::move(*image);
    if (!WriteImageAtomically(path, *imaging::FormatForName(path), saved, job.setup.writeOptions, job.error)) {
        return job.Failed(path);
    }
    return std::nullopt;
}

// The line that says the file is done, with the times taken.
FileReport Finished(FileJob& job, const std::string& described, double readSeconds, double workSeconds,
                    const char* work) {
    const std::string times = job.setup.verbosity == Verbosity::Verbose
                                  ? "read " + Seconds(readSeconds) + ", " + work + " " + Seconds(workSeconds) +
                                        ", write " + Seconds(SecondsSince(job.writeStart))
                                  : std::string(work) + " " + Seconds(workSeconds);
    job.report.text += job.lead + job.input + " -> " + OutputShownAs(job.output) + ": " + described + ", " +
                       Seconds(SecondsSince(job.start)) + " (" + times + ")\n";
    return job.report;
}

FileReport FilterWithModule(FileJob& job) {
    const FilterSetup& setup = job.setup;
    imaging::RasterImage& image = job.file->image;
    std::optional<imaging::RasterImage> madeMask;
    const imaging::RasterImage* mask = nullptr;
    if (auto failure = MaskFor(job, madeMask, mask)) return *failure;
    // The picture is held twice at most: as the layer the filter reads (the
    // image gives its samples to it) and as the output it writes, in whose
    // storage the file image is then made.
    imaging::Layer layer = imaging::MakeLayerFrom(image, {setup.addAlpha, mask});
    // Editors deliver the output as a copy of the input. A layer the filter
    // is known to leave alone needs none: the filter is lent the layer itself
    // as its output too, and the layer's fingerprint says whether it was.
    const bool inPlace = WhyLayerIsLeftAlone(setup.chosen.kind, layer, setup.keys.Any()).has_value();
    std::vector<uint8_t> filtered = inPlace ? std::vector<uint8_t>() : imaging::LargeCopy(layer.samples);
    const uint64_t delivered = inPlace ? imaging::Fingerprint(layer.samples) : 0;
    const double readSeconds = SecondsSince(job.start);
    job.progress.Phase("filtering", true);
    const StartResult run = RunFilter(setup, layer, inPlace ? layer.samples.data() : filtered.data());
    if (const auto problem = StartProblem(run.outcome)) return Failure(job.lead, job.input, *problem);

    std::optional<imaging::RasterImage> made;  // none: the input is written as it was read
    if (inPlace ? imaging::Fingerprint(layer.samples) == delivered : filtered == layer.samples) {
        std::vector<uint8_t>().swap(filtered);
        imaging::RestoreFromLayer(image, layer);
        made = ReportUnchanged(setup, layer, image, job.WarningLead(), job.report);
    } else if (inPlace) {
        made = ImageChangedInPlace(setup, layer);
    } else {
        const bool keepAlpha = KeepsAlpha(setup, layer, filtered);
        made = imaging::ImageFromFilteredLayer(layer, std::move(filtered), keepAlpha);
    }
    std::vector<uint8_t>().swap(layer.samples);  // a large image's layer is not needed while it is written
    const bool blursThroughMask = mask != nullptr;
    const std::string described = Describe(ShapeOf(image));
    if (made) image = std::move(*made);
    if (auto failure = WriteResult(job, blursThroughMask)) return *failure;
    if (setup.refocus) {
        if (auto failure = SaveBeside(job, setup.refocus->options.saveMask, madeMask)) return *failure;
    }
    return Finished(job, described, readSeconds, run.seconds, "filter");
}

std::string Pixels(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g px", value + 0.0);  // -0 as 0
    return text;
}

// The lens: no module, the photograph refocused in linear light.
FileReport RefocusThroughLens(FileJob& job) {
    const RefocusOptions& options = job.setup.refocus->options;
    const imaging::ImageFile& file = *job.file;
    job.progress.Phase("reading the depth");
    const std::optional<PhotoDepth> depth = PhotoDepthOf(job);
    if (!depth) return job.Failed(job.input);
    const double readSeconds = SecondsSince(job.start);
    job.progress.Phase("refocusing", true);
    const Clock::time_point lensStart = Clock::now();
    imaging::LensRefocused made = imaging::RefocusWithLens({file.image, file.metadata, depth->Map(),
                                                            {options.focusX, options.focusY, options.focusDepth},
                                                            depth->stored, options.blur, LensSettingsOf(options),
                                                            !options.saveBlur.empty()});
    const double lensSeconds = SecondsSince(lensStart);
    if (made.problem) {
        job.error = Worded(made.problem);
        return job.Failed(job.input);
    }
    job.report.text += job.lead + job.input + ": " + depth->from + "focus " + FocusWords(made.focus) + "; blur " +
                       Pixels(made.blur) + "; light from " + made.light + "\n";
    const std::string described = Describe(ShapeOf(file.image));
    job.file->image = std::move(made.picture);
    if (auto failure = WriteResult(job, true)) return *failure;
    std::optional<imaging::RasterImage> blurMap;
    if (!options.saveBlur.empty()) blurMap = std::move(made.blurMap);
    if (auto failure = SaveBeside(job, options.saveBlur, blurMap)) return *failure;
    if (made.blurMapClipped) {
        job.report.text += job.lead + "warning: " + options.saveBlur +
                           ": radii beyond 256 px are stored as 256 px, the most 16 bits hold at pixels x 256\n";
    }
    return Finished(job, described, readSeconds, lensSeconds, "lens");
}

FileReport FilterWithin(const FilterSetup& setup, const std::string& input, const std::string& output,
                        const std::string& lead, MemoryNote& note) {
    FileJob job(setup, input, output, lead, note);
    if (auto failure = ReadInput(job)) return *failure;
    return setup.lens ? RefocusThroughLens(job) : FilterWithModule(job);
}

}  // namespace

FileReport FilterFile(const FilterSetup& setup, const std::string& input, const std::string& output,
                      const std::string& lead) {
    // Declared outside the try block so that what FilterWithin noted is still there in the
    // handler. Only std::bad_alloc is caught, so one image too large for memory becomes a failed
    // file and not the end of the process; other exceptions pass through.
    MemoryNote note;
    try {
        return FilterWithin(setup, input, output, lead, note);
    } catch (const std::bad_alloc&) {
        return {FileStatus::Failed, NotEnoughMemory(lead, input, note.shape, note.need)};
    }
}

}  // namespace zevra::tool
