// The command-line tool end to end: the built program run on small PNG and TIFF
// files of every colour type and depth, its outputs read back and compared
// sample for sample with what each filter does by its own rules, mapped to
// and from the host's 16-bit scale as the tool promises; Depth against the
// module run directly through the host on the layer the tool should deliver.
// Then every refusal: its message, its exit status, and no output touched.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/module_file.h"
#include "host/module_host.h"
#include "host/platform_calls.h"
#include "tests/integration/zevra_test_files.h"
#include "tests/reference/pass_reference.h"
#include "tests/support/sanitizers.h"
#include "tests/support/tool_runner.h"

namespace zevra::test {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- running it

ToolRun RunZevra(const std::vector<std::string>& arguments) { return RunTool(ZEVRA_TOOL, arguments); }

// Counts newline characters, so a last line without one is not counted; a single complete message
// gives 1.
size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// ------------------------------------------------------- the filters' rules

// The tool's scale for 16-bit files: host h = (v × 32767 + 32767) / 65535, back
// v = (h × 65535 + 16383) / 32767.
uint16_t ToHost(uint16_t v, int bits) { return bits == 16 ? static_cast<uint16_t>((v * 32767u + 32767u) / 65535u) : v; }
// The host has 32768 levels for the file's 65536, so a round trip can lose the lowest bit: 1001 is
// delivered as 500, and 500 comes back as 1000. Full scale does survive, 32767 giving 65535. The
// products fit in 32 unsigned bits.
uint16_t ToFile(uint16_t h, int bits) { return bits == 16 ? static_cast<uint16_t>((h * 65535u + 16383u) / 32767u) : h; }

// One filtered pixel back on the file's scale. A sample the filter left as
// delivered takes the file's own value at its place; a colour sample equal to
// the one delivered in another colour plane takes that plane's own value; any
// other goes through the scale. `own` holds the file's channels of the pixel
// (colour, then its own alpha), `delivered` the host's planes, which may go
// on with an added transparency and the mask.
std::vector<uint16_t> BackToFile(const std::vector<uint16_t>& own, const std::vector<int>& delivered,
                                 const std::vector<int>& filtered, int colourChannels, int bits) {
    std::vector<uint16_t> file;
    for (size_t plane = 0; plane < filtered.size(); ++plane) {
        const int value = filtered[plane];
        // own.size() stands for "no source found yet"; it also ends the search loop below at the
        // first match.
        size_t source = own.size();
        // The size check keeps an added transparency out of this branch: it was delivered, but the
        // file has no sample of its own for it.
        if (plane < own.size() && value == delivered[plane]) {
            source = plane;
        } else if (plane < static_cast<size_t>(colourChannels)) {
            // Planes are tried in order and the first match wins. With file values {1001, 1000, 7}
            // delivered as {500, 500, 3} and filtered to {500, 500, 500}, the first two planes
            // keep their own values and the third takes 1001 from plane 0, not 1000 from plane 1.
            for (size_t other = 0; other < static_cast<size_t>(colourChannels) && source == own.size(); ++other) {
                if (value == delivered[other]) source = other;
            }
        }
        // A value with no source is scaled: an added opaque transparency of 32767 becomes 65535 in
        // a 16-bit file.
        file.push_back(source < own.size() ? own[source] : ToFile(static_cast<uint16_t>(value), bits));
    }
    return file;
}

// One pixel as the host delivers it: the colour planes, then the
// transparency when the layer has one.
using Pixel = std::vector<int>;

// What the rules need to know of a layer besides its samples. The transparency flag covers both a
// file's own alpha and one added by --alpha.
struct LayerShape {
    bool rgb;
    bool transparency;
    int bits;
    // The value of an opaque transparency on the host's scale, where 16-bit samples end at 32767
    // and not at 65535.
    int full() const { return bits == 16 ? 32767 : 255; }
};

// The passes' own reference on the layer the tool delivers: its shape is the
// image mode, depth and plane count, and a sample the filter does not write
// keeps the value delivered.
Format FormatOf(const LayerShape& s, size_t planes) {
    // Gray or RGB and the depth together pick one of four modes; transparency shows only in the
    // plane count, which is taken from the pixel itself.
    const int16_t mode = s.rgb ? (s.bits == 16 ? kModeRGB48 : kModeRGBColor) : (s.bits == 16 ? kModeGray16 : kModeGrayScale);
    return {mode, s.bits, static_cast<int16_t>(planes)};
}

// Runs one of the pass references on a single pixel. Reference is any callable taking a Format and
// the samples, which lets AlphaRule pass a lambda that also carries the keys.
template <typename Reference>
Pixel ByReference(const Pixel& delivered, const LayerShape& s, Reference reference) {
    const PixelSamples in(delivered.begin(), delivered.end());
    const ExpectedPixel expected = reference(FormatOf(s, delivered.size()), in);
    // Starting from the delivered pixel is what makes an unwritten plane keep its value;
    // BackToFile later recognises such a plane by that equality.
    Pixel out = delivered;
    for (size_t plane = 0; plane < out.size(); ++plane) {
        if (expected[plane] != kUnwritten) out[plane] = static_cast<int>(expected[plane]);
    }
    return out;
}

// The keys parameter is unnamed and unused; it is there so that the function fits the Rule
// signature.
Pixel WhiteRule(Pixel p, const LayerShape& s, const Keys&) { return ByReference(p, s, WhiteReference); }

Pixel BlackRule(Pixel p, const LayerShape& s, const Keys&) { return ByReference(p, s, BlackReference); }

// AlphaReference needs the keys as well, so the lambda adds them to the two arguments ByReference
// supplies. Capturing by reference is enough, since the lambda is used before this function
// returns.
Pixel AlphaRule(Pixel p, const LayerShape& s, const Keys& keys) {
    return ByReference(p, s, [&keys](const Format& format, const PixelSamples& in) {
        return AlphaReference(format, keys, in);
    });
}

using Rule = std::function<Pixel(Pixel, const LayerShape&, const Keys&)>;

// ----------------------------------------------------------------- fixtures

// Every channel runs through 0, 1, the middle, full scale less one and full
// scale in the first pixels, then pseudo-random values.
TestImage MakeImage(int width, int height, int channels, int bits, uint32_t seed) {
    TestImage image{width, height, channels, bits, {}};
    const uint32_t full = bits == 16 ? 65535u : 255u;
    // At 8 bits these are 0, 1, 128, 254 and 255.
    const uint32_t corners[] = {0, 1, full / 2 + 1, full - 1, full};
    uint32_t state = seed;
    for (int pixel = 0; pixel < width * height; ++pixel) {
        for (int c = 0; c < channels; ++c) {
            // A linear congruential step that relies on unsigned wraparound, so one seed gives the
            // same image on every run.
            state = state * 1664525u + 1013904223u;
            // The low 8 bits of the state are dropped because they repeat with short periods in
            // such a generator.
            uint32_t value = (state >> 8) % (full + 1);
            // The offset of 2 per channel keeps the channels of a pixel different: the first 8-bit
            // RGB pixel is 0, 128, 255. An image needs at least 5 pixels for each channel to meet
            // all five values.
            if (pixel < 5) value = corners[(pixel + c * 2) % 5];
            image.samples.push_back(static_cast<uint16_t>(value));
        }
    }
    return image;
}

// What the tool must write: the rule applied on the host's scale to every
// pixel, mapped back with the file's own values where they were kept; a file
// the rule leaves entirely alone comes back as it was.
TestImage Expected(const TestImage& input, const Rule& rule, const Keys& keys, bool addAlpha) {
    const LayerShape shape{input.ColourChannels() == 3, input.HasAlpha() || addAlpha, input.bitDepth};
    const int planes = input.ColourChannels() + (shape.transparency ? 1 : 0);
    TestImage output{input.width, input.height, planes, input.bitDepth, {}};
    // Kept for the whole image, not per pixel: one changed pixel is enough for all of them to be
    // taken from the mapped output.
    bool changed = false;
    for (int pixel = 0; pixel < input.width * input.height; ++pixel) {
        Pixel host;
        std::vector<uint16_t> own;
        for (int c = 0; c < input.channels; ++c) {
            own.push_back(input.samples[input.At(pixel, c)]);
            host.push_back(ToHost(own.back(), input.bitDepth));
        }
        // The added transparency goes to the host's planes but not to own, so BackToFile scales it
        // instead of looking for a file value.
        if (addAlpha && !input.HasAlpha()) host.push_back(shape.full());
        const Pixel filtered = rule(host, shape, keys);
        changed = changed || filtered != host;
        for (const uint16_t value : BackToFile(own, host, filtered, input.ColourChannels(), input.bitDepth)) {
            output.samples.push_back(value);
        }
    }
    if (changed) return output;
    // Returning the input itself, and not the mapped output, states that an untouched file keeps
    // its samples and its channel count.
    if (!addAlpha) return input;
    // Nothing changed, but --alpha promises an alpha channel: the file's own
    // samples with an opaque one.
    TestImage withAlpha{input.width, input.height, input.channels + 1, input.bitDepth, {}};
    for (int pixel = 0; pixel < input.width * input.height; ++pixel) {
        for (int c = 0; c < input.channels; ++c) withAlpha.samples.push_back(input.samples[input.At(pixel, c)]);
        // Opaque on the file's scale, 65535 at 16 bits, since these samples do not pass through
        // ToFile.
        withAlpha.samples.push_back(static_cast<uint16_t>(input.bitDepth == 16 ? 65535 : 255));
    }
    return withAlpha;
}

// Compares shape before samples, so the loop stays in range, and an empty image from a failed read
// stops at the width. The asserts end this function at the first difference; the calling test goes
// on.
void ExpectSameImage(const TestImage& expected, const TestImage& actual) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.channels, expected.channels);
    ASSERT_EQ(actual.bitDepth, expected.bitDepth);
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    for (size_t i = 0; i < expected.samples.size(); ++i) {
        // The flat index is turned back into a position for the message: sample 14 of a 4-channel
        // image is pixel 3, channel 2.
        ASSERT_EQ(actual.samples[i], expected.samples[i])
            << "pixel " << i / static_cast<size_t>(expected.channels) << ", channel " << i % static_cast<size_t>(expected.channels);
    }
}

// The kinds of input file a test can ask for. KindName uses the enumerator's number as an array
// index, so its names must stay in this order.
enum class FileKind { Png, TiffStrips, TiffTiles, TiffPlanes };

// The three TIFF layouts share one extension, so a name that must be unique has to differ in its
// stem.
const char* ExtensionOf(FileKind kind) { return kind == FileKind::Png ? ".png" : ".tif"; }

void WriteFixture(const std::string& path, const TestImage& image, FileKind kind) {
    switch (kind) {
    case FileKind::Png: WriteTestPng(path, image); break;
    case FileKind::TiffStrips: WriteTestTiff(path, image, TiffLayout::Strips); break;
    case FileKind::TiffTiles: WriteTestTiff(path, image, TiffLayout::Tiles); break;
    case FileKind::TiffPlanes: WriteTestTiff(path, image, TiffLayout::Planes); break;
    }
}

std::string KindName(FileKind kind) {
    const char* names[] = {"PNG", "TIFF strips", "TIFF tiles", "TIFF planes"};
    return names[static_cast<int>(kind)];
}

// An empty list leaves the option out altogether instead of passing --keys with an empty value.
std::vector<std::string> KeyArguments(const std::string& keys) {
    if (keys.empty()) return {};
    return {"--keys", keys};
}

// Finds each key name anywhere in the comma-separated list, so their order there does not matter.
// The braces fill Keys by position: shift, control, space.
Keys KeysOf(const std::string& list) {
    return {list.find("shift") != std::string::npos, list.find("ctrl") != std::string::npos,
            list.find("space") != std::string::npos};
}

struct PassFilter {
    const char* name;
    Rule rule;
};

// Ties each filter name given on the command line to the rule that predicts its output. Depth is
// not here, because its result depends on neighbouring pixels and a mask; DepthThroughHost covers
// it.
const PassFilter kPassFilters[] = {{"white", WhiteRule}, {"black", BlackRule}, {"alpha", AlphaRule}};

// One way of calling the tool: the filter, a --keys list that may be empty, and whether --alpha is
// given.
struct Variant {
    const char* filter;
    const char* keys;
    bool addAlpha;
};

// Every filter with no keys; Alpha also with keys (the others read none); the
// --alpha plane on the images that have no alpha.
const Variant kVariants[] = {
    {"white", "", false}, {"black", "", false}, {"alpha", "", false}, {"alpha", "shift", false},
    {"alpha", "ctrl,space", false}, {"alpha", "shift,ctrl,space", false},
    {"white", "", true}, {"black", "", true}, {"alpha", "", true}, {"alpha", "space", true},
};

// Hands out a reference into the static table, so it stays valid for the caller. An unknown name
// gets the first rule, which means a new filter in kVariants also needs its entry in kPassFilters.
const Rule& RuleOf(const std::string& filter) {
    for (const PassFilter& known : kPassFilters) {
        if (filter == known.name) return known.rule;
    }
    return kPassFilters[0].rule;
}

// One full round: write the fixture, run the tool on it, work out the expected image from the same
// samples, and compare that with the file read back. The name becomes part of both paths, so it
// must be unique within a scratch folder.
void RunAndCompare(const ScratchFolder& scratch, const std::string& name, const TestImage& image, FileKind inputKind,
                   const std::string& outputExtension, const Variant& variant) {
    SCOPED_TRACE(name);
    const std::string input = scratch / (name + ExtensionOf(inputKind));
    const std::string output = scratch / (name + "-out" + outputExtension);
    WriteFixture(input, image, inputKind);
    std::vector<std::string> arguments{"apply", variant.filter, input, "-o", output};
    for (const std::string& key : KeyArguments(variant.keys)) arguments.push_back(key);
    if (variant.addAlpha) arguments.push_back("--alpha");
    const ToolRun run = RunZevra(arguments);
    ASSERT_EQ(run.status, 0) << run.errors;
    // An image that already has alpha gains no plane from --alpha, so the expectation is then
    // built as though the option were absent.
    const bool addAlpha = variant.addAlpha && !image.HasAlpha();
    const TestImage expected = Expected(image, RuleOf(variant.filter), KeysOf(variant.keys), addAlpha);
    ExpectSameImage(expected, ReadTestImage(output));
    // The channel count has to match too: --alpha on an opaque result still adds a channel, and
    // such a file does not count as unchanged.
    const bool unchanged = expected.samples == image.samples && expected.channels == image.channels;
    // Comparing two booleans checks both directions: the notice must appear for an unchanged file
    // and must be missing for a changed one.
    EXPECT_EQ(run.errors.find("written unchanged") != std::string::npos, unchanged) << run.errors;
}

// Ten variants run on images without alpha and six on those with it, which over two kinds of file,
// two depths and four channel counts makes 128 runs of the tool.
TEST(ZevraApply, WhiteBlackAlphaOnEveryColourTypeDepthAndFormat) {
    ScratchFolder scratch;
    uint32_t seed = 1;
    for (const FileKind kind : {FileKind::Png, FileKind::TiffStrips}) {
        for (const int bits : {8, 16}) {
            for (const int channels : {1, 2, 3, 4}) {
                // 15 pixels: five with the corner values and ten pseudo-random ones. The seed
                // moves on with each image, so no two share their random part.
                const TestImage image = MakeImage(5, 3, channels, bits, seed++);
                for (const Variant& variant : kVariants) {
                    // These images are covered by the variants without --alpha.
                    if (variant.addAlpha && image.HasAlpha()) continue;
                    // The name spells out each varying part, since all the cases share one folder
                    // and would otherwise overwrite each other's files.
                    const std::string name = std::string(variant.filter) + "-" + (variant.keys[0] ? variant.keys : "nokeys") +
                                             (variant.addAlpha ? "-alpha" : "") + "-" + std::to_string(channels) + "ch-" +
                                             std::to_string(bits) + "-" + (kind == FileKind::Png ? "png" : "tif");
                    RunAndCompare(scratch, name, image, kind, ExtensionOf(kind), variant);
                }
            }
        }
    }
}

// Alpha with no key leaves the colour alone: on a 16-bit RGBA image whose
// colour planes run through every value 0 to 65535, every colour sample comes
// back bit for bit. An alpha that was delivered at full opacity (65534 and
// 65535) or at 0 (0 and 1) is kept as it was; any other becomes 65535.
TEST(ZevraApply, SixteenBitSamplesAlphaLeavesAloneComeBackExactly) {
    ScratchFolder scratch;
    // 256 x 256 is 65536 pixels, exactly one for each 16-bit value.
    TestImage image{256, 256, 4, 16, {}};
    const uint16_t alphas[] = {0, 1, 2, 3, 32767, 32768, 65533, 65534, 65535, 4097};
    for (uint32_t value = 0; value < 65536; ++value) {
        image.samples.push_back(static_cast<uint16_t>(value));
        // Multiplying by an odd number modulo 65536 is a one-to-one mapping, and the cast does the
        // modulo.
        image.samples.push_back(static_cast<uint16_t>(value * 40503u + 17u));  // every value once, shuffled
        image.samples.push_back(static_cast<uint16_t>(65535u - value));
        // Ten alphas taken in turn, so each of them meets thousands of different colours.
        image.samples.push_back(alphas[value % std::size(alphas)]);
    }
    for (const FileKind kind : {FileKind::Png, FileKind::TiffStrips}) {
        SCOPED_TRACE(KindName(kind));
        const std::string input = scratch / ("every" + std::string(ExtensionOf(kind)));
        const std::string output = scratch / ("every-out" + std::string(ExtensionOf(kind)));
        WriteFixture(input, image, kind);
        const ToolRun run = RunZevra({"apply", "alpha", input, "-o", output});
        ASSERT_EQ(run.status, 0) << run.errors;
        TestImage expected = image;
        // Alpha is the fourth sample of each pixel, hence the start at 3 and the step of 4.
        for (size_t alpha = 3; alpha < expected.samples.size(); alpha += 4) {
            const uint16_t a = expected.samples[alpha];
            // The neighbours show where the limits lie: 2 is delivered as 1, no longer 0, and
            // 65533 as 32766, just short of full, so both become opaque.
            if (a > 1 && a < 65534) expected.samples[alpha] = 65535;
        }
        ExpectSameImage(expected, ReadTestImage(output));
    }
}

// White and Black turn a 16-bit RGB image into the gray of its red: green and
// blue get red's own file value, so the gray is exact, odd values included.
// Where green was delivered with red's value from a value of its own (two file
// values share each of the host's), it was left as delivered and keeps that.
TEST(ZevraApply, SixteenBitGrayOfRedIsExact) {
    ScratchFolder scratch;
    struct GrayCase {
        uint16_t in[3];
        uint16_t out[3];
    };
    // The first three rows have green and blue that are delivered differently from red, so both
    // take red's odd or even file value. The fourth is gray already.
    const GrayCase cases[] = {
        {{1, 40000, 3}, {1, 1, 1}},
        {{65534, 0, 12345}, {65534, 65534, 65534}},
        {{32769, 100, 65535}, {32769, 32769, 32769}},
        {{12345, 12345, 12345}, {12345, 12345, 12345}},
        {{1001, 1000, 7}, {1001, 1000, 1001}},  // 1000 and 1001 are both delivered as 500
    };
    TestImage image{static_cast<int>(std::size(cases)), 1, 3, 16, {}};
    // Copied while the sample list is still empty, so both images share the shape and the loop
    // fills each with its own side of the cases.
    TestImage expected = image;
    for (const GrayCase& c : cases) {
        image.samples.insert(image.samples.end(), std::begin(c.in), std::end(c.in));
        expected.samples.insert(expected.samples.end(), std::begin(c.out), std::end(c.out));
    }
    WriteTestPng(scratch / "rgb.png", image);
    // Both filters write the same gray.png, so the second run replaces the output of the first and
    // is held to the same expected pixels.
    for (const char* filter : {"white", "black"}) {
        SCOPED_TRACE(filter);
        const ToolRun run = RunZevra({"apply", filter, scratch / "rgb.png", "-o", scratch / "gray.png"});
        ASSERT_EQ(run.status, 0) << run.errors;
        ExpectSameImage(expected, ReadTestImage(scratch / "gray.png"));
    }
}

// Depth leaves a pixel whose mask is white exactly as delivered: at 16 bits
// every sample of those pixels, transparency included, comes back bit for bit.
TEST(ZevraApply, DepthSharpPixelsComeBackExactly) {
    ScratchFolder scratch;
    const TestImage image = MakeImage(16, 6, 4, 16, 77);
    TestImage mask{16, 6, 1, 16, {}};
    // The left 8 columns of each row are white and the right 8 a dark gray.
    for (int pixel = 0; pixel < 16 * 6; ++pixel) mask.samples.push_back(pixel % 16 < 8 ? 65535 : 9000);
    WriteTestPng(scratch / "in.png", image);
    WriteTestPng(scratch / "mask.png", mask);
    const ToolRun run = RunZevra({"apply", "depth", scratch / "in.png", "--mask", scratch / "mask.png", "-o",
                                  scratch / "out.png"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const TestImage out = ReadTestImage(scratch / "out.png");
    ASSERT_EQ(out.channels, 4);
    ASSERT_EQ(out.samples.size(), image.samples.size());
    int blurred = 0;
    for (int pixel = 0; pixel < 16 * 6; ++pixel) {
        for (int c = 0; c < 4; ++c) {
            // Sharp pixels have to match in all four channels. On the dark side the test only
            // counts samples that differ, as the exact blur is checked elsewhere against the
            // module.
            if (pixel % 16 < 8) {
                EXPECT_EQ(out.samples[out.At(pixel, c)], image.samples[image.At(pixel, c)]) << "sharp pixel " << pixel;
            } else if (out.samples[out.At(pixel, c)] != image.samples[image.At(pixel, c)]) {
                ++blurred;
            }
        }
    }
    // Without this, a run that merely copied its input would pass.
    EXPECT_GT(blurred, 0) << "the dark half was not blurred";
}

// Tiled and planar TIFFs read like striped ones; an output's format follows
// its extension, not its input's.
TEST(ZevraApply, TiffLayoutsAndFormatChanges) {
    ScratchFolder scratch;
    // At 19 x 17 the right and lower tiles are only partly used, so a reader that took their
    // padding for pixels would be caught.
    const TestImage rgba16 = MakeImage(19, 17, 4, 16, 77);  // two tiles across, two down
    const TestImage gray8 = MakeImage(6, 5, 2, 8, 78);
    RunAndCompare(scratch, "tiles", rgba16, FileKind::TiffTiles, ".tif", {"black", "", false});
    RunAndCompare(scratch, "planes", rgba16, FileKind::TiffPlanes, ".tiff", {"alpha", "ctrl", false});
    // The upper-case extension must select TIFF just as the lower-case one does.
    RunAndCompare(scratch, "png-to-tiff", gray8, FileKind::Png, ".TIF", {"white", "", false});
    RunAndCompare(scratch, "tiff-to-png", rgba16, FileKind::TiffStrips, ".png", {"white", "", false});
}

// Palette and low-bit PNGs are read as the 8-bit images they show; a palette
// with transparency entries as RGBA.
TEST(ZevraApply, PaletteAndLowBitPngsComeInAsEightBits) {
    ScratchFolder scratch;
    const std::vector<uint8_t> rgb = {10, 20, 30, 200, 100, 50, 255, 255, 255};
    const std::vector<uint8_t> indices = {0, 1, 2, 1, 0, 2};
    const std::vector<uint8_t> alphas = {0, 128, 255};
    const std::string palette = scratch / "palette.png";
    WritePalettePng(palette, 3, 2, indices, rgb, alphas);
    const std::string lowBit = scratch / "gray2.png";
    // Ten 2-bit levels in two rows of 5 pixels. A row takes 10 bits, so each starts on a fresh
    // byte and the reader has to skip the 6 spare bits.
    WriteLowBitGrayPng(lowBit, 5, 2, 2, {0, 1, 2, 3, 0, 3, 2, 1, 0, 3});

    TestImage shown{3, 2, 4, 8, {}};
    for (const uint8_t index : indices) {
        // Looks up the palette as a decoder would: index 1 reads bytes 3 to 5, giving 200, 100,
        // 50, with alpha 128 from the parallel list.
        for (int c = 0; c < 3; ++c) shown.samples.push_back(rgb[index * 3u + static_cast<unsigned>(c)]);
        shown.samples.push_back(alphas[index]);
    }
    ASSERT_EQ(RunZevra({"apply", "black", palette, "-o", scratch / "palette-out.png"}).status, 0);
    ExpectSameImage(Expected(shown, BlackRule, {}, false), ReadTestImage(scratch / "palette-out.png"));

    // Built with an opaque alpha from the start, because the tool is run with --alpha; Expected is
    // therefore told not to add another.
    TestImage gray{5, 2, 2, 8, {}};
    for (const int level : {0, 1, 2, 3, 0, 3, 2, 1, 0, 3}) {
        gray.samples.push_back(static_cast<uint16_t>(level * 85));  // 2 bits widened: 0, 85, 170, 255
        gray.samples.push_back(255);
    }
    ASSERT_EQ(RunZevra({"apply", "white", "--alpha", lowBit, "-o", scratch / "gray2-out.png"}).status, 0);
    ExpectSameImage(Expected(gray, WhiteRule, {}, false), ReadTestImage(scratch / "gray2-out.png"));
}

// Premultiplied (associated) alpha is divided out when read: the filters see
// the colour as it shows.
TEST(ZevraApply, PremultipliedTiffAlphaIsReadStraight) {
    ScratchFolder scratch;
    // Stored (premultiplied) RGBA, and the straight colour: (c × 255 + a / 2) / a.
    const TestImage stored{2, 1, 4, 8, {17, 34, 51, 51, 0, 0, 0, 0}};
    // For stored 17 with alpha 51 the division gives (17 × 255 + 25) / 51 = 85, and 34 and 51 give
    // 170 and 255 in the same way. The second pixel has alpha 0, where there is nothing to divide
    // by, and is expected as zeros.
    const TestImage straight{2, 1, 4, 8, {85, 170, 255, 51, 0, 0, 0, 0}};
    const std::string input = scratch / "premultiplied.tif";
    // The last argument labels the alpha as associated; without it the stored colours would count
    // as straight.
    WriteTestTiff(input, stored, TiffLayout::Strips, true);
    ASSERT_EQ(RunZevra({"apply", "alpha", input, "-o", scratch / "out.tif"}).status, 0);
    ExpectSameImage(Expected(straight, AlphaRule, {}, false), ReadTestImage(scratch / "out.tif"));
}

// ---------------------------------------------------------------- Depth

std::vector<uint8_t> HostBytes(const std::vector<int>& samples, int bits) {
    std::vector<uint8_t> bytes;
    for (const int value : samples) {
        // The low byte goes first, so 0x1234 becomes 34 12. This is the opposite of the PNG rows
        // and the order HostSample reads.
        bytes.push_back(static_cast<uint8_t>(value));
        if (bits == 16) bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

// Undoes HostBytes for one sample. The index counts samples, so a plane of pixel p in a five-plane
// layer is at p × 5 + plane at either depth.
int HostSample(const std::vector<uint8_t>& bytes, size_t index, int bits) {
    return bits == 16 ? bytes[2 * index] | bytes[2 * index + 1] << 8 : bytes[index];
}

// The mask on the image's file scale: 8 to 16 bits × 257, 16 to 8 bits
// (v × 255 + 32767) / 65535.
uint16_t MaskAtDepth(uint16_t value, int maskBits, int imageBits) {
    // At equal depths the mask passes through unscaled.
    if (maskBits == imageBits) return value;
    // 257 is 65535 / 255, so white stays white when widened. Going down, adding 32767 rounds to
    // nearest: 9000 becomes (2295000 + 32767) / 65535 = 35.
    return imageBits == 16 ? static_cast<uint16_t>(value * 257u) : static_cast<uint16_t>((value * 255u + 32767u) / 65535u);
}

// The Depth module run through the host on the five-plane layer an editor
// would deliver for this file and mask; the result mapped back as the tool
// promises.
TestImage DepthThroughHost(const TestImage& image, const TestImage& mask, const Keys& keys) {
    // The image must be RGB, with or without alpha, and the mask must have one sample per pixel;
    // both are indexed here on that footing.
    const int bits = image.bitDepth;
    const int full = bits == 16 ? 32767 : 255;
    std::vector<int> layer;
    const int pixels = image.width * image.height;
    for (int pixel = 0; pixel < pixels; ++pixel) {
        for (int c = 0; c < 3; ++c) layer.push_back(ToHost(image.samples[image.At(pixel, c)], bits));
        // The layer has a transparency plane even if the file has no alpha; it is then filled with
        // the opaque value.
        layer.push_back(image.HasAlpha() ? ToHost(image.samples[image.At(pixel, 3)], bits) : full);
        // The mask takes two steps: first to the image's depth on the file scale, then to the
        // host's scale. Skipping the first would misread a mask whose depth differs from the
        // image's.
        layer.push_back(ToHost(MaskAtDepth(mask.samples[static_cast<size_t>(pixel)], mask.bitDepth, bits), bits));
    }
    host::Delivery delivery;
    delivery.imageMode = bits == 16 ? plugInModeRGB48 : plugInModeRGBColor;
    delivery.depth = bits;
    delivery.planes = 5;
    // Top, left, bottom, right. The rectangle starts away from the origin, so only its differences
    // give the size: a 9 x 7 image yields 100, 200, 107, 209.
    delivery.filterRect = {100, 200, static_cast<int16_t>(100 + image.height), static_cast<int16_t>(200 + image.width)};
    delivery.input = HostBytes(layer, bits);
    std::string error;
    const auto module = host::LoadModule(host::ModulePath("Depth"), error);
    EXPECT_TRUE(module) << error;
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
    // above and an empty image returned, which then fails the comparison in the caller.
    if (!module) return {};
    host::ResetPlatformCalls();
    // A held key is scripted as 0x8000 and a released one as 0, in the order shift, control,
    // space. This has to come after the reset and before the run.
    host::ScriptKeys({static_cast<uint16_t>(keys.shift ? 0x8000 : 0), static_cast<uint16_t>(keys.control ? 0x8000 : 0),
                      static_cast<uint16_t>(keys.space ? 0x8000 : 0)});
    const host::StartOutcome outcome = host::RunStart(*module, delivery);
    // Resetting again after the run is meant to keep these keys from reaching whatever uses the
    // platform calls next.
    host::ResetPlatformCalls();
    EXPECT_EQ(outcome.result, 0);

    bool opaque = true;
    // Looks at the fourth plane of each output pixel; a single value below full makes the whole
    // image count as not opaque.
    for (int pixel = 0; pixel < pixels; ++pixel) opaque = opaque && HostSample(outcome.output, static_cast<size_t>(pixel * 5 + 3), bits) == full;
    // The result has an alpha channel if the file had one or if the filter made some pixel less
    // than opaque. Otherwise the added plane is dropped.
    const bool alpha = image.HasAlpha() || !opaque;
    TestImage result{image.width, image.height, alpha ? 4 : 3, bits, {}};
    for (int pixel = 0; pixel < pixels; ++pixel) {
        std::vector<uint16_t> own;
        for (int c = 0; c < image.channels; ++c) own.push_back(image.samples[image.At(pixel, c)]);
        const auto first = static_cast<size_t>(pixel * 5);
        // Cut to 3 or 4 planes, so the mask in the fifth never reaches BackToFile. If alpha is
        // new, own has 3 samples against 4 delivered, and the transparency goes through the scale.
        const std::vector<int> delivered(layer.begin() + static_cast<ptrdiff_t>(first),
                                         layer.begin() + static_cast<ptrdiff_t>(first) + result.channels);
        std::vector<int> filtered;
        for (int plane = 0; plane < result.channels; ++plane) {
            filtered.push_back(HostSample(outcome.output, first + static_cast<size_t>(plane), bits));
        }
        for (const uint16_t value : BackToFile(own, delivered, filtered, 3, bits)) result.samples.push_back(value);
    }
    return result;
}

// A mask with every level from sharp to fully blurred across the rows.
TestImage MakeMask(int width, int height, int bits) {
    TestImage mask{width, height, 1, bits, {}};
    const int full = bits == 16 ? 65535 : 255;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Eleven steps from white to black: at 8 bits, step 0 gives 255, step 1 gives 230,
            // step 5 gives 128 and step 10 gives 0. Counting along the pixels and not per row
            // shifts the pattern from one row to the next.
            const int level = full - (full * ((row * width + column) % 11)) / 10;
            mask.samples.push_back(static_cast<uint16_t>(level));
        }
    }
    return mask;
}

// One combination of image and mask for Depth. The two depths are separate because the tool has to
// convert a mask that does not match its image.
struct DepthCase {
    int channels;
    int imageBits;
    int maskBits;
    const char* keys;
    FileKind kind;
};

// Between them the cases cover equal depths, a mask to be narrowed and one to be widened, each
// key, and images with and without alpha.
const DepthCase kDepthCases[] = {
    {3, 8, 8, "", FileKind::Png},         {3, 16, 16, "", FileKind::Png},       {4, 8, 16, "space", FileKind::Png},
    {4, 16, 8, "ctrl", FileKind::TiffStrips}, {3, 16, 8, "shift", FileKind::TiffStrips}, {3, 8, 16, "ctrl,space", FileKind::TiffStrips},
};

TEST(ZevraApply, DepthDeliversTheMaskAsTheFifthPlane) {
    ScratchFolder scratch;
    uint32_t seed = 500;
    for (const DepthCase& c : kDepthCases) {
        // KindName puts a space into the TIFF names, so those paths also check that a file name
        // with a space arrives as one argument.
        const std::string name = "depth-" + std::to_string(c.channels) + "ch-" + std::to_string(c.imageBits) + "-mask" +
                                 std::to_string(c.maskBits) + "-" + (c.keys[0] ? c.keys : "nokeys") + "-" + KindName(c.kind);
        SCOPED_TRACE(name);
        const TestImage image = MakeImage(9, 7, c.channels, c.imageBits, seed++);
        const TestImage mask = MakeMask(9, 7, c.maskBits);
        const std::string input = scratch / (name + ExtensionOf(c.kind));
        // The mask is a PNG even when the image is a TIFF; the two formats need not agree.
        const std::string maskFile = scratch / (name + "-mask.png");
        const std::string output = scratch / (name + "-out" + ExtensionOf(c.kind));
        WriteFixture(input, image, c.kind);
        WriteTestPng(maskFile, mask);
        std::vector<std::string> arguments{"apply", "depth", input, "--mask", maskFile, "-o", output};
        for (const std::string& key : KeyArguments(c.keys)) arguments.push_back(key);
        const ToolRun run = RunZevra(arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        // The tool and the module run directly get the same samples, so a difference points at how
        // the tool builds the layer or maps the result back.
        const TestImage expected = DepthThroughHost(image, mask, KeysOf(c.keys));
        ExpectSameImage(expected, ReadTestImage(output));
        // Guards against both sides agreeing on an untouched image, which would prove nothing
        // about the mask.
        EXPECT_NE(expected.samples, image.samples);
    }
}

// Depth works on RGB only: a gray file is written as it was, with a warning.
// A blurred image without alpha gets none: every pixel stays opaque.
TEST(ZevraApply, DepthLeavesGrayAloneAndAddsNoAlpha) {
    ScratchFolder scratch;
    const TestImage gray = MakeImage(8, 8, 1, 16, 9);
    WriteTestPng(scratch / "gray.png", gray);
    WriteTestPng(scratch / "mask.png", MakeMask(8, 8, 8));
    const ToolRun run = RunZevra({"apply", "depth", scratch / "gray.png", "--mask", scratch / "mask.png", "-o", scratch / "out.png"});
    ASSERT_EQ(run.status, 0) << run.errors;
    // The slash binds tighter than the plus, so the path is complete before the text is joined
    // around it.
    EXPECT_NE(run.errors.find("warning: " + scratch / "gray.png" + ": Depth works on RGB images only; written unchanged"),
              std::string::npos)
        << run.errors;
    ExpectSameImage(gray, ReadTestImage(scratch / "out.png"));

    const TestImage rgb = MakeImage(8, 8, 3, 8, 10);
    WriteTestPng(scratch / "rgb.png", rgb);
    ASSERT_EQ(RunZevra({"apply", "depth", scratch / "rgb.png", "--mask", scratch / "mask.png", "-o", scratch / "rgb-out.png"}).status, 0);
    // Only the channel count matters here; the blurred samples themselves are compared in the test
    // above.
    EXPECT_EQ(ReadTestImage(scratch / "rgb-out.png").channels, 3);
}

// A copy of the Depth module whose property list asks for the layer mask only
// in the filter case of a flat image: an RGB file without alpha is delivered
// in that case, so it still gets its mask and comes out as Depth writes it.
TEST(ZevraApply, TheFilterCaseOfALayerWithoutTransparencyDecidesOnTheMask) {
    ScratchFolder scratch;
    std::vector<uint8_t> module = FileBytes(host::ModulePath("Depth"));
    const std::string tableKey = "MIB8icif";  // the filter-case table's header, codes stored reversed
    const auto found = std::search(module.begin(), module.end(), tableKey.begin(), tableKey.end());
    // Stops the test if the header is not found, since the offset worked out next would then lie
    // past the end of the bytes.
    ASSERT_NE(found, module.end());
    // The entries begin 16 bytes after the start of the matched header, each 4 bytes long.
    const size_t table = static_cast<size_t>(found - module.begin()) + 16;
    constexpr uint8_t kFlagsWithoutLayerMask = 0x02;  // Depth's flags, blank data only
    // Starts at 1, so the first of the seven entries keeps its request for the mask and the other
    // six lose it. The flags are the third byte of an entry.
    for (size_t filterCase = 1; filterCase < 7; ++filterCase) module[table + 4 * filterCase + 2] = kFlagsWithoutLayerMask;
    // Passed to the tool as a path, where the other run names the built-in filter.
    const std::string flatOnly = scratch / "Zevra_FlatMask.so";
    PutFileBytes(flatOnly, module);

    WriteTestPng(scratch / "rgb.png", MakeImage(9, 7, 3, 8, 77));
    WriteTestPng(scratch / "mask.png", MakeMask(9, 7, 8));
    for (const std::string& filter : {std::string("depth"), flatOnly}) {
        const ToolRun run = RunZevra({"apply", filter, scratch / "rgb.png", "--mask", scratch / "mask.png", "-o",
                                      scratch / (fs::path(filter).stem().string() + ".png")});
        ASSERT_EQ(run.status, 0) << filter << ": " << run.errors;
    }
    // Compares the encoded files byte for byte, which is stricter than comparing pixels.
    EXPECT_EQ(FileBytes(scratch / "Zevra_FlatMask.png"), FileBytes(scratch / "depth.png"));
}

// 16-bit files a filter leaves alone keep every sample, the lowest bit too.
TEST(ZevraApply, UnchangedFormatsAreWrittenAsTheyWere) {
    ScratchFolder scratch;
    const TestImage rgb16 = MakeImage(4, 4, 3, 16, 31);
    WriteTestTiff(scratch / "rgb16.tif", rgb16);
    // The options stand before the input here, while most other runs put them after it.
    const ToolRun run = RunZevra({"apply", "alpha", "--keys", "shift", scratch / "rgb16.tif", "-o", scratch / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.errors;
    // A successful run must still say on standard error why the filter did nothing.
    EXPECT_NE(run.errors.find("16-bit RGB images without alpha"), std::string::npos) << run.errors;
    ExpectSameImage(rgb16, ReadTestImage(scratch / "out.tif"));
}

// ---------------------------------------------------------------- batches

TEST(ZevraApply, BatchReportsEachFileAndGoesOnPastABadOne) {
    ScratchFolder scratch;
    const TestImage first = MakeImage(6, 4, 4, 8, 41);
    const TestImage third = MakeImage(3, 7, 2, 16, 42);
    WriteTestPng(scratch / "first.png", first);
    // Named like a PNG but holding plain text, so the refusal has to come from the content.
    PutFileBytes(scratch / "second.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    WriteTestTiff(scratch / "third.tif", third);
    // Two jobs share three files, so the order in which they finish is not fixed.
    const ToolRun run = RunZevra({"apply", "black", scratch / "first.png", scratch / "second.png", scratch / "third.tif",
                                  "--out-dir", scratch / "out", "--jobs", "2"});
    // One bad file makes the status 1 even though the other two are written.
    EXPECT_EQ(run.status, 1);
    ExpectSameImage(Expected(first, BlackRule, {}, false), ReadTestImage(scratch / "out/first.png"));
    ExpectSameImage(Expected(third, BlackRule, {}, false), ReadTestImage(scratch / "out/third.tif"));
    EXPECT_FALSE(fs::exists(scratch / "out/second.png"));
    EXPECT_NE(run.errors.find(scratch / "second.png" + ": not a PNG, TIFF, JPEG or HEIF image"), std::string::npos) << run.errors;
    // The search starts at the slash, leaving out the file's running number, which may vary with
    // two jobs.
    EXPECT_NE(run.errors.find("/3] " + scratch / "first.png" + " -> " + scratch / "out/first.png" + ": 6 x 4 RGB+alpha 8-bit"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("3 files in"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(": 2 written, 1 failed"), std::string::npos) << run.errors;
    // One line for each of the three files and one for the summary.
    EXPECT_EQ(CountLines(run.errors), 4u) << run.errors;
}

TEST(ZevraApply, ManyFilesWithOneJobAndWithMany) {
    ScratchFolder scratch;
    std::vector<std::string> inputs;
    std::vector<TestImage> images;
    for (int i = 0; i < 6; ++i) {
        // Widths run from 4 to 9 and channels through 1, 2, 3, 4, 1, 2, with 8 and 16 bits
        // alternating, so an output swapped between files shows up at least in its width.
        images.push_back(MakeImage(4 + i, 3, 1 + i % 4, i % 2 == 0 ? 8 : 16, 60u + static_cast<uint32_t>(i)));
        inputs.push_back(scratch / ("in" + std::to_string(i) + ".png"));
        WriteTestPng(inputs.back(), images.back());
    }
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        // Each job count has its own output folder, so the second round cannot pass on files left
        // by the first.
        std::vector<std::string> arguments{"apply", "alpha", "--alpha", "--out-dir", scratch / ("out" + std::string(jobs)), "--jobs", jobs};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ToolRun run = RunZevra(arguments);
        ASSERT_EQ(run.status, 0) << run.errors;
        for (size_t i = 0; i < inputs.size(); ++i) {
            // --alpha is given for all six files but adds a plane only to those without alpha.
            const TestImage expected = Expected(images[i], AlphaRule, {}, !images[i].HasAlpha());
            ExpectSameImage(expected, ReadTestImage(scratch / ("out" + std::string(jobs) + "/in" + std::to_string(i) + ".png")));
        }
    }
}

// ------------------------------------------------------------ refusals

// A failed command leaves no output behind, keeps one that was there, and
// leaves no temporary file in the output's folder.
struct Refusal {
    // Shown in the trace, so a failure can be matched to its row in the table.
    const char* name;
    // In the table this is 1 where a file or folder cannot be used and 2 where the command line
    // itself is turned down.
    int status;
    const char* message;  // part of the one line on standard error; {dir} is the scratch folder
    // Makes the files the case needs and gives the arguments after "apply";
    // the output is {dir}/out.png, or the folder {dir}/out.
    std::function<std::vector<std::string>(const ScratchFolder&)> prepare;
    // Selects the output path the test watches: out/photo.png for cases that write into a folder,
    // out.png for the others.
    bool outputIsFolder = false;
    bool needsUnprivileged = false;  // permissions do not stop root
};

// Writes a valid image with a fixed seed, so that a case fails only for the reason it is about.
// The defaults give a 5 x 4 RGB image at 8 bits.
void WriteGood(const ScratchFolder& scratch, const std::string& name, int channels = 3, int bits = 8, int width = 5, int height = 4) {
    WriteTestPng(scratch / name, MakeImage(width, height, channels, bits, 3));
}

std::vector<uint8_t> SomeImageBytes(const ScratchFolder& scratch) {
    // Large enough that its pixel data spans many bytes.
    WriteTestPng(scratch / "whole.png", MakeImage(64, 64, 3, 8, 5));
    return FileBytes(scratch / "whole.png");
}

const Refusal kRefusals[] = {
    {"missing input", 1, "{dir}/missing.png: cannot open: No such file or directory",
     [](const ScratchFolder& s) { return std::vector<std::string>{"white", s / "missing.png", "-o", s / "out.png"}; }},
    {"unreadable input", 1, "{dir}/locked.png: cannot open: Permission denied",
     [](const ScratchFolder& s) {
         WriteGood(s, "locked.png");
         // Takes away all permissions, so that the file exists but opening it is denied.
         chmod((s / "locked.png").c_str(), 0);
         return std::vector<std::string>{"white", s / "locked.png", "-o", s / "out.png"};
     },
     false, true},
    {"folder as input", 1, "{dir}/folder.png: is a folder, not an image file",
     [](const ScratchFolder& s) {
         fs::create_directory(s / "folder.png");
         return std::vector<std::string>{"white", s / "folder.png", "-o", s / "out.png"};
     }},
    {"not an image", 1, "{dir}/text.png: not a PNG, TIFF, JPEG or HEIF image",
     [](const ScratchFolder& s) {
         PutFileBytes(s / "text.png", {'h', 'e', 'l', 'l', 'o', '\n', 0, 0, 0, 0});
         return std::vector<std::string>{"black", s / "text.png", "-o", s / "out.png"};
     }},
    {"empty file", 1, "{dir}/empty.tif: not a PNG, TIFF, JPEG or HEIF image (the file is empty)",
     [](const ScratchFolder& s) {
         PutFileBytes(s / "empty.tif", {});
         return std::vector<std::string>{"black", s / "empty.tif", "-o", s / "out.png"};
     }},
    {"truncated PNG", 1, "{dir}/cut.png: not a readable PNG image: the file is truncated",
     [](const ScratchFolder& s) {
         std::vector<uint8_t> bytes = SomeImageBytes(s);
         bytes.resize(bytes.size() / 2);
         PutFileBytes(s / "cut.png", bytes);
         return std::vector<std::string>{"alpha", s / "cut.png", "-o", s / "out.png"};
     }},
    {"corrupt PNG", 1, "{dir}/bad.png: not a readable PNG image: ",
     [](const ScratchFolder& s) {
         std::vector<uint8_t> bytes = SomeImageBytes(s);
         bytes[bytes.size() / 2] ^= 0x5A;
         PutFileBytes(s / "bad.png", bytes);
         return std::vector<std::string>{"alpha", s / "bad.png", "-o", s / "out.png"};
     }},
    {"truncated TIFF", 1, "{dir}/cut.tif: not a readable TIFF image",
     [](const ScratchFolder& s) {
         WriteTestTiff(s / "whole.tif", MakeImage(64, 64, 3, 8, 5));
         std::vector<uint8_t> bytes = FileBytes(s / "whole.tif");
         bytes.resize(bytes.size() / 2);
         PutFileBytes(s / "cut.tif", bytes);
         return std::vector<std::string>{"white", s / "cut.tif", "-o", s / "out.png"};
     }},
    {"image wider than the host's limit", 1,
     "{dir}/wide.png: is 40000 x 1 pixels, larger than the host's limit of 32767 x 32767",
     [](const ScratchFolder& s) {
         WriteTestPng(s / "wide.png", TestImage{40000, 1, 1, 8, std::vector<uint16_t>(40000, 7)});
         return std::vector<std::string>{"white", "--alpha", s / "wide.png", "-o", s / "out.png"};
     }},
    {"image taller than the host's limit", 1,
     "{dir}/tall.tif: is 1 x 32768 pixels, larger than the host's limit of 32767 x 32767",
     [](const ScratchFolder& s) {
         WriteTestTiff(s / "tall.tif", TestImage{1, 32768, 1, 8, std::vector<uint16_t>(32768, 7)});
         return std::vector<std::string>{"white", "--alpha", s / "tall.tif", "-o", s / "out.png"};
     }},
    {"mask of the wrong size", 1, "{dir}/photo.png: the sharpness mask {dir}/mask.png is 4 x 4 pixels, the image 5 x 4",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         WriteGood(s, "mask.png", 1, 8, 4, 4);
         return std::vector<std::string>{"depth", s / "photo.png", "--mask", s / "mask.png", "-o", s / "out.png"};
     }},
    {"mask not grayscale", 1, "{dir}/mask.png: the sharpness mask is an RGB image, not a grayscale image without alpha",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         WriteGood(s, "mask.png", 3);
         return std::vector<std::string>{"depth", s / "photo.png", "--mask", s / "mask.png", "-o", s / "out.png"};
     }},
    {"unknown filter", 2, "unknown filter 'blur'",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         return std::vector<std::string>{"blur", s / "photo.png", "-o", s / "out.png"};
     }},
    {"unknown key", 2, "unknown key 'alt' in --keys",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         return std::vector<std::string>{"alpha", "--keys", "shift,alt", s / "photo.png", "-o", s / "out.png"};
     }},
    {"depth without a mask", 2, "Depth needs a sharpness mask: give one with --mask",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         return std::vector<std::string>{"depth", s / "photo.png", "-o", s / "out.png"};
     }},
    {"a mask for another filter", 2, "--mask is for Depth",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         WriteGood(s, "mask.png", 1);
         return std::vector<std::string>{"white", s / "photo.png", "--mask", s / "mask.png", "-o", s / "out.png"};
     }},
    {"a .8bf module", 2, "a .8bf module runs in a Windows host",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         return std::vector<std::string>{s / "Zevra_White.8bf", s / "photo.png", "-o", s / "out.png"};
     }},
    {"unknown output format", 2, "{dir}/out.bmp: the output name ends in none of .png, .tif, .tiff, .jpg or .jpeg",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         return std::vector<std::string>{"white", s / "photo.png", "-o", s / "out.bmp"};
     }},
    {"-o with two inputs", 2, "-o names one output",
     [](const ScratchFolder& s) {
         WriteGood(s, "a.png");
         WriteGood(s, "b.png");
         return std::vector<std::string>{"white", s / "a.png", s / "b.png", "-o", s / "out.png"};
     }},
    {"output over its input", 2, "{dir}/out.png: the output would overwrite an input",
     [](const ScratchFolder& s) {
         // The existing output is the input here, and must stay as it is.
         if (!fs::exists(s / "out.png")) WriteGood(s, "out.png");
         return std::vector<std::string>{"white", s / "out.png", "-o", s / "out.png"};
     }},
    {"output over an input through another name", 2, "{dir}/out.png: the output would overwrite an input",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         std::error_code ignored;
         fs::remove(s / "out.png", ignored);
         fs::create_hard_link(s / "photo.png", s / "out.png");
         return std::vector<std::string>{"white", s / "./photo.png", "-o", s / "out.png"};
     }},
    {"output over the mask", 2, "{dir}/out.png: the output would overwrite an input",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         if (!fs::exists(s / "out.png")) WriteGood(s, "out.png", 1);
         return std::vector<std::string>{"depth", s / "photo.png", "--mask", s / "out.png", "-o", s / "out.png"};
     }},
    {"out-dir holding the inputs", 2, "{dir}/out/photo.png: the output would overwrite an input",
     [](const ScratchFolder& s) {
         fs::create_directories(s / "out");
         WriteGood(s, "out/photo.png");
         return std::vector<std::string>{"white", s / "out/photo.png", "--out-dir", s / "out"};
     },
     true},
    {"two inputs of one name", 2, "{dir}/out/photo.png: both {dir}/a/photo.png and {dir}/b/photo.png would be written here",
     [](const ScratchFolder& s) {
         fs::create_directories(s / "a");
         fs::create_directories(s / "b");
         WriteGood(s, "a/photo.png");
         WriteGood(s, "b/photo.png");
         return std::vector<std::string>{"white", s / "a/photo.png", s / "b/photo.png", "--out-dir", s / "out"};
     },
     true},
    {"output folder under a file", 1, "{dir}/file.txt: not a folder; the output cannot be written there",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         PutFileBytes(s / "file.txt", {'x'});
         return std::vector<std::string>{"white", s / "photo.png", "-o", s / "file.txt/out.png"};
     }},
    {"out-dir that cannot be made", 1, "{dir}/file.txt/out: cannot make the output folder",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         PutFileBytes(s / "file.txt", {'x'});
         return std::vector<std::string>{"white", s / "photo.png", "--out-dir", s / "file.txt/out"};
     }},
    {"output folder not writable", 1, "{dir}/locked: the output folder cannot be written: Permission denied",
     [](const ScratchFolder& s) {
         WriteGood(s, "photo.png");
         fs::create_directories(s / "locked");
         chmod((s / "locked").c_str(), 0555);
         return std::vector<std::string>{"white", s / "photo.png", "-o", s / "locked/out.png"};
     },
     false, true},
    {"--jobs of 0", 2, "--jobs takes a number of files from 1 to 256, not '0'",
     [](const ScratchFolder& s) {
         WriteGood(s, "a.png");
         return std::vector<std::string>{"white", s / "a.png", "--out-dir", s / "out", "--jobs", "0"};
     },
     true},
};

// Puts the real scratch path in place of each {dir}; some messages hold more than one.
std::string Filled(std::string text, const ScratchFolder& scratch) {
    const std::string folder = scratch.folder.string();
    // The search resumes behind the inserted path, so that text is not scanned again. The 5 in the
    // next line is the length of {dir}.
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + folder.size())) {
        text.replace(at, 5, folder);
    }
    return text;
}

// Looks through the folder and its subfolders for names containing .zevra-, which marks the tool's
// temporary files. A folder that cannot be opened gives an empty list instead of an exception.
std::vector<std::string> TemporaryFilesIn(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().find(".zevra-") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

TEST(ZevraApply, EveryRefusalSaysWhyAndTouchesNoOutput) {
    const bool privileged = geteuid() == 0;
    for (const Refusal& refusal : kRefusals) {
        if (refusal.needsUnprivileged && privileged) continue;
        // Each case runs twice, once on a clean folder and once with an output already in place,
        // to cover both halves of the promise.
        for (const bool outputExisted : {false, true}) {
            SCOPED_TRACE(std::string(refusal.name) + (outputExisted ? ", output there before" : ", no output before"));
            // A new folder for each pass, so files from one cannot influence the next.
            ScratchFolder scratch;
            const std::string output = refusal.outputIsFolder ? scratch / "out/photo.png" : scratch / "out.png";
            std::vector<std::string> arguments = {"apply"};
            if (outputExisted) {
                fs::create_directories(fs::path(output).parent_path());
                // WriteGood joins its name to the scratch folder, so the path is made relative
                // first. A 2 x 2 RGBA image at 16 bits differs from the other fixtures, so a
                // replaced output would be noticed.
                WriteGood(scratch, fs::relative(output, scratch.folder).string(), 4, 16, 2, 2);
            }
            // Runs after the old output is made, because some cases keep that file as an input and
            // one removes it.
            for (const std::string& argument : refusal.prepare(scratch)) arguments.push_back(argument);
            // Recorded after prepare, so an output the case itself made counts as the state to be
            // preserved.
            const std::vector<uint8_t> prepared = FileBytes(output);
            const ToolRun run = RunZevra(arguments);
            EXPECT_EQ(run.status, refusal.status) << run.errors;
            EXPECT_NE(run.errors.find(Filled(refusal.message, scratch)), std::string::npos) << run.errors;
            EXPECT_EQ(CountLines(run.errors), 1u) << run.errors;
            // With a start position of 0, rfind can match only at the beginning, so this tests the
            // prefix.
            EXPECT_EQ(run.errors.rfind("zevra: ", 0), 0u) << run.errors;
            // As it was: there before, made as an input by the case, or absent.
            EXPECT_EQ(fs::exists(output), outputExisted || !prepared.empty());
            // For an output that never existed both sides are empty.
            EXPECT_EQ(FileBytes(output), prepared);
            EXPECT_FALSE(fs::exists(scratch / "out.bmp"));
            EXPECT_TRUE(TemporaryFilesIn(scratch.folder).empty());
        }
    }
}

TEST(ZevraCommandLine, UsageErrorsAndHelp) {
    struct Usage {
        std::vector<std::string> arguments;
        int status;
        const char* message;  // on standard error for a usage error, standard output for help
    };
    // The file names here are not created, so these errors must be found before any input is
    // opened.
    const Usage cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"apply"}, 2, "apply needs a FILTER and at least one INPUT"},
        {{"apply", "white"}, 2, "apply needs at least one INPUT"},
        {{"apply", "white", "a.png"}, 2, "apply needs either -o OUTPUT or --out-dir DIR"},
        {{"apply", "white", "a.png", "-o", "b.png", "--out-dir", "c"}, 2, "apply needs either -o OUTPUT or --out-dir DIR"},
        {{"apply", "white", "a.png", "--frob"}, 2, "unknown option --frob"},
        {{"apply", "white", "a.png", "-o"}, 2, "-o needs a value"},
        {{"apply", "white", "a.png", "--jobs", "x", "-o", "b.png"}, 2, "--jobs takes a number of files"},
        {{"info"}, 2, "info takes one MODULE"},
        {{"list", "a", "b"}, 2, "list takes at most one folder"},
        {{"--version", "depth"}, 2, "--version takes no arguments"},
        {{"--help"}, 0, "zevra apply FILTER INPUT... (-o OUTPUT | --out-dir DIR)"},
        {{"apply", "--help"}, 0, "zevra apply depth photo.png --mask focus.png"},
        {{"apply", "white", "--help"}, 0, "--keys LIST"},
    };
    for (const Usage& usage : cases) {
        std::string joined;
        for (const std::string& argument : usage.arguments) joined += argument + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = RunZevra(usage.arguments);
        EXPECT_EQ(run.status, usage.status);
        // Help succeeds and is printed on standard output; a usage error goes to standard error
        // and has to fit on one line.
        const std::string& text = usage.status == 0 ? run.output : run.errors;
        EXPECT_NE(text.find(usage.message), std::string::npos) << text;
        if (usage.status != 0) {
            EXPECT_EQ(CountLines(run.errors), 1u) << run.errors;
        }
    }
}

// ------------------------------------------------------------ list and info

TEST(ZevraModules, ListShowsEachNativeModuleFromItsPropertyList) {
    const ToolRun run = RunZevra({"list", host::ModuleDirectory()});
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const char* name : {"Depth", "White", "Alpha", "Black"}) {
        EXPECT_NE(run.output.find(host::ModulePath(name) + "\n  menu:         Zevra > \"" + name + " or Zevra\"\n"),
                  std::string::npos)
            << run.output;
    }
    EXPECT_NE(run.output.find("filter cases: 06 06 06 06 06 06 06 (every case: blank data, layer mask)"), std::string::npos);
    EXPECT_NE(run.output.find("enabled when: in (PSHOP_ImageMode, RGBMode, GrayScaleMode ) || PSHOP_ImageDepth == 16 \n"),
              std::string::npos);
    EXPECT_NE(run.output.find("processor:    x86-64, entry point PluginMain"), std::string::npos);
}

// `zevra list FOLDER` in 256 MiB of address space (the tool needs about 30),
// so that a reader without a memory budget fails at once.
ToolRun ListUnderMemoryLimit(const std::string& folder) {
    RunOptions limited;
    limited.beforeStart = [] {
        if (kSanitized) return;
        const rlimit addressSpace{rlim_t{256} << 20, rlim_t{256} << 20};
        setrlimit(RLIMIT_AS, &addressSpace);
    };
    return RunTool(ZEVRA_TOOL, {"list", folder}, limited);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A folder of modules with a few bad ones among them: each bad one gets one
// line naming it once, the others are listed, and what a module says of
// itself reaches the terminal escaped.
TEST(ZevraModules, ListReportsBadModulesAndListsTheOthers) {
    const ScratchFolder scratch;
    const fs::path& folder = scratch.folder;
    const fs::path good = folder / "Zevra_White.so";
    fs::copy_file(host::ModulePath("White"), good);

    // The White module with a menu name of the same length that would set a
    // terminal's colour and ring its bell.
    std::string error;
    auto file = host::ReadWholeFile(good.string(), error);
    ASSERT_TRUE(file) << error;
    const std::string stored = "White or Zevra ";
    const std::string hostile = "\x1B[31mRed\x07 Zevra";
    ASSERT_EQ(hostile.size(), stored.size());
    const auto at = std::search(file->begin(), file->end(), stored.begin(), stored.end());
    ASSERT_NE(at, file->end());
    std::copy(hostile.begin(), hostile.end(), at);
    std::ofstream(folder / "Zevra_Escape.so", std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));

    // A sparse 3 GB file, and one that only starts like a PE file.
    const fs::path huge = folder / "Zevra_Huge.8bf";
    std::ofstream(huge, std::ios::binary).put('M');
    fs::resize_file(huge, uintmax_t{3} << 30);
    const fs::path junk = folder / "Zevra_Junk.8bf";
    std::ofstream(junk, std::ios::binary) << "MZ" << std::string(200, '\0');

    const ToolRun run = ListUnderMemoryLimit(folder.string());
    EXPECT_EQ(run.status, 1) << "not every module was read\n" << run.errors;
    EXPECT_NE(run.output.find(good.string() + "\n  menu:         Zevra > \"White or Zevra\"\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Zevra > \"\\x1B[31mRed\\x07 Zevra\""), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find_first_of("\x1B\x07"), std::string::npos) << "raw control characters";
    EXPECT_EQ(Count(run.errors, "\n"), 2u) << run.errors;
    EXPECT_EQ(Count(run.errors, huge.string()), 1u) << run.errors;
    EXPECT_NE(run.errors.find(huge.string() + " has 3072 MiB; a module file has at most 64 MiB\n"), std::string::npos)
        << run.errors;
    EXPECT_EQ(Count(run.errors, junk.string()), 1u) << run.errors;
}

TEST(ZevraModules, InfoDecodesEveryProperty) {
    const ToolRun run = RunZevra({"info", "black"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("property list: signature 1, version 0, 11 properties"), std::string::npos) << run.output;
    // The eleven keys match the count in the line above. They are expected in reading order: fici
    // here is the code the mask test looks for as icif in the module's bytes.
    for (const char* key : {"kind", "name", "catg", "vers", "8664", "mode", "hstm", "enbl", "ms32", "flly", "fici"}) {
        // The line break, the indent and the blank after the key tie the match to the start of a
        // line, so a key that merely occurs inside a value does not count.
        EXPECT_NE(run.output.find(std::string("\n  ") + key + " "), std::string::npos) << key;
    }
    EXPECT_EQ(run.output.find("nabo"), std::string::npos);

    const ToolRun missing = RunZevra({"info", "/nonexistent/Zevra_White.8bf"});
    // A path that cannot be read gives 1 here, while apply turns down a .8bf name with 2.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("/nonexistent/Zevra_White.8bf"), std::string::npos);
}

}  // namespace
}  // namespace zevra::test
