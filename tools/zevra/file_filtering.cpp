#include "file_filtering.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <cstdio>

#include "atomic_output.h"
#include "host/in_place_start.h"
#include "host/platform_calls.h"
#include "imaging/refocus/embedded_depth.h"
#include "imaging/image_files.h"
#include "imaging/layer_delivery.h"
#include "platform/key_bits.h"
#include "refocus_words.h"
#include "tools/zevra/progress_line.h"
#include "tools/zevra/standard_output.h"

namespace zevra::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Where the filter rectangle lies in image coordinates: not at the origin, as
// an editor's layer rarely is, but within the host's 16-bit coordinates.
constexpr int kRectangleTop = 37;
constexpr int kRectangleLeft = 53;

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
    return job;
}

imaging::ImageShape ShapeOf(const imaging::RasterImage& image) {
    return {image.width, image.height, image.colourChannels, image.hasAlpha, image.bitDepth};
}

std::string NotEnoughMemory(const std::string& lead, const std::string& file, const std::optional<imaging::ImageShape>& shape,
                            uint64_t need) {
    if (!shape) return lead + "not enough memory for " + file + "\n";
    return lead + "not enough memory for " + file + ", " + Describe(*shape) + " (needs about " + AboutBytes(need, true) + ")\n";
}

Rect16 PlacedRectangle(int rows, int columns) {
    const int top = std::min(kRectangleTop, host::kLargestSide - rows);
    const int left = std::min(kRectangleLeft, host::kLargestSide - columns);
    return {static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + rows),
            static_cast<int16_t>(left + columns)};
}

FileReport Failure(const std::string& lead, const std::string& file, const std::string& problem) {
    return {FileStatus::Failed, lead + file + ": " + problem + "\n"};
}

void HoldKeys(const KeySet& keys) {
    host::ResetPlatformCalls();
    host::KeyScript script;
    script.shift = keys.shift ? kKeyHeldBit : 0;
    script.control = keys.control ? kKeyHeldBit : 0;
    script.space = keys.space ? kKeyHeldBit : 0;
    host::ScriptKeys(script);
}

struct StartResult {
    host::InPlaceOutcome outcome;
    double seconds = 0;
};

StartResult RunFilter(const FilterSetup& setup, const imaging::Layer& layer, std::vector<uint8_t>& filtered) {
    HoldKeys(setup.keys);
    host::InPlaceDelivery delivery;
    delivery.imageMode = layer.imageMode;
    delivery.depth = layer.depth;
    delivery.planes = layer.planes;
    delivery.filterRect = PlacedRectangle(layer.rows, layer.columns);
    delivery.input = layer.samples.data();
    delivery.inRowBytes = static_cast<int32_t>(layer.RowBytes());
    delivery.output = filtered.data();
    delivery.outRowBytes = static_cast<int32_t>(layer.RowBytes());
    const Clock::time_point start = Clock::now();
    StartResult result;
    result.outcome = host::RunStartInPlace(setup.module, delivery);
    result.seconds = SecondsSince(start);
    return result;
}

std::optional<std::string> StartProblem(const host::InPlaceOutcome& outcome) {
    if (outcome.result == host::kAreaNotOffered && outcome.advanceStateCalls > 0) {
        return "the filter asked for an area other than the whole image with all planes";
    }
    if (outcome.result != 0) return "the filter failed with result " + std::to_string(outcome.result);
    if (!outcome.delivered) return "the filter returned without asking for the image";
    return std::nullopt;
}

bool KeepsAlpha(const FilterSetup& setup, const imaging::Layer& layer, const std::vector<uint8_t>& filtered) {
    if (!layer.hasTransparency) return false;
    if (!layer.transparencyAdded || setup.addAlpha) return true;
    return !imaging::TransparencyStayedOpaque(layer, filtered);
}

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
    const auto reason = WhyLayerIsLeftAlone(setup.chosen.kind, layer, setup.keys.Any());
    const std::string why = reason ? *reason : setup.chosen.title + " changed nothing";
    const bool alphaAsked = layer.transparencyAdded && setup.addAlpha;
    report.status = alphaAsked ? FileStatus::Written : FileStatus::WrittenUnchanged;
    report.text += warning + why + (alphaAsked ? "; written as it was with an opaque alpha channel\n" : "; written unchanged\n");
    if (!alphaAsked) return std::nullopt;
    return WithOpaqueAlpha(image);
}

// A photograph is searched for its depth map in memory; one larger than this
// is no photograph a phone or camera writes.
constexpr uint64_t kLargestSearchedFile = uint64_t{1} << 30;

std::optional<imaging::EmbeddedDepth> EmbeddedDepthOf(imaging::ImageInput& input, int storedOrientation,
                                                      std::string& error) {
    const std::optional<std::vector<uint8_t>> bytes = input.ReadAll(kLargestSearchedFile, error);
    if (!bytes) return std::nullopt;
    imaging::DepthSearchResult found = imaging::FindEmbeddedDepth(*bytes, storedOrientation);
    if (found.outcome == imaging::DepthSearch::Absent) error = "carries no depth map";
    if (found.outcome == imaging::DepthSearch::Malformed) error = "its depth map can't be used: " + found.error;
    if (found.outcome != imaging::DepthSearch::Found) return std::nullopt;
    return std::move(found.depth);
}

// The mask of one photograph from its depth map, with a line saying where the
// focus came from and, for an embedded map, what the depth was.
std::optional<imaging::RasterImage> RefocusMask(const RefocusSetup& refocus, const std::string& input,
                                                imaging::ImageInput& opened, const imaging::ImageFile& file,
                                                const std::string& lead, std::string& text, std::string& error) {
    const imaging::RasterImage& image = file.image;
    const RefocusOptions& options = refocus.options;
    std::optional<imaging::EmbeddedDepth> embedded;
    if (options.Embedded()) {
        embedded = EmbeddedDepthOf(opened, file.storedOrientation, error);
        if (!embedded) return std::nullopt;
    }
    const imaging::RefocusRequest request{embedded ? embedded->nearness : *refocus.map,
                                          image.width,
                                          image.height,
                                          {options.focusX, options.focusY, options.focusDepth},
                                          embedded ? embedded->focus : imaging::StoredFocus{},
                                          BandOf(options),
                                          image.bitDepth};
    imaging::RefocusedMask made = imaging::MakeRefocusMask(request);
    if (made.problem) {
        error = Worded(made.problem);
        return std::nullopt;
    }
    const std::string from = embedded ? "depth from the " + embedded->description + "; " : "";
    text += lead + input + ": " + from + "focus " + FocusWords(made.focus) + "\n";
    return std::move(made.mask);
}

}  // namespace

std::optional<imaging::NearnessMap> ReadDepthMap(const std::string& path, bool farIsBright, std::string& error) {
    const auto image = imaging::ReadImageFile(path, error);
    if (!image) return std::nullopt;
    if (image->colourChannels != 1) {
        error = "the depth map is an RGB image, not a gray one";
        return std::nullopt;
    }
    const imaging::DepthEncoding encoding =
        farIsBright ? imaging::DepthEncoding::FarIsBright : imaging::DepthEncoding::BrightIsNear;
    return imaging::NearnessFromImage(*image, {encoding});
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
    job.addAlpha = setup.addAlpha;
    job.withMask = setup.mask.has_value() || setup.refocus.has_value();  // a mask read, or made per photo
    return JobPeakBytes(job);
}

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
    std::optional<imaging::ImageShape> shape;
    uint64_t need = 0;
};

FileReport FilterWithin(const FilterSetup& setup, const std::string& input, const std::string& output,
                        const std::string& lead, MemoryNote& note) {
    const Clock::time_point start = Clock::now();
    const std::optional<imaging::ImageFormat> format = OutputFormatOf(output);
    if (!format) return Failure(lead, output, kUnknownOutputFormat);
    std::string error;
    std::optional<imaging::ImageInput> opened = imaging::ImageInput::Open(input, error, StandardInputLimit(setup.memory));
    if (!opened) return Failure(lead, input, error);
    const auto withinBudget = [&](const imaging::ImageShape& shape) -> std::optional<std::string> {
        note = {shape, MemoryToFilter(setup, shape) + opened->HeldBytes()};
        const auto beyond = BeyondBudget(note.need, setup.memory);
        if (!beyond) return std::nullopt;
        return Describe(shape) + " " + *beyond;
    };
    ProgressLine progress(lead + input, setup.showProgress);
    std::optional<imaging::ImageFile> file = imaging::ReadImage(*opened, error, withinBudget);
    if (!file) return Failure(lead, input, error);
    const imaging::RasterImage* image = &file->image;
    if (const auto refusal = imaging::FormatRefusal(*format, image->bitDepth, image->hasAlpha || setup.addAlpha)) {
        return Failure(lead, input, *refusal);
    }
    FileReport report{FileStatus::Written, ""};
    const std::string warningLead = lead + "warning: " + input + ": ";
    for (const std::string& warning : file->warnings) report.text += warningLead + warning + "\n";
    const bool wantsMask = FiltersLayerMask(setup.chosen, image->hasAlpha || setup.addAlpha);
    std::optional<imaging::RasterImage> madeMask;
    if (wantsMask && setup.refocus) {
        progress.Phase("making the sharpness mask");
        madeMask = RefocusMask(*setup.refocus, input, *opened, *file, lead, report.text, error);
        if (!madeMask) return Failure(lead, input, error);
    }
    const imaging::RasterImage* mask = wantsMask && madeMask ? &*madeMask : wantsMask && setup.mask ? &*setup.mask : nullptr;
    if (mask != nullptr && (mask->width != image->width || mask->height != image->height)) {
        return Failure(lead, input,
                       "the sharpness mask " + setup.maskPath + " is " + std::to_string(mask->width) + " x " +
                           std::to_string(mask->height) + " pixels, the image " + std::to_string(image->width) +
                           " x " + std::to_string(image->height));
    }
    const bool blursThroughMask = mask != nullptr;
    imaging::Layer layer = imaging::MakeLayer(*image, {setup.addAlpha, mask});
    std::vector<uint8_t> filtered = imaging::LargeCopy(layer.samples);  // editors deliver the output as a copy of the input
    const double readSeconds = SecondsSince(start);
    progress.Phase("filtering", true);
    const StartResult run = RunFilter(setup, layer, filtered);
    if (const auto problem = StartProblem(run.outcome)) return Failure(lead, input, *problem);

    std::optional<imaging::RasterImage> made;  // none: the input is written as it was read
    if (filtered == layer.samples) {
        made = ReportUnchanged(setup, layer, *image, warningLead, report);
    } else {
        made = imaging::ImageFromLayer(layer, filtered, KeepsAlpha(setup, layer, filtered), *image);
    }
    std::vector<uint8_t>().swap(filtered);  // a large image's layer is not needed while it is written
    std::vector<uint8_t>().swap(layer.samples);
    const std::string described = Describe(ShapeOf(*image));
    if (made) file->image = std::move(*made);
    // A picture blurred through its mask no longer matches the depth and focus its file describes.
    if (blursThroughMask) file->metadata.xmp = imaging::WithoutDepthMetadata(file->metadata.xmp);
    if (const auto left = imaging::LeftOutBy(*format, *file)) {
        report.text += lead + "warning: " + OutputShownAs(output) + ": " + *left + " left out: the format does not hold it here\n";
    }
    progress.Phase("writing");
    const Clock::time_point writeStart = Clock::now();
    if (!WriteOutput(setup, output, *format, *file, error)) return Failure(lead, OutputShownAs(output), error);
    // The mask is saved once the output is, so that a failed command leaves neither.
    if (madeMask && !setup.refocus->options.saveMask.empty()) {
        const std::string& saveMask = setup.refocus->options.saveMask;
        imaging::ImageFile maskFile;
        maskFile.image = std::move(*madeMask);
        if (!WriteImageAtomically(saveMask, *imaging::FormatForName(saveMask), maskFile, setup.writeOptions, error)) {
            return Failure(lead, saveMask, error);
        }
    }
    const std::string times = setup.verbosity == Verbosity::Verbose
                                  ? "read " + Seconds(readSeconds) + ", filter " + Seconds(run.seconds) + ", write " +
                                        Seconds(SecondsSince(writeStart))
                                  : "filter " + Seconds(run.seconds);
    report.text += lead + input + " -> " + OutputShownAs(output) + ": " + described + ", " +
                   Seconds(SecondsSince(start)) + " (" + times + ")\n";
    return report;
}

}  // namespace

FileReport FilterFile(const FilterSetup& setup, const std::string& input, const std::string& output,
                      const std::string& lead) {
    MemoryNote note;
    try {
        return FilterWithin(setup, input, output, lead, note);
    } catch (const std::bad_alloc&) {
        return {FileStatus::Failed, NotEnoughMemory(lead, input, note.shape, note.need)};
    }
}

}  // namespace zevra::tool
