// Photographs made to hurt: metadata that would make a reader slow or read a
// NaN as a depth, depth maps and pipes beyond the memory budget, files that
// lie about their size, and outputs that cannot hold what they are given.
// Each is a mutation of a few bytes of a valid file that other programs
// wrote (ImageMagick, cjpeg, exiftool, heif-enc, vips). Each ends with one
// line naming the file and the problem and its status, or is written with a
// warning; the memory cases run under an address-space limit and their peak
// is measured.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/sanitizers.h"
#include "tests/support/tool_runner.h"

extern char** environ;

namespace zevra::test {
namespace {

namespace fs = std::filesystem;

const std::string kTool = ZEVRA_TOOL;
constexpr long kFewMegabytes = 8 << 10;  // in kilobytes, as ru_maxrss counts

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct MeasuredRun {
    int status = -1;
    std::string errors;
    long peakKilobytes = 0;  // the largest resident set of the command and what it waited for
};

// One command line of sh, standard error kept, the peak taken from wait4.
MeasuredRun Measured(const std::string& command, const std::string& errorsFile) {
    const std::string line = "{ " + command + "; } 2>" + Quoted(errorsFile);
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = 0;
    MeasuredRun run;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.status = ExitStatus(status);
    run.errors = Bytes(errorsFile);
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

size_t Byte(const std::string& bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }
size_t BigEndian16(const std::string& bytes, size_t at) { return Byte(bytes, at) << 8 | Byte(bytes, at + 1); }

// A JPEG segment: marker, big-endian length, payload.
std::string Segment(uint8_t marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)} +
           payload;
}

// The JPEG with its first text `from` replaced by `to` inside its own
// segment, whose length is set anew.
std::string Replaced(const std::string& jpeg, const std::string& from, const std::string& to) {
    const size_t at = jpeg.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return jpeg;
    size_t segment = 2;
    for (;;) {
        const size_t length = BigEndian16(jpeg, segment + 2);
        if (at < segment + 2 + length) break;
        segment += 2 + length;
    }
    const size_t length = BigEndian16(jpeg, segment + 2);
    std::string payload = jpeg.substr(segment + 4, length - 2);
    payload.replace(at - segment - 4, from.size(), to);
    return jpeg.substr(0, segment) + Segment(static_cast<uint8_t>(Byte(jpeg, segment + 1)), payload) + jpeg.substr(segment + 2 + length);
}

// The JPEG with segments inserted after its APP0.
std::string WithSegments(const std::string& jpeg, const std::string& segments) {
    const size_t app0End = 4 + BigEndian16(jpeg, 4);
    return jpeg.substr(0, app0End) + segments + jpeg.substr(app0End);
}

std::string BigEndian32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The packet split into extended-XMP segments as exiftool writes them, and the
// main packet that names them.
std::string WithExtendedXmp(const std::string& jpeg, const std::string& extended) {
    const std::string guid(32, 'C');
    const std::string main = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:Description)"
                             R"( xmlns:xmpNote="http://ns.adobe.com/xmp/note/" xmpNote:HasExtendedXMP=")" +
                             guid + R"("/></x:xmpmeta>)";
    std::string segments = Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + main);
    constexpr size_t kPart = 65000;
    for (size_t offset = 0; offset < extended.size(); offset += kPart) {
        segments += Segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid +
                                      BigEndian32(static_cast<uint32_t>(extended.size())) +
                                      BigEndian32(static_cast<uint32_t>(offset)) + extended.substr(offset, kPart));
    }
    return WithSegments(jpeg, segments);
}

std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const auto at = [&](size_t k) { return k < bytes.size() ? Byte(bytes, k) : 0u; };
        const size_t bits = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (size_t digit = 0; digit < 4; ++digit) {
            text += i + digit <= bytes.size() ? kDigits[(bits >> (18 - 6 * digit)) & 63] : '=';
        }
    }
    return text;
}

std::string Repeated(const std::string& unit, size_t bytes) {
    std::string text;
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
}

class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new ScratchFolder;
        const std::string command = "python3 " + Quoted(std::string(ZEVRA_SOURCE_DIR) +
                                                         "/tests/fixtures/depth/make-depth-fixtures.py") +
                                    " " + Quoted(fixtures_->folder.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }
    static std::string Fixture(const std::string& name) { return *fixtures_ / name; }

    // A gray PNG of side × side black pixels, as vips writes it (kilobytes for
    // hundreds of megapixels), kept for the suite.
    static std::string BlackPng(int side) {
        const std::string path = Fixture("black-" + std::to_string(side) + ".png");
        if (!fs::exists(path)) {
            const std::string command = "vips black " + Quoted(path) + " " + std::to_string(side) + " " +
                                        std::to_string(side) + " >/dev/null";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        return path;
    }

    // The Dynamic Depth fixture with another depth image appended in place of its own.
    static std::string DynamicDepthWith(const std::string& png) {
        const std::string photo = Bytes(Fixture("dynamic-depth.jpg"));
        const std::string own = Bytes(Fixture("depth-left-8.png"));
        const std::string primary = photo.substr(0, photo.size() - own.size());
        const std::string length = "Item:Length=\"" + std::to_string(own.size()) + "\"";
        return Replaced(primary, length, "Item:Length=\"" + std::to_string(png.size()) + "\"") + png;
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = scratch_ / name;
        Put(path, bytes);
        return path;
    }

    // zevra apply ARGUMENTS under an address-space limit, with its peak memory.
    MeasuredRun Apply(const std::string& arguments, const std::string& addressSpace = "4G") {
        return Measured(Limited(addressSpace) + Quoted(kTool) + " apply " + arguments, scratch_ / "errors.txt");
    }
    // A sanitizer reserves terabytes of address space and keeps memory of its
    // own: there the tool runs without the limit, and its peak says nothing.
    static std::string Limited(const std::string& addressSpace) {
        if (kSanitized) return "";
        return "prlimit --as=" + std::to_string(*ParseSize(addressSpace)) + " -- ";
    }
    static void ExpectPeakBelow(const MeasuredRun& run, long kilobytes) {
        if (!kSanitized) {
            EXPECT_LT(run.peakKilobytes, kilobytes) << run.errors;
        }
    }
    static std::optional<uint64_t> ParseSize(const std::string& size) {
        const uint64_t unit = size.back() == 'G' ? 1ull << 30 : 1ull << 20;
        return std::stoull(size.substr(0, size.size() - 1)) * unit;
    }

    // One line naming the file and the problem, the status, no output.
    void ExpectRefused(const MeasuredRun& run, int status, const std::string& file, const std::string& problem) {
        EXPECT_EQ(run.status, status) << run.errors;
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_EQ(lines.size(), 1u) << run.errors;
        EXPECT_NE(lines[0].find(file), std::string::npos) << run.errors;
        EXPECT_NE(lines[0].find(problem), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(scratch_ / "out.png"));
    }

    std::string Out() const { return Quoted(scratch_ / "out.png"); }

    ScratchFolder scratch_;
    static ScratchFolder* fixtures_;
};

ScratchFolder* Hostile::fixtures_ = nullptr;

// Packets made to be slow and numbers that are no depth: each refused at once
// with what was wrong, never a NaN taken as a depth.
TEST_F(Hostile, DepthMetadataThatIsNotADepthIsRefused) {
    const std::string google = Bytes(Fixture("google-depth.jpg"));
    const std::string dynamic = Bytes(Fixture("dynamic-depth.jpg"));
    const std::string photo = Bytes(Fixture("photo.jpg"));
    const std::string container = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:Description)"
                                  R"( xmlns:Container="http://ns.google.com/photos/dd/1.0/container/")"
                                  R"( xmlns:Item="http://ns.google.com/photos/dd/1.0/item/">)";
    const std::string unclosed = container + Repeated("<Container:Item Item:a ", 65000 - container.size());
    const std::string bareNames = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:Description)"
                                  R"( xmlns:GDepth="http://ns.google.com/photos/1.0/depthmap/" )" +
                                  Repeated("GDepth:Data ", 1 << 20);
    struct Case {
        std::string name;
        std::string bytes;
        std::string problem;
    } const cases[] = {
        {"unclosed-items.jpg",
         WithSegments(photo, Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + unclosed)),
         "carries no depth map"},
        {"bare-names.jpg", WithExtendedXmp(photo, bareNames), "carries no depth map"},
        {"length-nan.jpg", Replaced(dynamic, "Item:Length=\"" + std::to_string(Bytes(Fixture("depth-left-8.png")).size()),
                                    "Item:Length=\"nan"),
         "the container directory's Item:Length is not a whole number of bytes: nan"},
        {"padding-nan.jpg", Replaced(dynamic, "Item:Padding=\"0\"", "Item:Padding=\"nan\""),
         "the container directory's Item:Padding is not a whole number of bytes: nan"},
        {"dynamic-near-inf.jpg", Replaced(dynamic, "DepthMap:Near=\"0.5\"", "DepthMap:Near=\"inf\""),
         "the Dynamic Depth map's Near is not a number: inf"},
        {"google-near-inf.jpg", Replaced(google, "<GDepth:Near>0.3<", "<GDepth:Near>inf<"),
         "the Google depth map's Near is not a number: inf"},
        {"google-far-tiny.jpg", Replaced(google, "<GDepth:Far>4.1<", "<GDepth:Far>1e-320<"),
         "the Google depth map's Far is out of range: 1e-320"},
        {"google-near-comma.jpg", Replaced(google, "<GDepth:Near>0.3<", "<GDepth:Near>1,5<"),
         "the Google depth map's Near is not a number: 1,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        ExpectRefused(Apply("depth " + Quoted(path) + " --depth-map embedded -o " + Out()), 1, path, c.problem);
    }
}

// Depth maps whose pixels would not fit in --max-memory, appended, in the
// extended XMP or given as a file, refused from their headers; one that fits
// stays within the budget.
TEST_F(Hostile, DepthMapsAreJudgedByTheBudgetBeforeTheyAreDecoded) {
    const std::string photo = Bytes(Fixture("photo.jpg"));
    const std::string extended = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:Description)"
                                 R"( xmlns:GDepth="http://ns.google.com/photos/1.0/depthmap/" GDepth:Format="RangeLinear")"
                                 R"( GDepth:Near="1" GDepth:Far="2" GDepth:Mime="image/png" GDepth:Data=")" +
                                 Base64(Bytes(BlackPng(16000))) + R"("/></x:xmpmeta>)";
    const std::string appended = Write("appended-8000.jpg", DynamicDepthWith(Bytes(BlackPng(8000))));
    const std::string inExtended = Write("extended-16000.jpg", WithExtendedXmp(photo, extended));
    struct Case {
        std::string arguments;
        std::string file;
        std::string problem;
    } const cases[] = {
        {Quoted(appended) + " --depth-map embedded", appended, "the depth map, 8000 x 8000 gray 8-bit, needs about "},
        {Quoted(inExtended) + " --depth-map embedded", inExtended,
         "the depth map, 16000 x 16000 gray 8-bit, needs about "},
        {Quoted(Fixture("photo.jpg")) + " --depth-map " + Quoted(BlackPng(20000)), BlackPng(20000),
         "the depth map, 20000 x 20000 gray 8-bit, needs about "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const MeasuredRun run = Apply("depth " + c.arguments + " --max-memory 512M -o " + Out(), "2G");
        ExpectRefused(run, 1, c.file, c.problem);
        EXPECT_NE(run.errors.find("--max-memory allows 512 MB"), std::string::npos) << run.errors;
        ExpectPeakBelow(run, 64 << 10);
    }
    const std::string fits = Write("appended-4000.jpg", DynamicDepthWith(Bytes(BlackPng(4000))));
    const MeasuredRun run = Apply("depth " + Quoted(fits) + " --depth-map embedded --max-memory 512M -o " + Out(), "2G");
    EXPECT_EQ(run.status, 0) << run.errors;
    ExpectPeakBelow(run, (512 << 10) + kFewMegabytes);
}

TEST_F(Hostile, StandardInputIsHeldUpToTheBudgetAndReadOnce) {
    const std::string out = Out();
    MeasuredRun run = Measured("head -c 1500000000 /dev/zero | " + Limited("2G") + Quoted(kTool) +
                                   " apply white - --max-memory 256M -o " + out,
                               scratch_ / "errors.txt");
    ExpectRefused(run, 1, "-: ", "more than 248 MB on standard input: --max-memory allows 256 MB");
    ExpectPeakBelow(run, (256 << 10) + kFewMegabytes);
    run = Measured(Quoted(kTool) + " apply depth - --depth-map - -o " + out + " < " + Quoted(Fixture("photo.png")),
                   scratch_ / "errors.txt");
    ExpectRefused(run, 2, "standard input (-)", "can be read once only");
}

// A file that states one size and decodes to another: HEIF's ispe says
// 64 x 64, its HEVC stream holds 4096 x 4096.
TEST_F(Hostile, HeifIsJudgedByTheSizeItDecodesTo) {
    const std::string png = scratch_ / "large.png";
    const std::string heic = scratch_ / "large.heic";
    ASSERT_EQ(std::system(("vips black " + Quoted(png) + " 4096 4096 --bands 3 && heif-enc -q 20 " + Quoted(png) +
                           " -o " + Quoted(heic) + " >/dev/null")
                              .c_str()),
              0);
    std::string bytes = Bytes(heic);
    const size_t ispe = bytes.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    bytes.replace(ispe + 8, 8, BigEndian32(64) + BigEndian32(64));
    const std::string lying = Write("lying.heic", bytes);
    // 4096 x 4096 needs about 104 MB, 64 x 64 a few.
    const MeasuredRun run = Apply("white " + Quoted(lying) + " --max-memory 64M -o " + Out(), "1G");
    ExpectRefused(run, 1, lying, "4096 x 4096 RGB 8-bit needs about ");
    ExpectPeakBelow(run, (64 << 10) + kFewMegabytes);
}

// The lens's working memory, judged before it is taken: refused beyond
// --max-memory, and within an address-space limit just above its need on
// however many processors its threads run.
TEST_F(Hostile, TheLensKeepsWithinItsBudgetAndTheAddressSpace) {
    const std::string photo = scratch_ / "black.png";
    const std::string map = scratch_ / "map.png";
    ASSERT_EQ(std::system(("vips black " + Quoted(photo) + " 3000 2000 --bands 3 && vips black " + Quoted(map) +
                           " 300 200")
                              .c_str()),
              0);
    const std::string lens = "lens " + Quoted(photo) + " --depth-map " + Quoted(map);
    MeasuredRun run = Apply(lens + " --max-memory 256M -o " + Out(), "2G");
    ExpectRefused(run, 1, photo, "3000 x 2000 RGB 8-bit needs about ");
    EXPECT_NE(run.errors.find("--max-memory allows 256 MB"), std::string::npos) << run.errors;
    ExpectPeakBelow(run, 64 << 10);
    run = Apply(lens + " -o " + Out(), "640M");
    EXPECT_EQ(run.status, 0) << run.errors;
    ExpectPeakBelow(run, 640 << 10);
}

TEST_F(Hostile, AProgressiveJpegOfEndlessScansIsRefused) {
    const std::string pgm = scratch_ / "gradient.pgm";
    const std::string jpeg = scratch_ / "progressive.jpg";
    ASSERT_EQ(std::system(("vips black " + Quoted(pgm) + " 1024 1024 && cjpeg -progressive " + Quoted(pgm) + " > " +
                           Quoted(jpeg))
                              .c_str()),
              0);
    const std::string valid = Bytes(jpeg);
    const size_t lastScan = valid.rfind("\xFF\xDA");
    const std::string scan = valid.substr(lastScan, valid.size() - 2 - lastScan);
    std::string repeated = valid.substr(0, valid.size() - 2);
    for (int i = 0; i < 2000; ++i) repeated += scan;
    const std::string path = Write("scans.jpg", repeated + "\xFF\xD9");
    ExpectRefused(Apply("white " + Quoted(path) + " -o " + Out()), 1, path, "more than 200 scans");
    // The valid file it came from is read.
    EXPECT_EQ(Apply("white " + Quoted(jpeg) + " -o " + Out()).status, 0);
}

// What an output cannot hold as it is, a damaged ICC profile in PNG, is left
// out with a warning, and the picture written; JPEG and TIFF keep it.
TEST_F(Hostile, ADamagedProfileIsLeftOutOfAPngWithAWarning) {
    const std::string photo = Bytes(std::string(ZEVRA_PHOTOS) + "/meta.jpg");
    const size_t profile = photo.find(std::string("ICC_PROFILE\0", 12));
    ASSERT_NE(profile, std::string::npos);
    std::string damaged = photo;
    damaged.replace(profile + 14, 4, "\xFF\xFF\xFF\xFF");  // the profile's own length
    const std::string path = Write("damaged-profile.jpg", damaged);
    for (const std::string output : {"out.png", "out.tif", "out.jpg"}) {
        SCOPED_TRACE(output);
        const MeasuredRun run = Apply("alpha --keys shift " + Quoted(path) + " -o " + Quoted(scratch_ / output));
        EXPECT_EQ(run.status, 0) << run.errors;
        const bool png = output == "out.png";
        EXPECT_EQ(run.errors.find(output + ": the ICC profile (libpng: FFFFFFFFh: length does not match profile) left out") !=
                      std::string::npos,
                  png)
            << run.errors;
        EXPECT_TRUE(fs::exists(scratch_ / output));
    }
}

TEST_F(Hostile, AFocusPointBeyondIntegersIsAUsageError) {
    const MeasuredRun run = Apply("depth " + Quoted(Fixture("photo.png")) + " --depth-map " +
                                  Quoted(Fixture("near-left-8.png")) + " --focus-at 5,99999999999 -o " + Out());
    ExpectRefused(run, 2, "--focus-at", "takes a pixel X,Y of the picture, not '5,99999999999'");
}

// The smaller ones, as a user would expect them.
TEST_F(Hostile, ExifWhoseThumbnailPointsBackAtIfd0IsKept) {
    std::string photo = Bytes(std::string(ZEVRA_PHOTOS) + "/meta.jpg");
    const size_t tiff = photo.find(std::string("Exif\0\0", 6)) + 6;
    const bool little = photo[tiff] == 'I';
    const auto get = [&](size_t at, size_t width) {
        uint32_t value = 0;
        for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<uint32_t>(Byte(photo, at + (little ? width - 1 - i : i)));
        return value;
    };
    const uint32_t ifd0 = get(tiff + 4, 4);
    const size_t link = tiff + ifd0 + 2 + 12 * get(tiff + ifd0, 2);
    for (size_t i = 0; i < 4; ++i) photo[link + i] = static_cast<char>(ifd0 >> (8 * (little ? i : 3 - i)));
    const std::string path = Write("ifd1-is-ifd0.jpg", photo);
    const std::string out = scratch_ / "out.jpg";
    ASSERT_EQ(Apply("alpha --keys shift " + Quoted(path) + " -o " + Quoted(out)).status, 0);
    const MeasuredRun make = Measured("exiftool -s3 -Make " + Quoted(out) + " >&2", scratch_ / "make.txt");
    EXPECT_EQ(make.errors, "Zevra\n");
}

TEST_F(Hostile, AWriteStoppedByTheFileSizeLimitIsNamedAndLeavesNoMask) {
    const std::string mask = scratch_ / "mask.png";
    const MeasuredRun run =
        Measured("ulimit -f 4; " + Quoted(kTool) + " apply depth " + Quoted(Fixture("photo.png")) + " --depth-map " +
                     Quoted(Fixture("near-left-8.png")) + " --save-mask " + Quoted(mask) + " -o " + Out(),
                 scratch_ / "errors.txt");
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("out.png: cannot write: the output reached the file-size limit of "), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find(" bytes (ulimit -f)\n"), std::string::npos)
        << run.errors;
    EXPECT_FALSE(fs::exists(mask));
    EXPECT_FALSE(fs::exists(scratch_ / "out.png"));
}

TEST_F(Hostile, ABatchOfHeifPhotographsIsWrittenAsPng) {
    const std::string dir = scratch_ / "batch";
    const MeasuredRun run = Apply("alpha --keys shift " + Quoted(Fixture("alpha.heic")) + " " +
                                  Quoted(Fixture("depth.heic")) + " --out-dir " + Quoted(dir));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(fs::exists(dir + "/alpha.png"));
    EXPECT_TRUE(fs::exists(dir + "/depth.png"));
}

// A refocused output says nothing of a depth map it no longer matches: a
// second refocus from it finds none, and its XMP names no part that is gone.
TEST_F(Hostile, ARefocusedOutputCarriesNoDepthMetadata) {
    for (const std::string photo : {"google-depth.jpg", "google-depth-extended.jpg", "dynamic-depth.jpg"}) {
        SCOPED_TRACE(photo);
        const std::string out = scratch_ / ("refocused-" + photo);
        ASSERT_EQ(Apply("depth " + Quoted(Fixture(photo)) + " --depth-map embedded -o " + Quoted(out)).status, 0);
        const MeasuredRun again = Apply("depth " + Quoted(out) + " --depth-map embedded -o " + Out());
        ExpectRefused(again, 1, out, "carries no depth map");
        const std::string xmp = Bytes(out);
        for (const char* gone : {"GDepth", "HasExtendedXMP", "Container:", "photos/dd/1.0"}) {
            EXPECT_EQ(xmp.find(gone), std::string::npos) << gone;
        }
    }
}

TEST_F(Hostile, AResolutionBeyondAFloatIsWrittenAsTheLargest) {
    const std::string path = scratch_ / "resolution.tif";
    fs::copy_file(std::string(ZEVRA_PHOTOS) + "/orient-1.tif", path);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -XResolution=4294967295 -YResolution=300 " + Quoted(path)).c_str()), 0);
    const std::string out = scratch_ / "out.tif";
    ASSERT_EQ(Apply("alpha --keys shift " + Quoted(path) + " -o " + Quoted(out)).status, 0);
    const MeasuredRun read = Measured("exiftool -s3 -XResolution " + Quoted(out) + " >&2", scratch_ / "x.txt");
    EXPECT_EQ(read.errors, "4294967040\n");
}

}  // namespace
}  // namespace zevra::test
