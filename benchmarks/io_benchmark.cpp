// How fast zevra reads and writes its image files, beside `vips copy` of the
// same files, on a 24-megapixel photograph made here from a sample photograph
// (a bicubic upscale with mild noise, so that it compresses as a camera's
// picture does):
//
//   io_benchmark [--runs=N] [--dir=FOLDER] [--sample=PNG]
//
// Each figure is the best of N runs (3 unless told) of the whole read or the
// whole write of one file, with the file in the page cache. Our reader and
// writer are the imaging library's own functions, called as the tool calls
// them (one open descriptor, the default JPEG quality);
// vips runs as a process (its start, some 20 ms, is in its figures). Its read
// is `vips copy` of our file into its own uncompressed format (.v), so that
// like ours it ends with the whole picture decoded and stored; its write is
// `vips copy` from that format, and its full copy `vips copy` of our file into
// the same format.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_files.h"
#include "imaging/image_input.h"
#include "imaging/thread_tasks.h"
#include "imaging/write_settings.h"

namespace {

using zevra::imaging::ImageFile;
using zevra::imaging::ImageFormat;
using zevra::imaging::RasterImage;
namespace fs = std::filesystem;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Options {
    int runs = 3;
    fs::path folder;
    fs::path sample = ZEVRA_SAMPLE_PHOTO;
    bool madeFolder = false;  // a temporary one, removed at the end
};

// Catmull-Rom weights for a point t (0 to 1) past the second of four samples.
std::array<float, 4> CubicWeights(float t) {
    const float t2 = t * t, t3 = t2 * t;
    return {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2, (t3 - t2) / 2};
}

// One pass of a separable bicubic resize: `lines` lines of `fromLength` pixels
// become lines of `toLength`; the strides, in floats, say where the next pixel
// of a line and the next line are, so one pass runs along rows, the other
// along columns.
struct Axis {
    int fromLength, toLength, lines;
    size_t fromPixelStride, fromLineStride, toPixelStride, toLineStride;
};

void ResizeAxis(const std::vector<float>& from, std::vector<float>& to, const Axis& axis, int channels) {
    const float scale = static_cast<float>(axis.fromLength) / static_cast<float>(axis.toLength);
    for (int out = 0; out < axis.toLength; ++out) {
        const float centre = (static_cast<float>(out) + 0.5f) * scale - 0.5f;
        const int first = static_cast<int>(std::floor(centre)) - 1;
        const std::array<float, 4> weights = CubicWeights(centre - std::floor(centre));
        std::array<size_t, 4> taps{};
        for (size_t k = 0; k < 4; ++k) {
            taps[k] = static_cast<size_t>(std::clamp(first + static_cast<int>(k), 0, axis.fromLength - 1));
        }
        for (int line = 0; line < axis.lines; ++line) {
            const float* source = from.data() + static_cast<size_t>(line) * axis.fromLineStride;
            float* target = to.data() + static_cast<size_t>(line) * axis.toLineStride + static_cast<size_t>(out) * axis.toPixelStride;
            for (int c = 0; c < channels; ++c) {
                float sum = 0;
                for (size_t k = 0; k < 4; ++k) sum += weights[k] * source[taps[k] * axis.fromPixelStride + static_cast<size_t>(c)];
                target[c] = sum;
            }
        }
    }
}

// The sample photograph at 6000 x 4000, samples 0 to 255 as floats.
std::vector<float> Upscaled(const RasterImage& sample) {
    const int channels = 3;
    const size_t c = channels;
    const auto width = static_cast<size_t>(sample.width);
    const auto planes = static_cast<size_t>(sample.Channels());
    std::vector<float> source(width * static_cast<size_t>(sample.height) * c);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(sample.Sample(i / c * planes + i % c));
    std::vector<float> wide(static_cast<size_t>(kWidth) * static_cast<size_t>(sample.height) * c);
    ResizeAxis(source, wide, {sample.width, kWidth, sample.height, c, width * c, c, kWidth * c}, channels);
    std::vector<float> whole(static_cast<size_t>(kWidth) * kHeight * c);
    ResizeAxis(wide, whole, {sample.height, kHeight, kWidth, kWidth * c, c, kWidth * c, c}, channels);
    return whole;
}

// Sensor noise of under one level in 255 (more in the shadows), the same on
// every run.
RasterImage Photograph(const std::vector<float>& upscaled, int bitDepth) {
    RasterImage image = zevra::imaging::BlankImage(kWidth, kHeight, 3, false, bitDepth);
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const float full = bitDepth == 16 ? 65535.0f : 255.0f;
    for (size_t i = 0; i < upscaled.size(); ++i) {
        const float value = upscaled[i] / 255.0f;
        const float noise = (uniform(random) + uniform(random)) * (0.3f + 0.5f * (1.0f - value)) / 255.0f;
        image.SetSample(i, static_cast<uint16_t>(std::lround(std::clamp(value + noise, 0.0f, 1.0f) * full)));
    }
    return image;
}

double Seconds(const std::function<bool()>& work, int runs) {
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) return -1;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (run == 0 || seconds < best) best = seconds;
    }
    return best;
}

bool Run(const std::vector<std::string>& words) {
    std::vector<char*> arguments;
    for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteOurs(const std::string& path, ImageFormat format, const ImageFile& file, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = zevra::imaging::WriteImage(fd, format, file, {}, error);
    return close(fd) == 0 && written;
}

std::optional<ImageFile> ReadOurs(const std::string& path, std::string& error) {
    std::optional<zevra::imaging::ImageInput> input = zevra::imaging::ImageInput::Open(path, error);
    if (!input) return std::nullopt;
    return zevra::imaging::ReadImage(*input, error);
}

struct Case {
    const char* name;
    ImageFormat format;
    const char* extension;
    int bitDepth;
    const char* vipsOptions;  // what vips is told beyond its defaults
};

// vips is asked for the quality we write at, with its own choice of chroma.
const std::string kVipsQuality = "[Q=" + std::to_string(zevra::imaging::kJpegDefaultQuality) + "]";
const char* const kVipsJpegQuality = kVipsQuality.c_str();

struct Figures {
    double read = -1, write = -1, vipsRead = -1, vipsWrite = -1, vipsCopy = -1;
    uintmax_t bytes = 0, vipsBytes = 0;
};

Figures Measure(const Case& c, const ImageFile& file, const fs::path& vipsSource, const Options& options) {
    Figures figures;
    const std::string ours = (options.folder / (std::string("ours-") + c.name + c.extension)).string();
    const std::string theirs = (options.folder / (std::string("vips-") + c.name + c.extension)).string();
    std::string error;
    figures.write = Seconds([&] { return WriteOurs(ours, c.format, file, error); }, options.runs);
    if (figures.write < 0) {
        std::fprintf(stderr, "io_benchmark: %s: %s\n", ours.c_str(), error.c_str());
        return figures;
    }
    figures.bytes = fs::file_size(ours);
    // JPEG's samples come back near what was written; the others', exactly.
    const bool exact = c.format != ImageFormat::Jpeg;
    figures.read = Seconds(
        [&] {
            const std::optional<ImageFile> read = ReadOurs(ours, error);
            return read && (!exact || read->image.samples == file.image.samples);
        },
        options.runs);
    if (figures.read < 0) std::fprintf(stderr, "io_benchmark: %s does not read back as written: %s\n", ours.c_str(), error.c_str());
    const std::string vipsTarget = theirs + c.vipsOptions;
    figures.vipsWrite = Seconds([&] { return Run({"vips", "copy", vipsSource.string(), vipsTarget}); }, options.runs);
    if (figures.vipsWrite >= 0) figures.vipsBytes = fs::file_size(theirs);
    const std::string decoded = (options.folder / (std::string("vips-") + c.name + ".v")).string();
    figures.vipsRead = Seconds([&] { return Run({"vips", "copy", ours, decoded}); }, options.runs);
    fs::remove(decoded);
    figures.vipsCopy = Seconds([&] { return Run({"vips", "copy", ours, vipsTarget}); }, options.runs);
    return figures;
}

std::string Figure(double seconds) {
    if (seconds < 0) return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

std::string Megabytes(uintmax_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string Processor() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--runs=", 0) == 0) {
            options.runs = std::max(1, std::atoi(argument.c_str() + 7));
        } else if (argument.rfind("--dir=", 0) == 0) {
            options.folder = argument.substr(6);
        } else if (argument.rfind("--sample=", 0) == 0) {
            options.sample = argument.substr(9);
        } else {
            std::fprintf(stderr, "usage: io_benchmark [--runs=N] [--dir=FOLDER] [--sample=PNG]\n");
            return std::nullopt;
        }
    }
    if (options.folder.empty()) {
        std::string pattern = (fs::temp_directory_path() / "zevra-io-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
        options.folder = pattern;
        options.madeFolder = true;
    }
    fs::create_directories(options.folder);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) return 2;
    std::string error;
    const std::optional<RasterImage> sample = zevra::imaging::ReadImageFile(options->sample.string(), error);
    if (!sample || sample->colourChannels != 3) {
        std::fprintf(stderr, "io_benchmark: %s: %s\n", options->sample.string().c_str(), sample ? "not RGB" : error.c_str());
        return 1;
    }
    const bool vipsHere = Run({"vips", "--version"});
    if (!vipsHere) std::fprintf(stderr, "io_benchmark: vips not found (Debian: libvips-tools); its columns fail\n");
    const std::vector<float> upscaled = Upscaled(*sample);
    const std::vector<Case> cases = {
        {"jpeg-8", ImageFormat::Jpeg, ".jpg", 8, kVipsJpegQuality},
        {"png-8", ImageFormat::Png, ".png", 8, ""},
        {"png-16", ImageFormat::Png, ".png", 16, ""},
        {"tiff-8", ImageFormat::Tiff, ".tif", 8, ""},
        {"tiff-16", ImageFormat::Tiff, ".tif", 16, ""},
    };
    std::printf("%s, %u threads; %d x %d RGB photograph; best of %d; seconds, MB\n\n", Processor().c_str(),
                zevra::imaging::UsableProcessors(), kWidth, kHeight, options->runs);
    std::printf("| file | zevra read | zevra write | zevra read + write | zevra MB | vips read | vips write | vips copy | vips MB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const int bitDepth : {8, 16}) {
        ImageFile file;
        file.image = Photograph(upscaled, bitDepth);
        const fs::path vipsSource = options->folder / ("photo-" + std::to_string(bitDepth) + ".v");
        const std::string seed = (options->folder / ("photo-" + std::to_string(bitDepth) + ".tif")).string();
        if (!WriteOurs(seed, ImageFormat::Tiff, file, error) ||
            (vipsHere && !Run({"vips", "copy", seed, vipsSource.string()}))) {
            std::fprintf(stderr, "io_benchmark: cannot make the %d-bit photograph: %s\n", bitDepth, error.c_str());
            return 1;
        }
        for (const Case& c : cases) {
            if (c.bitDepth != bitDepth) continue;
            const Figures f = Measure(c, file, vipsSource, *options);
            const double both = f.read < 0 || f.write < 0 ? -1 : f.read + f.write;
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.name, Figure(f.read).c_str(),
                        Figure(f.write).c_str(), Figure(both).c_str(), Megabytes(f.bytes).c_str(), Figure(f.vipsRead).c_str(),
                        Figure(f.vipsWrite).c_str(), Figure(f.vipsCopy).c_str(), Megabytes(f.vipsBytes).c_str());
            std::fflush(stdout);
        }
    }
    if (options->madeFolder) {
        fs::remove_all(options->folder);
    } else {
        std::printf("\nfiles in %s\n", options->folder.string().c_str());
    }
    return 0;
}
