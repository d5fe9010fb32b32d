// The plug-in inside GIMP: one batch run of GIMP (Script-Fu, no display) with a
// private profile under the build folder runs every case below on small PNG
// fixtures and exports the layer; each test then compares the export sample for
// sample with what the command-line tool makes of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gimp_batch_images.h"
#include "tests/support/gimp_batch_run.h"
#include "imaging/image_files.h"

namespace {

namespace fs = std::filesystem;
using namespace zevra::gimp_shared::batch;

const fs::path kWorkFolder = ZEVRA_GIMP_TEST_DIR;
const fs::path kFixtures = kWorkFolder / "fixtures";
const fs::path kExports = kWorkFolder / "exports";
const fs::path kExpected = kWorkFolder / "expected";

enum class Kind {
    WholeImage,          // no selection: the export equals the tool's result
    RectangleSelection,  // inside: the tool's result on the selected part; outside: the fixture
    EllipseSelection,    // each pixel the fixture's or the tool's result, only the fixture's outside the bounds
    LastValues,          // run with last values after a run with the case's keys on another image
    Refusal,             // the procedure fails with the message; the layer is as before the call
};

struct BatchCase {
    const char* name;
    const char* filter;   // depth, white, alpha or black
    const char* fixture;  // a file in kFixtures, without ".png"
    bool mask = false;    // with a layer mask painted from mask8.png or mask16.png
    const char* arguments = "";  // the procedure's arguments after the drawable
    const char* toolKeys = "";   // the same choice as `zevra apply --keys`
    Kind kind = Kind::WholeImage;
    // Refusals: Scheme run on `image` before the call and after it (before the
    // export), whether the layer is exported before the call to compare with
    // (else the fixture is), and words of the message.
    const char* setup = "";
    const char* after = "";
    bool exportBefore = false;
    const char* message = "";
    const char* runMode = "RUN-NONINTERACTIVE";  // of a refusal's call
    const char* drawable = "layer";               // Scheme: the drawable the procedure is given
    const char* toolLens = nullptr;               // Refocus: `zevra apply lens` with these options and the map
};

void PrintTo(const BatchCase& batchCase, std::ostream* out) { *out << batchCase.name; }

const BatchCase kCases[] = {
    {"white_rgba8", "white", "rgba8"},
    {"white_rgb8", "white", "rgb8"},
    {"white_graya8", "white", "graya8"},
    {"white_gray8_unchanged", "white", "gray8"},
    {"white_rgba16", "white", "rgba16"},
    {"white_graya16", "white", "graya16"},
    {"black_rgba8", "black", "rgba8"},
    {"black_graya8", "black", "graya8"},
    {"black_rgb16", "black", "rgb16"},
    {"black_rgba16", "black", "rgba16"},
    {"alpha_rgba8", "alpha", "rgba8", false, "0 0 0"},
    {"alpha_rgba8_red_blue", "alpha", "rgba8", false, "1 0 1", "shift,space"},
    {"alpha_rgb8_green", "alpha", "rgb8", false, "0 1 0", "ctrl"},
    {"alpha_graya8_red", "alpha", "graya8", false, "1 0 0", "shift"},
    {"alpha_rgba16_all", "alpha", "rgba16", false, "1 1 1", "shift,ctrl,space"},
    {"alpha_rgba16_green", "alpha", "rgba16", false, "0 1 0", "ctrl"},
    {"alpha_rgb16_red_unchanged", "alpha", "rgb16", false, "1 0 0", "shift"},
    {"alpha_graya16", "alpha", "graya16", false, "0 0 0"},
    {"depth_rgba8", "depth", "rgba8", true, "0"},
    {"depth_rgba8_double", "depth", "rgba8", true, "3", "shift"},
    {"depth_rgb8_half", "depth", "rgb8", true, "2", "ctrl"},
    {"depth_rgba16_fifth", "depth", "rgba16", true, "1", "space"},
    {"depth_rgb16_double", "depth", "rgb16", true, "3", "shift"},
    {"alpha_last_values", "alpha", "rgba8", false, "1 0 1", "shift,space", Kind::LastValues},
    {"white_rectangle_rgba8", "white", "rgba8", false, "", "", Kind::RectangleSelection},
    {"depth_rectangle_rgba16", "depth", "rgba16", true, "3", "shift", Kind::RectangleSelection},
    {"black_ellipse_rgba8", "black", "rgba8", false, "", "", Kind::EllipseSelection},
    // Right after Layer > Mask > Add Layer Mask the mask is the active item: Depth runs on its layer.
    {.name = "depth_on_its_layer_mask", .filter = "depth", .fixture = "rgba8", .mask = true, .arguments = "2",
     .toolKeys = "ctrl", .drawable = "(car (gimp-layer-get-mask layer))"},
    {.name = "depth_refused_without_mask", .filter = "depth", .fixture = "rgba8", .arguments = "0",
     .kind = Kind::Refusal, .message = "needs a layer mask"},
    {.name = "depth_refused_on_gray", .filter = "depth", .fixture = "graya8", .mask = true, .arguments = "0",
     .kind = Kind::Refusal, .message = "works on RGB layers"},
    {.name = "black_refused_on_layer_mask", .filter = "black", .fixture = "rgba8", .mask = true,
     .kind = Kind::Refusal, .message = "not on a layer mask", .drawable = "(car (gimp-layer-get-mask layer))"},
    {.name = "white_refused_on_float", .filter = "white", .fixture = "rgba16", .kind = Kind::Refusal,
     .setup = "(gimp-image-convert-precision image PRECISION-FLOAT-GAMMA)",
     .after = "(gimp-image-convert-precision image PRECISION-U16-GAMMA)",
     .message = "needs 8-bit or 16-bit integer precision"},
    {.name = "alpha_refused_on_indexed", .filter = "alpha", .fixture = "rgb8", .arguments = "0 0 0",
     .kind = Kind::Refusal,
     .setup = "(gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\")",
     .exportBefore = true, .message = "does not work on indexed images"},
    {.name = "alpha_refused_keep_not_0_or_1", .filter = "alpha", .fixture = "rgba8", .arguments = "2 0 0",
     .kind = Kind::Refusal, .message = "are each 0 or 1"},
    {.name = "depth_refused_strength_4", .filter = "depth", .fixture = "rgba8", .mask = true, .arguments = "4",
     .kind = Kind::Refusal, .message = "strength is 0, 1, 2 or 3"},
    // Refocus with the lens, its map a layer or a channel of gray files as the user sees them.
    {.name = "refocus_map_layer_rgba8", .filter = "refocus", .fixture = "rgba8",
     .arguments = "(zevra-map-layer image layer \"MAP8\") 0 0 0.3 0 0 0.1 6 0 0 1",
     .toolLens = "--focus-depth 0.3 --in-focus 0.1 --blur 6"},
    {.name = "refocus_map_channel_rgb16_point", .filter = "refocus", .fixture = "rgb16",
     .arguments = "(zevra-map-channel image layer \"MAP16\") 1 1 0.5 8 5 0 5 6 15 0",
     .toolLens = "--far-is-bright --focus-at 8,5 --blur 5 --blades 6 --rotation 15 --no-highlights"},
    {.name = "refocus_refused_on_gray", .filter = "refocus", .fixture = "graya8",
     .arguments = "(zevra-map-layer image layer \"MAP8\") 0 0 0.3 0 0 0.1 6 0 0 1", .kind = Kind::Refusal,
     .message = "works on RGB layers"},
    {.name = "black_refused_unknown_run_mode", .filter = "black", .fixture = "rgba8", .kind = Kind::Refusal,
     .message = "unknown run mode 7", .runMode = "7"},
};

// ---- fixtures -------------------------------------------------------------

int BitDepthOf(const BatchCase& batchCase) { return std::string(batchCase.fixture).ends_with("16") ? 16 : 8; }

fs::path FixturePath(const std::string& name) { return kFixtures / (name + ".png"); }

// Cases share a fixture loaded once into GIMP, with its mask if it has one.
std::string FixtureKey(const BatchCase& batchCase) {
    return std::string(batchCase.fixture) + (batchCase.mask ? "_mask" : "");
}

// The layer mask as GIMP holds it, exported: what the tool is given as --mask.
fs::path GimpMaskPath(const BatchCase& batchCase) { return kExports / (FixtureKey(batchCase) + "_gimp.png"); }

// A depth map for Refocus: near (bright) at the top left, far at the bottom
// right, smaller than the fixtures as depth estimators' maps are.
RasterImage DepthMap(int bitDepth) {
    RasterImage map = zevra::imaging::BlankImage(6, 4, 1, false, bitDepth);
    const int full = bitDepth == 16 ? 65535 : 255;
    for (int y = 0; y < map.height; ++y) {
        for (int x = 0; x < map.width; ++x) {
            map.SetSample(static_cast<size_t>(y * map.width + x), static_cast<uint16_t>(full - (x * 7 + y * 11) * full / 68));
        }
    }
    return map;
}

void WriteFixtures() {
    for (int bitDepth : {8, 16}) {
        const std::string bits = std::to_string(bitDepth);
        WritePng(FixturePath("gray" + bits), Fixture(1, false, bitDepth));
        WritePng(FixturePath("graya" + bits), Fixture(1, true, bitDepth));
        WritePng(FixturePath("rgb" + bits), Fixture(3, false, bitDepth));
        WritePng(FixturePath("rgba" + bits), Fixture(3, true, bitDepth));
        WritePng(FixturePath("mask" + bits), Mask(bitDepth));
        WritePng(FixturePath("map" + bits), DepthMap(bitDepth));
    }
}

// ---- the batch run --------------------------------------------------------

std::string Quoted(const fs::path& path) { return zevra::gimp_shared::batch::Quoted(path.string()); }

fs::path ExportPath(const BatchCase& batchCase) { return kExports / (std::string(batchCase.name) + ".png"); }
fs::path BeforePath(const BatchCase& batchCase) {
    return kExports / (std::string(batchCase.name) + "_before.png");
}

std::string Call(const BatchCase& batchCase, const char* runMode, const char* image = "image",
                 const char* layer = "layer") {
    std::ostringstream call;
    const std::string drawable = std::string(batchCase.drawable) == "layer" ? layer : batchCase.drawable;
    std::string arguments = batchCase.arguments;
    for (const char* bits : {"8", "16"}) {
        const std::string name = std::string("MAP") + bits;
        if (const size_t at = arguments.find(name); at != std::string::npos) {
            arguments.replace(at, name.size(), FixturePath(std::string("map") + bits).string());
        }
    }
    call << "(plug-in-zevra-" << batchCase.filter << " " << runMode << " " << image << " " << drawable << " "
         << arguments << ")";
    return call.str();
}

std::string SelectArea(const char* shape) {
    std::ostringstream select;
    select << "(gimp-image-select-" << shape << " image CHANNEL-OP-REPLACE " << kSelection.x << " " << kSelection.y
           << " " << kSelection.width << " " << kSelection.height << ") ";
    return select.str();
}

std::string RunProcedure(const BatchCase& batchCase) {
    std::ostringstream run;
    run << "(lambda (image layer) " << batchCase.setup << " ";
    switch (batchCase.kind) {
        case Kind::WholeImage: run << Call(batchCase, "RUN-NONINTERACTIVE"); break;
        case Kind::RectangleSelection:
            run << SelectArea("rectangle") << Call(batchCase, "RUN-NONINTERACTIVE");
            break;
        case Kind::EllipseSelection:
            run << "(gimp-context-set-antialias FALSE) (gimp-context-set-feather FALSE) " << SelectArea("ellipse")
                << Call(batchCase, "RUN-NONINTERACTIVE");
            break;
        case Kind::LastValues: {
            // The last values' call passes no choice of its own: the same
            // number of arguments, all 0.
            BatchCase zeros = batchCase;
            zeros.arguments = std::string(batchCase.filter) == "alpha" ? "0 0 0" : "0";
            run << "(let* ((other (zevra-copy \"" << FixtureKey(batchCase) << "\")) (other-layer (zevra-layer other))) "
                << Call(batchCase, "RUN-NONINTERACTIVE", "other", "other-layer")
                << " (gimp-image-delete other)) " << Call(zeros, "RUN-WITH-LAST-VALS");
            break;
        }
        case Kind::Refusal:
            if (batchCase.exportBefore) run << "(zevra-export image layer " << Quoted(BeforePath(batchCase)) << ") ";
            run << Call(batchCase, batchCase.runMode);
            break;
    }
    run << ")";
    return run.str();
}

void WriteBatchScript(const fs::path& script, const fs::path& report) {
    std::ofstream out(script);
    out << "(load " << Quoted(ZEVRA_GIMP_BATCH_HELPERS) << ")\n";
    out << "(zevra-open-report " << Quoted(report) << ")\n";
    std::set<std::string> loaded;
    for (const BatchCase& batchCase : kCases) {
        if (!loaded.insert(FixtureKey(batchCase)).second) continue;
        out << "(zevra-fixture \"" << FixtureKey(batchCase) << "\" " << Quoted(FixturePath(batchCase.fixture)) << " ";
        if (batchCase.mask) {
            out << Quoted(FixturePath("mask" + std::to_string(BitDepthOf(batchCase)))) << " "
                << Quoted(GimpMaskPath(batchCase)) << ")\n";
        } else {
            out << "#f #f)\n";
        }
    }
    for (const BatchCase& batchCase : kCases) {
        out << "(zevra-case \"" << batchCase.name << "\" \"" << FixtureKey(batchCase) << "\"\n  "
            << RunProcedure(batchCase) << "\n  (lambda (image) " << batchCase.after << ")\n  "
            << Quoted(ExportPath(batchCase)) << ")\n";
    }
    out << "(zevra-close-report)\n";
}

BatchRun RunGimp() {
    fs::remove_all(kWorkFolder);
    for (const fs::path& folder : {kFixtures, kExports, kExpected}) fs::create_directories(folder);
    WriteFixtures();
    const fs::path profile = kWorkFolder / "profile";
    MakeProfile(profile, ZEVRA_GIMP_PLUGIN_DIR, "zevra-gimp",
                {"brushes", "dynamics", "fonts", "gradients", "palettes", "patterns", "tool-presets", "templates",
                 "scripts"});
    const fs::path script = kWorkFolder / "cases.scm", report = kWorkFolder / "report.txt";
    WriteBatchScript(script, report);
    setenv("GIMP2_DIRECTORY", profile.c_str(), 1);
    setenv("XDG_CACHE_HOME", (kWorkFolder / "cache").c_str(), 1);
    return RunBatch(std::string(ZEVRA_GIMP_CONSOLE) + " -i -d -f -b '(load " + Quoted(script) +
                        ")' -b '(gimp-quit 0)'",
                    kWorkFolder / "gimp.log", report);
}

const BatchRun& TheBatchRun() {
    static const BatchRun run = RunGimp();
    return run;
}

// ---- expected results -----------------------------------------------------

fs::path ToolOn(const BatchCase& batchCase, const fs::path& input, const fs::path& mask, const std::string& suffix) {
    const fs::path output = kExpected / (std::string(batchCase.name) + suffix + ".png");
    const bool lens = batchCase.toolLens != nullptr;
    std::string command = std::string(lens ? "lens" : batchCase.filter) + " " + Quoted(input) + " -o " + Quoted(output);
    if (lens) {
        const std::string bits = std::to_string(BitDepthOf(batchCase));
        command += " --depth-map " + Quoted(FixturePath("map" + bits)) + " " + batchCase.toolLens;
    }
    if (!mask.empty()) command += " --mask " + Quoted(mask);
    if (*batchCase.toolKeys != '\0') command += std::string(" --keys ") + batchCase.toolKeys;
    RunTool(ZEVRA_CLI, command);
    return output;
}

fs::path ToolResult(const BatchCase& batchCase) {
    return ToolOn(batchCase, FixturePath(batchCase.fixture), batchCase.mask ? GimpMaskPath(batchCase) : "", "");
}

// The tool on the selected part alone: the filter rectangle is the selection's bounds.
fs::path ToolResultOnSelection(const BatchCase& batchCase) {
    const std::string name = batchCase.name;
    const fs::path part = kExpected / (name + "_input_part.png"), maskPart = kExpected / (name + "_mask_part.png");
    WritePng(part, Crop(ReadPng(FixturePath(batchCase.fixture)), kSelection));
    if (batchCase.mask) WritePng(maskPart, Crop(ReadPng(GimpMaskPath(batchCase)), kSelection));
    return ToolOn(batchCase, part, batchCase.mask ? maskPart : "", "_part");
}

// ---- comparisons ----------------------------------------------------------

class GimpBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(GimpBatch, ExportMatches) {
    const BatchCase& batchCase = GetParam();
    const BatchRun& run = TheBatchRun();
    const auto outcome = run.outcomes.find(batchCase.name);
    ASSERT_NE(outcome, run.outcomes.end()) << "GIMP did not report the case\n" << run.log;
    const RasterImage exported = ReadPng(ExportPath(batchCase));
    const RasterImage fixture = ReadPng(FixturePath(batchCase.fixture));

    switch (batchCase.kind) {
        case Kind::WholeImage:
        case Kind::LastValues:
            ASSERT_EQ(outcome->second, "ok");
            EXPECT_TRUE(SameImage(exported, ReadPng(ToolResult(batchCase))));
            break;
        case Kind::RectangleSelection: {
            ASSERT_EQ(outcome->second, "ok");
            const RasterImage part = ReadPng(ToolResultOnSelection(batchCase));
            ASSERT_TRUE(SameShape(exported, fixture)) << Shape(exported);
            EXPECT_TRUE(SamePixels(exported, [&](int x, int y) {
                if (!kSelection.Contains(x, y)) return PixelAt(fixture, x, y);
                return PixelAt(part, x - kSelection.x, y - kSelection.y);
            }));
            break;
        }
        case Kind::EllipseSelection: {
            ASSERT_EQ(outcome->second, "ok");
            const RasterImage whole = ReadPng(ToolResult(batchCase));
            ASSERT_TRUE(SameShape(exported, fixture)) << Shape(exported);
            int filtered = 0, kept = 0;
            EXPECT_TRUE(SamePixels(exported, [&](int x, int y) {
                const std::vector<uint16_t> got = PixelAt(exported, x, y), before = PixelAt(fixture, x, y);
                if (!kSelection.Contains(x, y) || got == before) return before;
                ++filtered;
                return PixelAt(whole, x, y);
            }));
            for (int y = kSelection.y; y < kSelection.y + kSelection.height; ++y) {
                for (int x = kSelection.x; x < kSelection.x + kSelection.width; ++x) {
                    if (PixelAt(exported, x, y) == PixelAt(fixture, x, y) && PixelAt(whole, x, y) != PixelAt(fixture, x, y)) ++kept;
                }
            }
            EXPECT_GT(filtered, 0) << "nothing inside the ellipse was filtered";
            EXPECT_GT(kept, 0) << "the corners of the ellipse's bounds were filtered too";
            break;
        }
        case Kind::Refusal: {
            EXPECT_TRUE(outcome->second.starts_with("error ")) << outcome->second;
            EXPECT_NE(outcome->second.find(batchCase.message), std::string::npos) << outcome->second;
            EXPECT_TRUE(SameImage(exported, batchCase.exportBefore ? ReadPng(BeforePath(batchCase)) : fixture));
            break;
        }
    }
}

// At 16 bits the samples a filter leaves alone, or copies from another plane
// of the same pixel, keep the layer's own values, not the 15-bit round trip:
// the colour under Alpha with every key held, Depth's sharp pixels (the
// mask's white columns) whole, and Black's gray of red on an RGB layer.
TEST(GimpExactSamples, SixteenBitSamplesKeepTheLayersOwnValues) {
    const BatchRun& run = TheBatchRun();
    struct ExactCase {
        const char* name;
        // Whether the exported sample at (x, y, channel) must equal the fixture's
        // at (x, y, source channel), and which source channel that is (-1: none).
        int (*source)(int x, int channel);
    };
    const ExactCase cases[] = {
        {"alpha_rgba16_all", [](int, int channel) { return channel < 3 ? channel : -1; }},
        {"depth_rgba16_fifth", [](int x, int channel) { return x < 4 ? channel : -1; }},
        {"depth_rgb16_double", [](int x, int channel) { return x < 4 ? channel : -1; }},
        {"black_rgb16", [](int, int) { return 0; }},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchCase* batchCase = nullptr;
        for (const BatchCase& known : kCases) {
            if (std::string(known.name) == c.name) batchCase = &known;
        }
        ASSERT_NE(batchCase, nullptr);
        ASSERT_EQ(run.outcomes.at(c.name), "ok");
        const RasterImage exported = ReadPng(ExportPath(*batchCase));
        const RasterImage fixture = ReadPng(FixturePath(batchCase->fixture));
        ASSERT_EQ(exported.bitDepth, 16);
        ASSERT_EQ(exported.colourChannels, fixture.colourChannels);
        int checked = 0;
        for (int y = 0; y < exported.height; ++y) {
            for (int x = 0; x < exported.width; ++x) {
                const std::vector<uint16_t> got = PixelAt(exported, x, y), own = PixelAt(fixture, x, y);
                for (size_t channel = 0; channel < got.size(); ++channel) {
                    const int source = c.source(x, static_cast<int>(channel));
                    if (source < 0 || static_cast<size_t>(source) >= own.size()) continue;
                    ++checked;
                    EXPECT_EQ(got[channel], own[static_cast<size_t>(source)])
                        << "at (" << x << ", " << y << ") channel " << channel;
                }
            }
        }
        EXPECT_GT(checked, 0);
    }
}

// What GIMP registered, as it wrote it to the profile's plug-in cache: each
// procedure in Filters > Zevra under its module's menu name, trailing space
// trimmed and an ellipsis where a dialog opens, with its arguments.
TEST(GimpRegistration, FiveProceduresUnderFiltersZevra) {
    TheBatchRun();
    const std::string pluginrc = ReadText(kWorkFolder / "profile" / "pluginrc");
    const struct {
        const char* procedure;
        const char* label;
        const char* lastArgument;
        int argumentCount;
    } kProcedures[] = {{"plug-in-zevra-depth", "Depth or Zevra...", "strength", 4},
                       {"plug-in-zevra-white", "White or Zevra", "drawable", 3},
                       {"plug-in-zevra-alpha", "Alpha or Zevra...", "keep-blue", 6},
                       {"plug-in-zevra-black", "Black or Zevra", "drawable", 3},
                       {"plug-in-zevra-refocus", "Refocus...", "highlights", 14}};
    for (const auto& expected : kProcedures) {
        const size_t start = pluginrc.find(std::string("(proc-def \"") + expected.procedure + "\"");
        ASSERT_NE(start, std::string::npos) << expected.procedure << " is not registered\n" << pluginrc;
        const std::string entry = pluginrc.substr(start, pluginrc.find("(proc-def", start + 1) - start);
        EXPECT_NE(entry.find(std::string("\"") + expected.label + "\"\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("(menu-path \"<Image>/Filters/Zevra\")"), std::string::npos) << entry;
        EXPECT_NE(entry.find(std::string("\"") + expected.lastArgument + "\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("\n         " + std::to_string(expected.argumentCount) + " 0\n"), std::string::npos)
            << expected.argumentCount << " arguments, no return value\n" << entry;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GimpBatch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BatchCase>& param) { return std::string(param.param.name); });

}  // namespace
