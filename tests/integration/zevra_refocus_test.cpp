// zevra apply depth --depth-map end to end: on photographs whose depth maps
// other programs wrote (ImageMagick, exiftool, heif-enc; see
// tests/fixtures/depth/), the masks it makes, the depth each kind of embedded
// map decodes to, --save-mask then --mask giving the same output, and every
// refusal with its status and no output left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/zevra_test_files.h"
#include "tests/support/tool_runner.h"

namespace zevra::test {
namespace {

namespace fs = std::filesystem;

// Fixture for runs of the real command-line tool. The Python script writes the input pictures once
// for the whole suite, while each test gets its own scratch folder for outputs, since gtest builds
// a new fixture object per test. Tests read masks back through SavedMask or check the exit status
// and the text the tool puts on its error stream.
class Refocus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new ScratchFolder;
        const std::string command = "python3 " + std::string(ZEVRA_SOURCE_DIR) +
                                    "/tests/fixtures/depth/make-depth-fixtures.py " + fixtures_->folder.string();
        // An assertion in a static void function returns from it, so a failed script is reported
        // here with the command that was run, ahead of the confusing errors its absent pictures
        // would cause.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    static std::string Fixture(const std::string& name) { return *fixtures_ / name; }

    // Taken by value because the subcommand words are put in front; callers pass just what follows
    // "apply depth".
    ToolRun Zevra(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"apply", "depth"});
        return RunTool(ZEVRA_TOOL, arguments);
    }

    // Runs Depth on photo with the depth options and returns the saved mask.
    TestImage SavedMask(const std::string& photo, std::vector<std::string> options) {
        const std::string mask = scratch_ / "mask.png";
        // Several tests call this more than once with the same scratch folder. Without the
        // removal, a run that wrote no mask would hand back the mask of the call before.
        fs::remove(mask);
        options.insert(options.begin(), photo);
        // The braced list has to deduce a single element type, so the literals are wrapped in
        // std::string to match the paths beside them.
        for (const std::string& option : {std::string("--save-mask"), mask, std::string("-o"), scratch_ / "out.png"})
            options.push_back(option);
        const ToolRun run = Zevra(options);
        // EXPECT and not ASSERT, because gtest's fatal assertions can't be used in a function that
        // returns a value. After a failed run the caller may therefore get a default TestImage,
        // which is why tests check sizes before indexing.
        EXPECT_EQ(run.status, 0) << run.errors;
        return fs::exists(mask) ? ReadTestImage(mask) : TestImage{};
    }

    // Reads the first channel, which is enough for the one-channel masks here. It does no range
    // check of its own, so x and y must lie inside the image.
    static uint16_t At(const TestImage& image, int x, int y) { return image.samples[image.At(y * image.width + x, 0)]; }

    ScratchFolder scratch_;
    // Shared by the tests of the suite, which only read from it; outputs belong in scratch_.
    static ScratchFolder* fixtures_;
};

ScratchFolder* Refocus::fixtures_ = nullptr;

TEST_F(Refocus, PlainMapStretchedToThePhotoAtItsDepth) {
    // A 24 x 32 16-bit map for a 64 x 48 photo, nearness falling left to right.
    const TestImage mask = SavedMask(Fixture("photo.png"),
                                     {"--depth-map", Fixture("near-left-16.png"), "--focus-depth", "1",
                                      "--in-focus", "0.2", "--full-blur-at", "0.4"});
    // Fatal, because the pixel reads below index up to column 63 and row 47.
    ASSERT_EQ(mask.width, 64);
    ASSERT_EQ(mask.height, 48);
    EXPECT_EQ(mask.bitDepth, 8);  // the photograph's depth
    EXPECT_EQ(mask.ColourChannels(), 1);
    // The first and last rows, so a map that isn't stretched over the full height shows up.
    for (int y : {0, 47}) {
        EXPECT_EQ(At(mask, 0, y), 255);   // the nearest column is the focus
        EXPECT_EQ(At(mask, 63, y), 0);    // the farthest lies beyond the full blur
        // Not strictly falling: the mask is flat at 255 within 0.2 of the focus and flat at 0 from
        // 0.4 on, so neighbours may be equal.
        for (int x = 1; x < 64; ++x) EXPECT_LE(At(mask, x, y), At(mask, x - 1, y)) << x;
    }
    // --far-is-bright reads the same map the other way round.
    const TestImage flipped = SavedMask(Fixture("photo.png"), {"--depth-map", Fixture("near-left-16.png"),
                                                               "--far-is-bright", "--focus-depth", "1"});
    // Focus depth 1 still means the nearest point, but with the map reversed that is now the right
    // edge, so the two ends swap values.
    EXPECT_EQ(At(flipped, 0, 10), 0);
    EXPECT_EQ(At(flipped, 63, 10), 255);
}

// One photograph takes its map from a separate file and the other carries its own, so both sources
// go through the round trip.
TEST_F(Refocus, SavedMaskGivesTheSameOutputAsTheDepthMap) {
    for (const std::string& photo : {Fixture("photo.png"), Fixture("google-depth.jpg")}) {
        const std::string viaMap = scratch_ / "via-map.png";
        const std::string viaMask = scratch_ / "via-mask.png";
        const std::string mask = scratch_ / "saved.tif";
        const std::string map = photo == Fixture("photo.png") ? Fixture("near-left-16.png") : "embedded";
        ToolRun run = Zevra({photo, "--depth-map", map, "--focus-at", "20,10", "--save-mask", mask, "-o", viaMap});
        ASSERT_EQ(run.status, 0) << run.errors;
        // No focus options here: the saved mask has to hold all that the first run worked out from
        // the map and the focus point. The tool also refuses --focus-at together with --mask.
        run = Zevra({photo, "--mask", mask, "-o", viaMask});
        ASSERT_EQ(run.status, 0) << run.errors;
        // Whole files are compared, so a difference in the encoding would fail as well as one in
        // the pixels.
        EXPECT_EQ(FileBytes(viaMap), FileBytes(viaMask)) << photo;
    }
}

TEST_F(Refocus, EmbeddedDepthOfEachKind) {
    struct Case {
        const char* photo;
        // Text expected on the error stream, where the tool describes the map it found even when
        // the run succeeds.
        const char* says;
    };
    const Case cases[] = {
        {"google-depth.jpg", "Google depth map, RangeInverse, near 0.3 m, far 4.1 m"},
        {"google-depth-extended.jpg", "Google depth map, RangeLinear, near 0.5 m, far 8 m"},
        {"dynamic-depth.jpg", "Dynamic Depth map, RangeLinear, near 0.5 m, far 5 m"},
        {"depth.heic", "HEIF depth image 64 x 48"},
    };
    for (const Case& c : cases) {
        const std::string out = scratch_ / "out.png";
        const ToolRun run = Zevra({Fixture(c.photo), "--depth-map", "embedded", "-o", out});
        EXPECT_EQ(run.status, 0) << c.photo << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("; focus at "), std::string::npos) << run.errors;
        EXPECT_TRUE(fs::exists(out)) << c.photo;
        // The next case writes to the same name, so a leftover file would let its existence check
        // pass without any output.
        fs::remove(out);
    }
}

TEST_F(Refocus, EmbeddedMapsDecodeToTheNearnessTheyStore) {
    // The Google map stores the near-left map as RangeInverse depth (0 near),
    // so u = 1 - dn is the plain map exactly; the HEIF depth image stores it
    // as disparity, through a lossy codec.
    const std::vector<std::string> focus{"--focus-depth", "1", "--in-focus", "0.2", "--full-blur-at", "0.4"};
    std::vector<std::string> plain = focus;
    plain.insert(plain.begin(), {"--depth-map", Fixture("near-left-8.png")});
    std::vector<std::string> embedded = focus;
    embedded.insert(embedded.begin(), {"--depth-map", "embedded"});
    const TestImage expected = SavedMask(Fixture("photo.png"), plain);
    const TestImage google = SavedMask(Fixture("google-depth.jpg"), embedded);
    EXPECT_EQ(google.samples, expected.samples);
    const TestImage heif = SavedMask(Fixture("depth.heic"), embedded);
    // Fatal, because the loop below uses one index for both sample lists.
    ASSERT_EQ(heif.samples.size(), expected.samples.size());
    for (size_t i = 0; i < heif.samples.size(); ++i) EXPECT_NEAR(heif.samples[i], expected.samples[i], 12) << i;
    // RangeLinear (Dynamic Depth, near 0.5 m, far 5 m): nearness is linear in
    // 1/z, so the middle column, half way in depth, is far nearer than half in
    // distance: u(dn = 0.5) = (1/2.75 - 1/5) / (2 - 1/5) = 0.0909.
    const TestImage linear = SavedMask(Fixture("dynamic-depth.jpg"),
                                       {"--depth-map", "embedded", "--focus-depth", "0.0909", "--in-focus", "0.02"});
    // Columns 31 and 32 sit on either side of the centre of the 64-pixel width. The band in full
    // focus runs from 0.0709 to 0.1109, so a decoder that took nearness as linear in distance
    // would give about 0.5 here and miss it.
    EXPECT_EQ(At(linear, 31, 20), 255);
    EXPECT_EQ(At(linear, 32, 20), 255);
    EXPECT_LT(At(linear, 10, 20), 255);
}

TEST_F(Refocus, EmbeddedMapTurnsUprightWithThePhotograph) {
    const std::vector<std::string> options{"--depth-map", "embedded", "--focus-depth", "1", "--in-focus", "0.2"};
    const TestImage stored = SavedMask(Fixture("google-depth.jpg"), options);
    const TestImage turned = SavedMask(Fixture("google-depth-turned.jpg"), options);
    // These sizes keep the swapped coordinates below within the stored mask.
    ASSERT_EQ(turned.width, stored.height);
    ASSERT_EQ(turned.height, stored.width);
    // Shown turned a quarter clockwise: the stored picture's left column is the top row.
    for (int y = 0; y < turned.height; ++y) {
        for (int x = 0; x < turned.width; ++x) {
            // With a stored height of 48, turned (0, 0) is stored (0, 47), the bottom left corner,
            // and turned (47, 0) is stored (0, 0).
            ASSERT_EQ(At(turned, x, y), At(stored, y, stored.height - 1 - x)) << x << "," << y;
        }
    }
}

// The first photograph records a focal distance and the second doesn't, so the second falls back
// to 32,24, half of 64 x 48. EmbeddedDepthOfEachKind makes the same runs and checks their exit
// status.
TEST_F(Refocus, EmbeddedFocusIsTheFilesOwnElseTheCentre) {
    ToolRun run = Zevra({Fixture("google-depth.jpg"), "--depth-map", "embedded", "-o", scratch_ / "a.png"});
    EXPECT_NE(run.errors.find("focus at the file's focal distance"), std::string::npos) << run.errors;
    run = Zevra({Fixture("dynamic-depth.jpg"), "--depth-map", "embedded", "-o", scratch_ / "b.png"});
    EXPECT_NE(run.errors.find("focus at the centre of the picture, 32,24"), std::string::npos) << run.errors;
}

// The two photographs hold different kinds of map, so the messages show that the second was
// decoded from its own file and didn't reuse the first one's map.
TEST_F(Refocus, EmbeddedWorksInABatch) {
    // Each photograph with its own map.
    const ToolRun run = Zevra({Fixture("google-depth.jpg"), Fixture("dynamic-depth.jpg"), "--depth-map", "embedded",
                               "--out-dir", scratch_ / "batch"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("Google depth map"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("Dynamic Depth map"), std::string::npos) << run.errors;
    EXPECT_TRUE(fs::exists(scratch_ / "batch/google-depth.jpg"));
    EXPECT_TRUE(fs::exists(scratch_ / "batch/dynamic-depth.jpg"));
}

TEST_F(Refocus, RefusalsLeaveNothingBehind) {
    struct Case {
        std::vector<std::string> arguments;
        // 2 for options that are wrong or don't go together, 1 where the refusal depends on what
        // the picture holds. A focus at 64,0 gives 1: it is well formed, but one past the last
        // column, 63, of this photograph.
        int status;
        const char* says;
    };
    const std::string photo = Fixture("photo.png");
    const std::string map = Fixture("near-left-8.png");
    const Case cases[] = {
        {{photo, "--depth-map", map, "--mask", map}, 2, "--mask and --depth-map"},
        {{photo, "--mask", map, "--focus-at", "1,1"}, 2, "--focus-at goes with --depth-map"},
        {{photo, "--mask", map, "--in-focus", "0.1"}, 2, "--in-focus goes with --depth-map"},
        {{photo, "--depth-map", map, "--in-focus", "1.5"}, 2, "--in-focus takes a depth from 0 to 1"},
        {{photo, "--depth-map", map, "--full-blur-at", "0"}, 2, "--full-blur-at must be above 0"},
        {{photo, "--depth-map", map, "--focus-at", "3"}, 2, "--focus-at takes a pixel X,Y"},
        {{photo, "--depth-map", map, "--focus-at", "1,1", "--focus-depth", "0.5"}, 2, "give one"},
        {{photo, "--depth-map", "embedded", "--far-is-bright"}, 2, "--far-is-bright is for a depth-map file"},
        {{photo, "--depth-map", map, "--save-mask", "m.jpg"}, 2, "--save-mask writes a PNG or TIFF"},
        {{photo, "--depth-map", map, "--focus-at", "64,0"}, 1, "lies outside the picture of 64 x 48"},
        {{photo, "--depth-map", "embedded"}, 1, "carries no depth map"},
        {{Fixture("google-bad-base64.jpg"), "--depth-map", "embedded"}, 1, "not base64"},
        {{Fixture("google-no-far.jpg"), "--depth-map", "embedded"}, 1, "Far is missing"},
        {{Fixture("dynamic-depth-cut.jpg"), "--depth-map", "embedded"}, 1, "isn't there"},
        {{Fixture("depth-cut.heic"), "--depth-map", "embedded"}, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        const std::string out = scratch_ / "refused.png";
        arguments.insert(arguments.end(), {"-o", out});
        const ToolRun run = Zevra(arguments);
        EXPECT_EQ(run.status, c.status) << arguments[1] << " " << arguments[2] << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        // Exactly one newline: a refusal is a single finished line, with no usage text or second
        // message after it.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        // The cases share one output name and nothing deletes it between them, so a file left by
        // one case would fail the later ones too.
        EXPECT_FALSE(fs::exists(out)) << run.errors;
    }
    // A map given for several photographs belongs to none of them.
    const ToolRun batch = Zevra({photo, Fixture("google-depth.jpg"), "--depth-map", map, "--out-dir", scratch_ / "b"});
    EXPECT_EQ(batch.status, 2);
    EXPECT_NE(batch.errors.find("for a batch use --depth-map embedded"), std::string::npos) << batch.errors;
    // The batch folder itself must not appear, so the refusal has to come before the tool creates
    // it.
    EXPECT_FALSE(fs::exists(scratch_ / "b"));
}

}  // namespace
}  // namespace zevra::test
