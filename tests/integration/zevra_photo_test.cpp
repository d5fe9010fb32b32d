// The command-line tool on photographs made by other programs (the fixtures
// in zevra_photos/, made by make.sh there): JPEG and HEIF in, JPEG out, the
// metadata carried, orientations applied, and the refusals. What the tool
// wrote is judged by other programs too: exiftool reads the metadata,
// ImageMagick's compare and djpeg the pixels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tool_runner.h"

namespace zevra::test {
namespace {

namespace fs = std::filesystem;

// The folder case in RefusalsLeaveNothingBehind passes this path as it is and looks for
// "zevra_photos: is a folder" in the message, so the path has to end in that name.
const std::string kPhotos = ZEVRA_PHOTOS;
const std::string kTool = ZEVRA_TOOL;

std::string Photo(const std::string& name) { return kPhotos + "/" + name; }

// Single quotes keep sh from splitting or expanding the text. Nothing inside is escaped, so the
// text itself must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// One command line of sh, its two streams kept apart.
ToolRun Shell(const std::string& command) { return RunTool("/bin/sh", {"-c", command}); }

// The arguments are pasted in as shell text, not passed one by one: callers quote each path
// themselves, and may add options of several words or none.
ToolRun Zevra(const std::string& arguments) { return Shell(Quoted(kTool) + " apply " + arguments); }

// ImageMagick's count of pixels that differ by more than fuzz (of 65535).
std::string DifferingPixels(const std::string& a, const std::string& b, int fuzz = 0) {
    // The exit status is not looked at, because compare also ends with a nonzero one when the
    // images merely differ. Callers expect exactly "0", so an error message in place of a count
    // fails them too.
    const ToolRun run =
        Shell("compare -fuzz " + std::to_string(fuzz) + " -metric AE " + Quoted(a) + " " + Quoted(b) + " null:");
    return run.errors;  // compare writes its figure to standard error
}

// exiftool's value of one tag, as a number where it has one (-n).
std::string Tag(const std::string& file, const std::string& tag) {
    // -s3 prints the bare value, without the tag's name, and nothing for a tag the file lacks.
    // Callers therefore expect "" where a tag must be absent.
    std::string value = Shell("exiftool -s3 -n -" + tag + " " + Quoted(file)).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

std::string TagBytes(const std::string& file, const std::string& tag) {
    // Nothing is trimmed, unlike in Tag: a profile or thumbnail may end in a newline byte of its
    // own, and callers compare or search for the exact bytes.
    return Shell("exiftool -b -" + tag + " " + Quoted(file)).output;
}

// Looks at the top level of the folder only. An allowed name need not be there, so an empty folder
// passes.
bool NoFileBut(const ScratchFolder& scratch, const std::vector<std::string>& allowed) {
    for (const auto& entry : fs::directory_iterator(scratch.folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
    }
    return true;
}

// ---------------------------------------------------------------- orientation

// Alpha leaves an RGB image without alpha alone when no key is held: the
// output is the picture as read, upright.
TEST(ZevraPhotos, EveryOrientationIsReadUpright) {
    ScratchFolder scratch;
    for (const std::string name : {"orient-1.tif", "orient-2.tif", "orient-3.tif", "orient-4.tif", "orient-5.tif",
                                   "orient-6.tif", "orient-7.tif", "orient-8.tif", "orient-6.png"}) {
        SCOPED_TRACE(name);
        // The whole input name is kept, giving orient-6.tif.png and orient-6.png.png, so that the
        // two orient-6 files do not share an output.
        const std::string output = scratch / (name + ".png");
        const ToolRun run = Zevra("alpha " + Quoted(Photo(name)) + " -o " + Quoted(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(DifferingPixels(output, Photo("upright.png")), "0");
        // The turn is now in the pixels, so a carried tag must say 1, or viewers would turn the
        // picture a second time. The TIFF inputs pass no such tag on.
        EXPECT_EQ(Tag(output, "Orientation"), name.ends_with(".png") ? "1" : "");
    }
    // JPEG's samples are JPEG's: the judge is ImageMagick turning the same file upright.
    const std::string output = scratch / "jpeg.png";
    ASSERT_EQ(Zevra("alpha " + Quoted(Photo("orient-6.jpg")) + " -o " + Quoted(output)).status, 0);
    ASSERT_EQ(Shell("convert " + Quoted(Photo("orient-6.jpg")) + " -auto-orient " + Quoted(scratch / "im.png")).status, 0);
    EXPECT_EQ(DifferingPixels(output, scratch / "im.png"), "0");
}

// The mask is taken in the upright frame, whatever either file's orientation.
TEST(ZevraPhotos, TheMaskIsTakenUpright) {
    ScratchFolder scratch;
    // Returns the whole output file, so the comparisons below cover every byte of the PNG and not
    // just its pixels. The status is checked with EXPECT because ASSERT cannot be used in a lambda
    // that returns a value.
    const auto depth = [&](const std::string& image, const std::string& mask, const std::string& output) {
        const ToolRun run =
            Zevra("depth " + Quoted(Photo(image)) + " --mask " + Quoted(Photo(mask)) + " -o " + Quoted(scratch / output));
        EXPECT_EQ(run.status, 0) << run.errors;
        return ReadText(scratch / output);
    };
    const std::string upright = depth("upright.png", "mask-upright.png", "upright.png");
    // Outputs that were not written would all read as empty strings and match each other below.
    ASSERT_FALSE(upright.empty());
    EXPECT_EQ(depth("orient-6.tif", "mask-upright.png", "turned-image.png"), upright);
    EXPECT_EQ(depth("upright.png", "mask-orient-6.png", "turned-mask.png"), upright);
    // Image and mask are named for different orientations, 8 and 6, so using one file's
    // orientation for both would not pass.
    EXPECT_EQ(depth("orient-8.tif", "mask-orient-6.png", "both.png"), upright);
}

// ------------------------------------------------------------------ metadata

struct MetadataCase {
    const char* input;
    // The extension picks the output format, and ExpectThreeHundredDpi chooses its tags by it.
    const char* output;
    bool exifCarried;  // TIFF outputs hold no EXIF block here
    // Null means that no such warning may appear at all.
    const char* leftOut;  // the warning's phrase, or nothing
};

// The three inputs are each written to the three formats. What is left out depends on both ends:
// meta.png to TIFF loses the EXIF block and the two PNG chunks, to JPEG the chunks only, to PNG
// nothing. The meta.tif rows expect neither EXIF nor a warning.
const MetadataCase kMetadataCases[] = {
    {"meta.jpg", "out.png", true, nullptr},  {"meta.jpg", "out.tif", false, "the EXIF block"},
    {"meta.jpg", "out.jpg", true, nullptr},  {"meta.png", "out.png", true, nullptr},
    {"meta.png", "out.tif", false, "the EXIF block and PNG's gAMA and cHRM chunks"},
    {"meta.png", "out.jpg", true, "PNG's gAMA and cHRM chunks"},
    {"meta.tif", "out.png", false, nullptr}, {"meta.tif", "out.tif", false, nullptr},
    {"meta.tif", "out.jpg", false, nullptr},
};

// 300 dpi as each format holds it.
void ExpectThreeHundredDpi(const std::string& output) {
    if (output.ends_with(".png")) {
        // PNG counts whole pixels per metre: 300 / 0.0254 = 11811.02, stored as 11811.
        EXPECT_EQ(Tag(output, "PixelsPerUnitX"), "11811");
        EXPECT_EQ(Tag(output, "PixelUnits"), "1");  // metres
    } else if (output.ends_with(".jpg")) {
        // The group name matters: a JPEG may hold a second XResolution in its EXIF block, and this
        // one must come from the JFIF header. JFIF's code for inches is 1, where TIFF's is 2.
        EXPECT_EQ(Tag(output, "JFIF:XResolution"), "300");
        EXPECT_EQ(Tag(output, "JFIF:ResolutionUnit"), "1");  // inches
    } else {
        EXPECT_EQ(Tag(output, "IFD0:XResolution"), "300");
        EXPECT_EQ(Tag(output, "IFD0:ResolutionUnit"), "2");  // inches
    }
}

// White changes every pixel of these; what the files say about them stays.
TEST(ZevraPhotos, MetadataIsCarriedBetweenEveryPairOfFormats) {
    ScratchFolder scratch;
    // One reference serves all nine cases, so meta.png and meta.tif must hold the same profile as
    // meta.jpg.
    const std::string profile = TagBytes(Photo("meta.jpg"), "ICC_Profile");
    ASSERT_GT(profile.size(), 100u);
    const std::string thumbnail = TagBytes(Photo("meta.jpg"), "ThumbnailImage");
    // An empty string is found at position 0 of any text, so without a real thumbnail here the
    // search at the end of the loop would fail for the wrong reason.
    ASSERT_GT(thumbnail.size(), 100u);
    for (const MetadataCase& c : kMetadataCases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const std::string output = scratch / c.output;
        // The three output names come round again for each input. Removing the old file keeps a
        // run that wrote nothing from being judged on an earlier run's output.
        fs::remove(output);
        const ToolRun run = Zevra("white " + Quoted(Photo(c.input)) + " -o " + Quoted(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        const bool warned = run.errors.find(" left out: ") != std::string::npos;
        EXPECT_EQ(warned, c.leftOut != nullptr) << run.errors;
        if (c.leftOut != nullptr) {
            // The phrase must stand directly before " left out", which fixes the end of the list
            // but not its start. A wrongly dropped EXIF block in the meta.png to JPEG case is
            // caught by the tag checks below instead.
            EXPECT_NE(run.errors.find(std::string(c.leftOut) + " left out"), std::string::npos) << run.errors;
        }
        EXPECT_EQ(TagBytes(output, "ICC_Profile"), profile);
        EXPECT_EQ(Tag(output, "XMP-dc:Title"), "Harbour at dusk");
        ExpectThreeHundredDpi(output);
        if (c.exifCarried) {
            EXPECT_EQ(Tag(output, "EXIF:Model"), "Test Camera");
            EXPECT_EQ(Tag(output, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
            // The rest of the EXIF block is carried, but its thumbnail directory must be gone.
            EXPECT_EQ(Tag(output, "IFD1:ThumbnailLength"), "");
        }
        // No picture of the unfiltered image travels on.
        EXPECT_EQ(ReadText(output).find(thumbnail), std::string::npos);
    }
    // PNG to PNG keeps PNG's own colour chunks.
    ASSERT_EQ(Zevra("white " + Quoted(Photo("meta.png")) + " -o " + Quoted(scratch / "again.png")).status, 0);
    EXPECT_EQ(Tag(scratch / "again.png", "PNG:Gamma"), Tag(Photo("meta.png"), "PNG:Gamma"));
    // Gamma is compared with whatever the fixture holds; this fixed value shows that the cHRM
    // chunk itself arrived.
    EXPECT_EQ(Tag(scratch / "again.png", "PNG:RedX"), "0.64");
}

// ---------------------------------------------------------------------- JPEG

// The decoded samples are libjpeg's own, as djpeg writes them.
TEST(ZevraPhotos, JpegKindsAreReadAsDjpegDecodesThem) {
    ScratchFolder scratch;
    // djpeg does not apply an EXIF orientation while the tool does, so these fixtures must be
    // stored upright.
    for (const std::string name : {"meta.jpg", "progressive.jpg", "gray.jpg"}) {
        SCOPED_TRACE(name);
        const std::string output = scratch / (name + ".png");
        const ToolRun run = Zevra("alpha " + Quoted(Photo(name)) + " -o " + Quoted(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        // -pnm writes gray or colour to suit the file, so one command serves all three.
        ASSERT_EQ(Shell("djpeg -pnm " + Quoted(Photo(name)) + " > " + Quoted(scratch / "d.pnm")).status, 0);
        EXPECT_EQ(DifferingPixels(output, scratch / "d.pnm"), "0");
    }
}

TEST(ZevraPhotos, JpegQualityAndChromaResolution) {
    ScratchFolder scratch;
    struct QualityCase {
        const char* option;
        // 1x1 throughout keeps chroma at full resolution; 2x2 for the first component means chroma
        // is halved in both directions, expected here at quality 50 but not at 92 or 95.
        const char* expected;  // ImageMagick's estimate of the quality and the sampling factors
    } const cases[] = {{"", "92 1x1,1x1,1x1"}, {"--quality 95", "95 1x1,1x1,1x1"}, {"--quality 50", "50 2x2,1x1,1x1"}};
    for (const QualityCase& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string output = scratch / "out.jpg";
        // The option goes in unquoted, so that sh splits "--quality 95" into two arguments and an
        // empty one adds none.
        const ToolRun run = Zevra("white " + Quoted(Photo("meta.png")) + " " + c.option + " -o " + Quoted(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        // The format has no newline, so the output can be compared whole.
        EXPECT_EQ(Shell("identify -format '%Q %[jpeg:sampling-factor]' " + Quoted(output)).output, c.expected);
    }
    const ToolRun run = Zevra("white " + Quoted(Photo("meta.png")) + " --quality 0 -o " + Quoted(scratch / "q.jpg"));
    // Status 2 is for a command line that is wrong in itself, 1 for a file that cannot be
    // processed.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--quality takes a JPEG quality from 1 to 100, not '0'"), std::string::npos) << run.errors;
}

// JPEG outputs are encoded in bands side by side, each a restart interval:
// they decode to exactly what cjpeg's encoding of the same picture at the
// same settings decodes to, in colour at full and halved chroma resolution
// and in gray, with a last band shorter than the others, and they are the
// same bytes however the threads ran.
TEST(ZevraPhotos, JpegOutputsDecodeAsCjpegsEncodingDoes) {
    ScratchFolder scratch;
    const std::string colour = scratch / "colour.png", gray = scratch / "gray.png";
    ASSERT_EQ(Shell("convert -seed 3 -size 1200x1001 plasma:fractal -depth 8 " + Quoted(colour) + " && convert " +
                    Quoted(colour) + " " + Quoted(scratch / "colour.ppm") + " && convert " + Quoted(colour) +
                    " -colorspace Gray " + Quoted(gray) + " && convert " + Quoted(gray) + " " + Quoted(scratch / "gray.pgm"))
                  .status,
              0);
    struct BandCase {
        const char* input;
        const char* reference;  // the same picture as cjpeg reads it
        const char* quality;
        const char* cjpegOptions;
    } const cases[] = {
        {"colour.png", "colour.ppm", "92", "-quality 92 -sample 1x1"},
        {"colour.png", "colour.ppm", "50", "-quality 50"},
        {"gray.png", "gray.pgm", "92", "-quality 92"},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " at " + c.quality);
        const std::string output = scratch / "out.jpg";
        const ToolRun run = Zevra("alpha " + Quoted(scratch / c.input) + " --quality " + c.quality + " -o " + Quoted(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        const ToolRun decoded = Shell("djpeg " + Quoted(output));
        const ToolRun reference = Shell("cjpeg " + std::string(c.cjpegOptions) + " " + Quoted(scratch / c.reference) + " | djpeg");
        ASSERT_EQ(decoded.status, 0) << decoded.errors;
        EXPECT_TRUE(decoded.output == reference.output);
        const std::string first = Shell("cat " + Quoted(output)).output;
        ASSERT_EQ(Zevra("alpha " + Quoted(scratch / c.input) + " --quality " + c.quality + " -o " + Quoted(output)).status, 0);
        EXPECT_TRUE(Shell("cat " + Quoted(output)).output == first);
    }
}

// TIFF outputs deflated by default, uncompressed when asked, with the same
// samples either way, at 8 and 16 bits, with alpha and without.
TEST(ZevraPhotos, TiffCompressionAsAsked) {
    ScratchFolder scratch;
    const std::string deep = scratch / "deep.png";
    ASSERT_EQ(Shell("convert -size 40x30 gradient:red-blue -depth 16 -alpha set -channel A -evaluate set 60% " + Quoted(deep))
                  .status,
              0);
    struct CompressionCase {
        const char* option;
        const char* compression;  // ImageMagick's name of it
    } const cases[] = {{"", "Zip"}, {"--tiff-compression deflate", "Zip"}, {"--tiff-compression none", "None"}};
    for (const std::string& input : {deep, Photo("meta.png")}) {
        const std::string first = scratch / "first.tif";
        for (const CompressionCase& c : cases) {
            SCOPED_TRACE(input + " " + c.option);
            const std::string output = scratch / "out.tif";
            const ToolRun run = Zevra("white " + Quoted(input) + " " + c.option + " -o " + Quoted(output));
            ASSERT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(Shell("identify -format %C " + Quoted(output)).output, c.compression);
            if (!fs::exists(first)) fs::copy_file(output, first);
            EXPECT_EQ(DifferingPixels(output, first), "0");
        }
        fs::remove(first);
    }
    const ToolRun run = Zevra("white " + Quoted(deep) + " --tiff-compression lzw -o " + Quoted(scratch / "x.tif"));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--tiff-compression takes deflate or none, not 'lzw'"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(scratch / "x.tif"));
}

// Each refused before any work: one line, its status, nothing written.
TEST(ZevraPhotos, RefusalsLeaveNothingBehind) {
    struct RefusalCase {
        const char* arguments;  // {in} the fixtures, {out} the scratch folder
        // 2 where the arguments alone show the contradiction, such as standard input named twice;
        // 1 where the input had to be looked at first.
        int status;
        const char* message;
    } const cases[] = {
        {"white {in}/alpha.heic -o {out}/x.jpg", 1, "alpha.heic: JPEG holds no alpha: write PNG or TIFF"},
        {"alpha {in}/deep10.heic -o {out}/x.jpg", 1, "deep10.heic: JPEG holds no 16-bit samples: write PNG or TIFF"},
        {"white --alpha {in}/upright.png -o {out}/x.jpg", 2, "x.jpg: JPEG holds no alpha: write PNG or TIFF (--alpha"},
        {"white {in}/truncated.jpg -o {out}/x.png", 1, "truncated.jpg: not a readable JPEG image: the file is truncated"},
        {"white {in}/truncated.heic -o {out}/x.png", 1, "truncated.heic: not a readable HEIF image"},
        {"white {in}/cmyk.jpg -o {out}/x.png", 1, "cmyk.jpg: a CMYK JPEG image: the filters take gray and RGB images"},
        {"white {in} -o {out}/x.png", 1, "zevra_photos: is a folder, not an image file"},
        {"white {out}/fifo -o {out}/x.png", 1, "fifo: is a pipe, not a regular file (give - to read standard input)"},
        {"white - -o {out}/x.png < /dev/null", 1, "-: not a PNG, TIFF, JPEG or HEIF image (the file is empty)"},
        {"depth - --mask - -o {out}/x.png", 2, "standard input (-) can be read once only"},
        {"white - --out-dir {out}", 2, "standard input (-) has no name to write under in --out-dir"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        ScratchFolder scratch;
        // Made for every case though only one reads it, so that the same list of allowed names
        // fits them all.
        ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
        std::string arguments = c.arguments;
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", Quoted(kPhotos)}, {"{out}", scratch.folder.string()}}) {
            // Replaces until the key is gone, since {out} can occur twice in one case. This ends
            // only because no value contains its own key.
            for (size_t at; (at = arguments.find(key)) != std::string::npos;) arguments.replace(at, key.size(), value);
        }
        // Opening a pipe that has no writer blocks. With the time limit such a hang becomes status
        // 124, which no case expects.
        const ToolRun run = Shell("timeout 20 " + Quoted(kTool) + " apply " + arguments);
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        // Exactly one newline: a refusal must not be followed by further messages.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_TRUE(NoFileBut(scratch, {"fifo"}));
    }
}

// ---------------------------------------------------------------------- HEIF

TEST(ZevraPhotos, HeifAndAvifAreReadAsLibheifDecodesThem) {
    ScratchFolder scratch;
    // An all-white mask: Depth blurs nothing, and the picture is written as read.
    ASSERT_EQ(Shell("convert -size 32x24 xc:white -colorspace Gray " + Quoted(scratch / "sharp.png")).status, 0);
    struct HeifCase {
        const char* name;
        const char* arguments;
        const char* shape;  // identify's depth and channels
        int fuzz;           // 10-bit samples are widened by rounding, heif-convert's by repeating bits
    } const cases[] = {
        {"alpha.heic", "depth {file} --mask {sharp}", "8 srgba", 0},
        {"deep10.heic", "alpha {file}", "16 srgb", 64},
        {"odd.heic", "alpha {file}", "8 srgb", 0},  // rows of padded planes, read in bands side by side
        {"photo.avif", "alpha {file}", "8 srgb", 0},
    };
    for (const HeifCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string arguments = c.arguments;
        arguments.replace(arguments.find("{file}"), 6, Quoted(Photo(c.name)));
        if (const size_t at = arguments.find("{sharp}"); at != std::string::npos) arguments.replace(at, 7, Quoted(scratch / "sharp.png"));
        const std::string output = scratch / "out.png";
        const ToolRun run = Zevra(arguments + " -o " + Quoted(output));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(Shell("identify -format '%z %[channels]' " + Quoted(output)).output, c.shape);
        ASSERT_EQ(Shell("heif-convert " + Quoted(Photo(c.name)) + " " + Quoted(scratch / "libheif.png")).status, 0);
        EXPECT_EQ(DifferingPixels(output, scratch / "libheif.png", c.fuzz), "0");
    }
}

// ------------------------------------------------------ pages, standard input

TEST(ZevraPhotos, AMultiPageTiffGivesItsFirstPageAndSaysHowManyWereLeftOut) {
    ScratchFolder scratch;
    const ToolRun run = Zevra("alpha " + Quoted(Photo("pages.tif")) + " -o " + Quoted(scratch / "out.png"));
    ASSERT_EQ(run.status, 0) << run.errors;
    // Leaving pages out is a warning, not a failure: the status stays 0 and the message counts 3 -
    // 1 = 2 pages.
    EXPECT_NE(run.errors.find("pages.tif: the TIFF file has 3 pages; only the first was read, 2 pages left out"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(DifferingPixels(scratch / "out.png", Photo("upright.png")), "0");
}

TEST(ZevraPhotos, StandardInputFromAPipeOrAFile) {
    ScratchFolder scratch;
    // A pipe cannot seek, while TIFF finds its directories by file offset, so both kinds of
    // standard input are tried. The empty string stands for the redirected file.
    for (const std::string& feed : {"cat " + Quoted(Photo("orient-6.tif")) + " | ", std::string()}) {
        SCOPED_TRACE(feed);
        const std::string redirect = feed.empty() ? " < " + Quoted(Photo("orient-6.tif")) : "";
        // In a pipeline sh reports the last command's status, so the one checked is the tool's and
        // not cat's.
        const ToolRun run = Shell(feed + Quoted(kTool) + " apply alpha - -o " + Quoted(scratch / "out.png") + redirect);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(DifferingPixels(scratch / "out.png", Photo("upright.png")), "0");
    }
}

}  // namespace
}  // namespace zevra::test
