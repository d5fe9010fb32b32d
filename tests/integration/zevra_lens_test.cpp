// zevra apply lens end to end, on pictures and maps ImageMagick drew: what the
// lens blurs and what it keeps sharp, the lines it says, the blur map, a map
// per photograph by a pattern (for Depth too), the maps it takes and refuses,
// and every refusal with its status and no output left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/zevra_test_files.h"
#include "tests/support/tool_runner.h"

namespace zevra::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConvert = "/usr/bin/convert";  // Debian's ImageMagick

void Draw(const std::string& arguments) {
    const std::string command = std::string(kConvert) + " " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A 96 x 64 photograph: a dark line every 8 pixels, sharp detail
// everywhere; its map at a quarter of its size: the left half near, the
// right half far.
class Lens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new ScratchFolder;
        const fs::path folder = files_->folder;
        Draw("-size 96x64 pattern:verticalsaw PNG24:" + (folder / "photo.png").string());
        Draw("-size 96x64 pattern:verticalsaw PNG48:" + (folder / "photo16.png").string());
        Draw("-size 96x64 pattern:verticalsaw -define png:bit-depth=8 -define png:color-type=0 " + (folder / "photo-gray.png").string());
        Draw("-size 24x16 xc:black -fill white -draw 'rectangle 0,0 11,15' -depth 8 -type Grayscale " +
             (folder / "map.png").string());
        Draw("-size 24x16 xc:black -fill white -draw 'rectangle 0,0 11,15' -depth 8 -type TrueColor " +
             (folder / "map-rgb.png").string());
        Draw("-size 24x16 xc:black -fill red -draw 'rectangle 0,0 11,15' -depth 8 " + (folder / "map-red.png").string());
        Draw("-size 24x24 xc:gray50 -depth 8 -type Grayscale " + (folder / "map-square.png").string());
        Draw("-size 24x16 xc:black -depth 8 -type Grayscale " + (folder / "map-unknown.png").string());
    }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }
    static std::string File(const std::string& name) { return files_->folder / name; }

    ToolRun Zevra(std::vector<std::string> arguments, const char* filter = "lens") {
        arguments.insert(arguments.begin(), {"apply", filter});
        return RunTool(ZEVRA_TOOL, arguments);
    }
    std::string Out(const std::string& name) const { return scratch_.folder / name; }

    // How much a row of the picture varies from pixel to pixel, over columns first..last.
    static double Detail(const TestImage& image, int y, int first, int last) {
        double sum = 0;
        for (int x = first; x < last; ++x) {
            const int channel = image.ColourChannels() - 1;  // green, or gray
            sum += std::abs(static_cast<double>(image.samples[image.At(y * image.width + x + 1, channel)]) -
                            image.samples[image.At(y * image.width + x, channel)]);
        }
        return sum / (last - first);
    }

    ScratchFolder scratch_;
    static ScratchFolder* files_;
};

ScratchFolder* Lens::files_ = nullptr;

TEST_F(Lens, BlursWhatLiesOffTheFocusAndKeepsTheFocusSharp) {
    for (const char* photo : {"photo.png", "photo16.png", "photo-gray.png"}) {
        const ToolRun run = Zevra({File(photo), "--depth-map", File("map.png"), "--focus-at", "10,30", "--blur", "6",
                                   "-o", Out("out.png")});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find(std::string(photo) + ": focus at 10,30 (depth 1.000); blur 6 px; light from "),
                  std::string::npos)
            << run.errors;
        const TestImage original = ReadTestImage(File(photo));
        const TestImage out = ReadTestImage(Out("out.png"));
        ASSERT_EQ(out.width, 96);
        ASSERT_EQ(out.height, 64);
        EXPECT_EQ(out.bitDepth, original.bitDepth);
        EXPECT_EQ(out.channels, original.channels);
        // The near half, in focus, as it was; the far half's stripes blurred away.
        for (int y : {5, 32, 60}) {
            EXPECT_NEAR(Detail(out, y, 2, 40), Detail(original, y, 2, 40), Detail(original, y, 2, 40) * 0.02) << photo;
            EXPECT_LT(Detail(out, y, 60, 94), Detail(original, y, 60, 94) * 0.3) << photo;
        }
    }
}

TEST_F(Lens, TheBlurMapHoldsEachPixelsCircle) {
    const ToolRun run = Zevra({File("photo.png"), "--depth-map", File("map.png"), "--focus-depth", "1", "--blur",
                               "10", "--save-blur", Out("blur.tif"), "-o", Out("out.png")});
    ASSERT_EQ(run.status, 0) << run.errors;
    const TestImage blur = ReadTestImage(Out("blur.tif"));
    ASSERT_EQ(blur.width, 96);
    EXPECT_EQ(blur.bitDepth, 16);
    EXPECT_EQ(blur.channels, 1);
    EXPECT_EQ(blur.samples[static_cast<size_t>(32 * 96 + 5)], 0);         // near: in focus
    EXPECT_EQ(blur.samples[static_cast<size_t>(32 * 96 + 90)], 10 * 256);  // far: 10 px × 256
    // A radius beyond what 16 bits hold is stored as the largest, and said so.
    const ToolRun wide = Zevra({File("photo.png"), "--depth-map", File("map.png"), "--focus-depth", "1", "--blur",
                                "300", "--save-blur", Out("wide.png"), "-o", Out("out.png")});
    ASSERT_EQ(wide.status, 0) << wide.errors;
    EXPECT_EQ(ReadTestImage(Out("wide.png")).samples[static_cast<size_t>(32 * 96 + 90)], 65535);
    EXPECT_NE(wide.errors.find("warning: " + Out("wide.png") + ": radii beyond 256 px are stored as 256 px"),
              std::string::npos)
        << wide.errors;
}

TEST_F(Lens, MapsTakenAndWarnedAbout) {
    // A gray map stored as RGB is as good as the gray one.
    ToolRun run = Zevra({File("photo.png"), "--depth-map", File("map.png"), "--focus-at", "10,30", "-o", Out("gray.png")});
    ASSERT_EQ(run.status, 0) << run.errors;
    run = Zevra({File("photo.png"), "--depth-map", File("map-rgb.png"), "--focus-at", "10,30", "-o", Out("rgb.png")});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(ReadTestImage(Out("gray.png")).samples, ReadTestImage(Out("rgb.png")).samples);
    // A map of another shape is stretched, with a warning.
    run = Zevra({File("photo.png"), "--depth-map", File("map-square.png"), "-o", Out("square.png")});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("warning: " + File("photo.png") + ": the depth map is 24 x 24, the picture 96 x 64"),
              std::string::npos)
        << run.errors;
    // Depth says where its focus came from too, for --focus-at as well.
    run = Zevra({File("photo.png"), "--depth-map", File("map.png"), "--focus-at", "80,3", "-o", Out("depth.png")},
                "depth");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("photo.png: focus at 80,3 (depth 0.000)"), std::string::npos) << run.errors;
}

TEST_F(Lens, UnknownDepthIsFilledFromTheFartherSide) {
    // The map's left half near (white), its right half 0, marked unknown: the
    // runs of unknown take the only known side, near; a wholly unknown map fails.
    const ToolRun filled = Zevra({File("photo.png"), "--depth-map", File("map.png"), "--unknown-depth", "0",
                                  "--focus-depth", "1", "--save-blur", Out("blur.png"), "-o", Out("out.png")});
    ASSERT_EQ(filled.status, 0) << filled.errors;
    const TestImage blur = ReadTestImage(Out("blur.png"));
    EXPECT_EQ(*std::max_element(blur.samples.begin(), blur.samples.end()), 0);
    // Depth's mask from the same filled map: sharp everywhere.
    const ToolRun depth = Zevra({File("photo.png"), "--depth-map", File("map.png"), "--unknown-depth", "0",
                                 "--focus-depth", "1", "--save-mask", Out("mask.png"), "-o", Out("depth.png")},
                                "depth");
    ASSERT_EQ(depth.status, 0) << depth.errors;
    const TestImage mask = ReadTestImage(Out("mask.png"));
    EXPECT_EQ(*std::min_element(mask.samples.begin(), mask.samples.end()), 255);
    const ToolRun none = Zevra({File("photo.png"), "--depth-map", File("map-unknown.png"), "--unknown-depth", "0",
                                "-o", Out("none.png")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.errors.find("no depth is known"), std::string::npos) << none.errors;
    EXPECT_FALSE(fs::exists(Out("none.png")));
}

TEST_F(Lens, APatternGivesEachPhotographItsOwnMap) {
    const fs::path shots = scratch_.folder / "shots";
    fs::create_directory(shots);
    for (const char* name : {"a", "b", "c"}) fs::copy_file(File("photo.png"), shots / (std::string(name) + ".png"));
    fs::copy_file(File("map.png"), shots / "a-depth.png");
    fs::copy_file(File("map-square.png"), shots / "b-depth.png");  // c has none
    for (const char* filter : {"lens", "depth"}) {
        const fs::path out = scratch_.folder / (std::string("out-") + filter);
        const ToolRun run = Zevra({(shots / "a.png").string(), (shots / "b.png").string(), (shots / "c.png").string(),
                                   "--depth-map", "{name}-depth.png", "--out-dir", out.string()},
                                  filter);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_TRUE(fs::exists(out / "a.png")) << filter;
        EXPECT_TRUE(fs::exists(out / "b.png")) << filter;
        EXPECT_FALSE(fs::exists(out / "c.png")) << filter;
        EXPECT_NE(run.errors.find("its depth map " + (shots / "c-depth.png").string() + ": "), std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find("b.png: the depth map is 24 x 24"), std::string::npos) << run.errors;
    }
}

// Mean squared difference in dB, inside a margin where the truth saw light
// from beyond the crop that a renderer given the crop alone cannot.
double PsnrInside(const TestImage& picture, const TestImage& truth, int margin) {
    double squares = 0;
    size_t count = 0;
    for (int y = margin; y < truth.height - margin; ++y) {
        for (int x = margin; x < truth.width - margin; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double difference = static_cast<double>(picture.samples[picture.At(y * truth.width + x, c)]) -
                                          truth.samples[truth.At(y * truth.width + x, c)];
                squares += difference * difference;
                ++count;
            }
        }
    }
    return 10.0 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(count)));
}

TEST_F(Lens, NearThePathTracedLens) {
    // Crops of path-traced scenes (tests/data/lens/), refocused with the
    // focus and blur of their thin-lens renders. One run reached 32.7 dB on
    // the fence and 26.9 on the portrait, where the photograph itself scores
    // 18.9 and 21.8.
    struct Case {
        const char* crop;
        const char* focus;
        const char* blur;
        double least;
    };
    const Case cases[] = {
        {"fence-background", "0", "22", 28.0},
        {"portrait-subject", "0.293324", "31.1317", 24.0},
    };
    const std::string data = std::string(ZEVRA_SOURCE_DIR) + "/tests/data/lens/";
    for (const Case& c : cases) {
        const std::string out = Out(std::string(c.crop) + ".png");
        const ToolRun run = Zevra({data + c.crop + "-photo.png", "--depth-map", data + c.crop + "-nearness.png",
                                   "--focus-depth", c.focus, "--blur", c.blur, "-o", out});
        ASSERT_EQ(run.status, 0) << run.errors;
        const TestImage truth = ReadTestImage(data + c.crop + "-lens.png");
        EXPECT_GE(PsnrInside(ReadTestImage(out), truth, 22), c.least) << c.crop;
    }
}

TEST_F(Lens, RefusalsLeaveNothingBehind) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const std::string photo = File("photo.png");
    const std::string map = File("map.png");
    const Case cases[] = {
        {{photo}, 2, "lens refocuses from a depth map"},
        {{photo, "--depth-map", map, "--full-blur-at", "0.3"}, 2, "--full-blur-at is for the filter modules"},
        {{photo, "--depth-map", map, "--keys", "shift"}, 2, "--keys is for the filter modules"},
        {{photo, "--depth-map", map, "--mask", map}, 2, "--mask is for the filter modules"},
        {{photo, "--depth-map", map, "--blur", "-1"}, 2, "--blur takes a radius in pixels from 0 to 1000"},
        {{photo, "--depth-map", map, "--blur", "wide"}, 2, "--blur takes a number, not 'wide'"},
        {{photo, "--depth-map", map, "--blades", "2"}, 2, "--blades takes 0 (a round opening) or 3 to 16"},
        {{photo, "--depth-map", map, "--rotation", "30"}, 2, "--rotation turns the aperture's blades"},
        {{photo, "--depth-map", map, "--highlight-gain", "0.5"}, 2, "--highlight-gain takes a gain from 1"},
        {{photo, "--depth-map", map, "--highlight-threshold", "0"}, 2, "--highlight-threshold takes a level"},
        {{photo, "--depth-map", map, "--no-highlights", "--highlight-gain", "4"}, 2, "give one"},
        {{photo, "--depth-map", map, "--save-blur", "b.jpg"}, 2, "--save-blur writes a PNG or TIFF"},
        {{photo, "--depth-map", map, "--save-blur", photo}, 2, "the blur map would overwrite an input"},
        {{photo, "--depth-map", map, "--save-blur", Out("refused.png")}, 2,
         "the output and the picture saved beside it are one file"},
        {{photo, "--depth-map", map, "--save-blur", "/no-such-folder/b.png"}, 1,
         "/no-such-folder/b.png: --save-blur cannot write into /no-such-folder: No such file or directory"},
        {{photo, "--depth-map", "embedded", "--unknown-depth", "0"}, 2, "--unknown-depth is for a depth-map file"},
        {{"-", "--depth-map", "{name}-depth.png"}, 2, "standard input (-) has no name for --depth-map's {name}"},
        {{photo, "--depth-map", File("map-red.png")}, 1, "the depth map is in colour"},
        {{photo, "--depth-map", map, "--focus-at", "96,0"}, 1, "--focus-at 96,0 lies outside the picture of 96 x 64"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        const std::string out = Out("refused.png");
        arguments.insert(arguments.end(), {"-o", out});
        const ToolRun run = Zevra(arguments);
        EXPECT_EQ(run.status, c.status) << arguments.back() << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_FALSE(fs::exists(out)) << run.errors;
    }
    // The lens's options are the lens's; --save-blur belongs to one photograph.
    ToolRun run = Zevra({photo, "--depth-map", map, "--blur", "4", "-o", Out("x.png")}, "depth");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--blur is for the lens"), std::string::npos) << run.errors;
    run = Zevra({photo, File("photo16.png"), "--depth-map", "{name}-d.png", "--save-blur", Out("b.png"), "--out-dir",
                 Out("batch")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--save-blur names one file"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(Out("batch")));
}

}  // namespace
}  // namespace zevra::test
