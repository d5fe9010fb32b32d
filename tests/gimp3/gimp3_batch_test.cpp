// The GIMP 3 plug-in inside GIMP: one batch run of gimp-console-3.0 (Python,
// no display) with a private profile under the build folder runs every case
// below; each case's layer is built from raw samples, so its values are known
// in the layer's own precision and encoding. Each test then compares the
// result sample for sample with what the command-line tool makes of the same
// pixels, as the plug-in delivered them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gimp_batch_images.h"
#include "tests/support/gimp_batch_run.h"
#include "imaging/image_files.h"

namespace {

namespace fs = std::filesystem;
using namespace zevra::gimp_shared::batch;

const fs::path kWorkFolder = ZEVRA_GIMP3_TEST_DIR;
const fs::path kFixtures = kWorkFolder / "fixtures";
const fs::path kResults = kWorkFolder / "results";
const fs::path kExpected = kWorkFolder / "expected";

// How far apart, in 8-bit steps, the same picture's results may be in two
// precisions: the picture, its mask and its map round differently at 8 and
// 16 bits, and a blur radius that rounds the other way moves a sample a step.
constexpr int kPrecisionTolerance = 2;

enum class Kind {
    WholeImage,          // no selection: the result equals the tool's
    RectangleSelection,  // inside: the tool's result on the selected part; outside: as before
    EllipseSelection,    // each pixel as before or the tool's, only as before outside the bounds
    LastValues,          // run with last values, seeded in the profile, and no arguments
    Refusal,             // the procedure fails with the message; the layer is as before the call
    ExactSamples,        // a high-precision layer: the samples the filter left keep their own values
    SamePicture,         // the 8-bit picture in another precision: the 8-bit case's result, within rounding
};

// A layer of the case: RGB or gray, with or without alpha, in a GIMP precision.
struct LayerShape {
    bool rgb = true;
    bool alpha = true;
    const char* precision = "U8_NON_LINEAR";  // Gimp.Precision's name
};

// Refocus's depth map: an image-sized channel, or a smaller RGB layer of grays.
struct DepthMap {
    bool channel = true;
    int width = 12;
    int height = 8;
    bool eightBit = false;  // grays an 8-bit image holds exactly
};
constexpr DepthMap kMapChannel{true, 12, 8};
constexpr DepthMap kSmallMapLayer{false, 5, 3};
constexpr DepthMap kEightBitMapChannel{true, 12, 8, true};

struct BatchCase {
    const char* name;
    const char* filter;  // depth, white, alpha or black
    LayerShape shape;
    bool mask = false;        // with a layer mask painted from the mask fixture
    const char* arguments = "";  // the procedure's arguments, as JSON members
    const char* toolKeys = "";   // the same choice as `zevra apply --keys`
    Kind kind = Kind::WholeImage;
    const char* setup = "";      // what zevra_batch.py does before the call
    const char* message = "";    // Refusal: words of the message
    const char* lastValues = ""; // LastValues: the settings file's contents
    const DepthMap* depthMap = nullptr;  // Refocus: its map, and the same choice as `zevra apply` takes it
    const char* toolRefocus = "";
    const char* sameAs = nullptr;  // SamePicture: the 8-bit case; null for that case itself
};

void PrintTo(const BatchCase& batchCase, std::ostream* out) { *out << batchCase.name; }

constexpr LayerShape kRgba8{true, true, "U8_NON_LINEAR"};
constexpr LayerShape kRgb8{true, false, "U8_NON_LINEAR"};
constexpr LayerShape kGraya8{false, true, "U8_NON_LINEAR"};
constexpr LayerShape kGray8{false, false, "U8_NON_LINEAR"};
constexpr LayerShape kRgba16{true, true, "U16_NON_LINEAR"};
constexpr LayerShape kRgb16{true, false, "U16_NON_LINEAR"};
constexpr LayerShape kGraya16{false, true, "U16_NON_LINEAR"};
constexpr LayerShape kRgba16Linear{true, true, "U16_LINEAR"};
constexpr LayerShape kRgba16Perceptual{true, true, "U16_PERCEPTUAL"};
constexpr LayerShape kRgba32Int{true, true, "U32_NON_LINEAR"};
constexpr LayerShape kRgbaFloat{true, true, "FLOAT_NON_LINEAR"};
constexpr LayerShape kRgbFloat{true, false, "FLOAT_NON_LINEAR"};
constexpr LayerShape kGrayaFloatLinear{false, true, "FLOAT_LINEAR"};
constexpr LayerShape kRgbaHalf{true, true, "HALF_NON_LINEAR"};
constexpr LayerShape kRgbaDoubleLinear{true, true, "DOUBLE_LINEAR"};
constexpr LayerShape kRgbaFloatLinear{true, true, "FLOAT_LINEAR"};

const BatchCase kCases[] = {
    {"white_rgba8", "white", kRgba8},
    {"white_rgb8", "white", kRgb8},
    {"white_graya8", "white", kGraya8},
    {"white_gray8_unchanged", "white", kGray8},
    {"white_rgba16", "white", kRgba16},
    {"white_graya16", "white", kGraya16},
    {"black_rgba8", "black", kRgba8},
    {"black_graya8", "black", kGraya8},
    {"black_rgb16", "black", kRgb16},
    {"black_rgba16", "black", kRgba16},
    {"alpha_rgba8", "alpha", kRgba8},
    {"alpha_rgba8_red_blue", "alpha", kRgba8, false, R"("keep-red": true, "keep-blue": true)", "shift,space"},
    {"alpha_rgb8_green", "alpha", kRgb8, false, R"("keep-green": true)", "ctrl"},
    {"alpha_graya8_red", "alpha", kGraya8, false, R"("keep-red": true)", "shift"},
    {"alpha_rgba16_all", "alpha", kRgba16, false, R"("keep-red": true, "keep-green": true, "keep-blue": true)",
     "shift,ctrl,space"},
    {"alpha_rgba16_green", "alpha", kRgba16, false, R"("keep-green": true)", "ctrl"},
    {"alpha_graya16", "alpha", kGraya16},
    {"depth_rgba8", "depth", kRgba8, true},
    {"depth_rgba8_double", "depth", kRgba8, true, R"("strength": "double")", "shift"},
    {"depth_rgb8_half", "depth", kRgb8, true, R"("strength": "half")", "ctrl"},
    {"depth_rgba16_fifth", "depth", kRgba16, true, R"("strength": "fifth")", "space"},
    {"depth_rgb16_double", "depth", kRgb16, true, R"("strength": "double")", "shift"},
    // Other precisions: delivered as 16-bit samples of the layer's own encoding.
    {"depth_rgba16_linear", "depth", kRgba16Linear, true, R"("strength": "half")", "ctrl"},
    {"depth_rgba16_perceptual", "depth", kRgba16Perceptual, true},
    {"depth_rgba32int", "depth", kRgba32Int, true, R"("strength": "double")", "shift"},
    {"depth_rgba_float", "depth", kRgbaFloat, true},
    {"black_graya_float_linear", "black", kGrayaFloatLinear},
    {"alpha_rgba_double_linear_red", "alpha", kRgbaDoubleLinear, false, R"("keep-red": true)", "shift"},
    {"white_rectangle_rgba8", "white", kRgba8, false, "", "", Kind::RectangleSelection, "select-rectangle"},
    {"depth_rectangle_rgba16", "depth", kRgba16, true, R"("strength": "double")", "shift",
     Kind::RectangleSelection, "select-rectangle"},
    {"depth_rectangle_rgba_float", "depth", kRgbaFloat, true, "", "", Kind::RectangleSelection,
     "select-rectangle"},
    {"black_ellipse_rgba8", "black", kRgba8, false, "", "", Kind::EllipseSelection, "select-ellipse"},
    {.name = "depth_last_values", .filter = "depth", .shape = kRgba8, .mask = true, .toolKeys = "shift",
     .kind = Kind::LastValues, .lastValues = "(strength \"double\")\n"},
    {.name = "alpha_last_values", .filter = "alpha", .shape = kRgba16, .toolKeys = "shift,space",
     .kind = Kind::LastValues, .lastValues = "(keep-red yes)\n(keep-green no)\n(keep-blue yes)\n"},
    // Untouched samples of high-precision layers keep values no 16-bit sample holds.
    {"alpha_rgba_float_exact", "alpha", kRgbaFloat, false, R"("keep-red": true)", "shift", Kind::ExactSamples},
    {"alpha_rgba_half_exact", "alpha", kRgbaHalf, false, R"("keep-red": true)", "shift", Kind::ExactSamples},
    {"white_rgb_float_exact", "white", kRgbFloat, false, "", "", Kind::ExactSamples},
    {.name = "refocus_channel_at_depth", .filter = "refocus", .shape = kRgba8,
     .arguments = R"("focus-depth": 0.3, "in-focus": 0.1, "blur": 6.0)", .depthMap = &kMapChannel,
     .toolRefocus = "--focus-depth 0.3 --in-focus 0.1 --blur 6"},
    {.name = "refocus_small_layer_at_point_far_is_bright", .filter = "refocus", .shape = kRgb8,
     .arguments = R"("focus": "point", "focus-x": 8, "focus-y": 5, "far-is-bright": true, "blur": 5.0, )"
                  R"("blades": 6, "rotation": 15.0, "highlights": false)",
     .depthMap = &kSmallMapLayer,
     .toolRefocus = "--focus-at 8,5 --far-is-bright --blur 5 --blades 6 --rotation 15 --no-highlights"},
    {.name = "refocus_rgb16_at_depth", .filter = "refocus", .shape = kRgb16,
     .arguments = R"("focus-depth": 0.55, "in-focus": 0.2, "blur": 4.0)", .depthMap = &kMapChannel,
     .toolRefocus = "--focus-depth 0.55 --in-focus 0.2 --blur 4"},
    // The lens refocuses the whole layer; the selection keeps the rest as it was.
    {.name = "refocus_rectangle_at_depth", .filter = "refocus", .shape = kRgba8,
     .arguments = R"("focus-depth": 0.7, "blur": 6.0)", .kind = Kind::RectangleSelection,
     .setup = "select-rectangle", .depthMap = &kMapChannel, .toolRefocus = "--focus-depth 0.7 --blur 6"},
    // Re-Show and Filters > Repeat run with the last values, which hold no
    // map: the map named like one is found again.
    {.name = "refocus_last_values_find_the_map", .filter = "refocus", .shape = kRgba8, .kind = Kind::LastValues,
     .lastValues = "(focus-depth 0.3)\n(in-focus 0.1)\n(blur 6.0)\n", .depthMap = &kMapChannel,
     .toolRefocus = "--focus-depth 0.3 --in-focus 0.1 --blur 6"},
    {.name = "refocus_refused_without_map", .filter = "refocus", .shape = kRgba8, .kind = Kind::Refusal,
     .message = "Refocus needs a depth map"},
    {.name = "refocus_refused_point_outside", .filter = "refocus", .shape = kRgba8,
     .arguments = R"("focus": "point", "focus-x": 12, "focus-y": 2)", .kind = Kind::Refusal,
     .message = "the focus point 12, 2 lies outside the layer", .depthMap = &kMapChannel},
    {.name = "depth_refused_without_mask", .filter = "depth", .shape = kRgba8, .kind = Kind::Refusal,
     .message = "needs a layer mask"},
    {.name = "white_refused_on_group", .filter = "white", .shape = kRgba8, .kind = Kind::Refusal,
     .setup = "group", .message = "a layer group has none of its own"},
    {.name = "alpha_refused_on_two_layers", .filter = "alpha", .shape = kRgba16, .kind = Kind::Refusal,
     .setup = "two-layers", .message = "one layer at a time, and 2 are selected"},
    {.name = "alpha_refused_on_indexed", .filter = "alpha", .shape = kRgb8, .kind = Kind::Refusal,
     .setup = "indexed", .message = "does not work on indexed images"},
    {.name = "black_refused_on_layer_mask", .filter = "black", .shape = kRgba8, .mask = true,
     .kind = Kind::Refusal, .setup = "layer-mask", .message = "select the layer \"fixture\" itself"},
    // Right after Layer > Mask > Add Layer Mask the mask is selected: Depth runs on its layer.
    {.name = "depth_on_its_layer_mask", .filter = "depth", .shape = kRgba8, .mask = true, .setup = "layer-mask"},
    {.name = "depth_refused_on_gray", .filter = "depth", .shape = kGraya8, .mask = true, .kind = Kind::Refusal,
     .message = "works on RGB layers"},
    {.name = "refocus_refused_on_gray", .filter = "refocus", .shape = kGray8, .kind = Kind::Refusal,
     .message = "works on RGB layers", .depthMap = &kMapChannel},
    // Maps GIMP stores linear, read as the gray the user sees.
    {.name = "refocus_rgba16_linear_layer_map", .filter = "refocus", .shape = kRgba16Linear,
     .arguments = R"("focus-depth": 0.4, "in-focus": 0.1, "blur": 5.0)", .depthMap = &kSmallMapLayer,
     .toolRefocus = "--focus-depth 0.4 --in-focus 0.1 --blur 5"},
    {.name = "refocus_float_linear_channel", .filter = "refocus", .shape = kRgbaFloatLinear,
     .arguments = R"("focus-depth": 0.6, "blur": 5.0)", .depthMap = &kMapChannel,
     .toolRefocus = "--focus-depth 0.6 --blur 5"},
#define ZEVRA_SAME_PICTURE(NAME, ARGUMENTS, KEYS, MASK, MAP)                                                \
    {.name = NAME "_picture_u8", .filter = NAME, .shape = kRgba8, .mask = MASK, .arguments = ARGUMENTS,         \
     .toolKeys = KEYS, .kind = Kind::SamePicture, .depthMap = MAP, .toolRefocus = "--focus-depth 0.35 --blur 5"}, \
    {.name = NAME "_picture_u16_linear", .filter = NAME, .shape = kRgba16Linear, .mask = MASK,                  \
     .arguments = ARGUMENTS, .kind = Kind::SamePicture, .depthMap = MAP, .sameAs = NAME "_picture_u8"},         \
    {.name = NAME "_picture_u16", .filter = NAME, .shape = kRgba16, .mask = MASK, .arguments = ARGUMENTS,       \
     .kind = Kind::SamePicture, .depthMap = MAP, .sameAs = NAME "_picture_u8"},                                \
    {.name = NAME "_picture_float_linear", .filter = NAME, .shape = kRgbaFloatLinear, .mask = MASK,             \
     .arguments = ARGUMENTS, .kind = Kind::SamePicture, .depthMap = MAP, .sameAs = NAME "_picture_u8"}
    // The same picture in four precisions: Image > Precision changes a result by rounding only.
    ZEVRA_SAME_PICTURE("depth", R"("strength": "half")", "ctrl", true, nullptr),
    ZEVRA_SAME_PICTURE("white", "", "", false, nullptr),
    ZEVRA_SAME_PICTURE("alpha", R"("keep-red": true)", "shift", false, nullptr),
    ZEVRA_SAME_PICTURE("black", "", "", false, nullptr),
    ZEVRA_SAME_PICTURE("refocus", R"("focus-depth": 0.35, "blur": 5.0)", "", false, &kEightBitMapChannel),
#undef ZEVRA_SAME_PICTURE
};

// ---- fixtures -------------------------------------------------------------

bool IsSixteen(const LayerShape& shape) { return std::string(shape.precision) != "U8_NON_LINEAR"; }
int DeliveredDepth(const LayerShape& shape) { return IsSixteen(shape) ? 16 : 8; }
int Channels(const LayerShape& shape) { return (shape.rgb ? 3 : 1) + (shape.alpha ? 1 : 0); }
bool IsStoredLinear(const LayerShape& shape) {
    const std::string precision = shape.precision;
    return precision.ends_with("_LINEAR") && !precision.ends_with("NON_LINEAR");
}
bool IsHalf(const LayerShape& shape) { return std::string(shape.precision).starts_with("HALF_"); }

// The samples as the user sees them, whatever the precision stores: the
// image's non-linear encoding, as an 8-bit layer holds them.
std::string Model(const LayerShape& shape) {
    const std::string model = shape.rgb ? "R'G'B'" : "Y'";
    return shape.alpha ? model + "A" : model;
}

// The samples as the user sees them at the depth the filters take them: 8
// bits for 8-bit non-linear layers, else 16.
std::string DeliveredFormat(const LayerShape& shape) {
    return Model(shape) + (IsSixteen(shape) ? " u16" : " u8");
}
// The same at 8 bits, in which the precision cases compare.
std::string EightBitFormat(const LayerShape& shape) { return Model(shape) + " u8"; }
// The babl model GIMP stores the layer in: its precision's encoding.
std::string StorageModel(const LayerShape& shape) {
    const std::string precision = shape.precision;
    const char* mark = precision.ends_with("_LINEAR") && !precision.ends_with("NON_LINEAR") ? ""
                       : precision.ends_with("PERCEPTUAL")                                    ? "~"
                                                                                              : "'";
    std::string model = shape.rgb ? std::string("R") + mark + "G" + mark + "B" + mark : std::string("Y") + mark;
    return shape.alpha ? model + "A" : model;
}
std::string FloatFormat(const LayerShape& shape) { return StorageModel(shape) + " float"; }
std::string OwnFormat(const LayerShape& shape) {
    const std::string precision = shape.precision;
    if (precision.starts_with("HALF_")) return StorageModel(shape) + " half";
    if (precision.starts_with("DOUBLE_")) return StorageModel(shape) + " double";
    return FloatFormat(shape);  // the exact cases use half, float or double layers
}

// The format a case's fixture is given and its result read in.
std::string CaseFormat(const BatchCase& batchCase) {
    if (batchCase.kind == Kind::ExactSamples) return FloatFormat(batchCase.shape);
    if (batchCase.kind == Kind::SamePicture) return EightBitFormat(batchCase.shape);
    return DeliveredFormat(batchCase.shape);
}
int FixtureDepth(const BatchCase& batchCase) {
    return batchCase.kind == Kind::SamePicture ? 8 : DeliveredDepth(batchCase.shape);
}

// Colour values that no 16-bit sample holds, some beyond 0..1 as HDR layers
// have them; alpha in 0..1 with both ends.
float FloatSample(int x, int y, int channel, bool isAlpha) {
    if (isAlpha) {
        static const float kAlpha[] = {1.0f, 0.0f, 0.3333333f, 1.0f, 0.7071068f, 1.0f, 0.0001f, 0.5f};
        return kAlpha[(x + 3 * y) % 8];
    }
    static const float kSpecial[] = {1.25f, -0.125f, 0.1f, 0.9999999f, 2.5f, 0.0f};
    if (y == 0 && x < 6) return kSpecial[x];
    return static_cast<float>((x * 37 + y * 91 + channel * 53) % 997) / 996.3f;
}

std::vector<uint8_t> FloatFixture(const LayerShape& shape) {
    const int channels = Channels(shape);
    std::vector<uint8_t> bytes(static_cast<size_t>(kWidth * kHeight * channels) * sizeof(float));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < channels; ++c) {
                const float value = FloatSample(x, y, c, shape.alpha && c == channels - 1);
                std::memcpy(bytes.data() + static_cast<size_t>((y * kWidth + x) * channels + c) * sizeof(float),
                            &value, sizeof(float));
            }
        }
    }
    return bytes;
}

// A depth map's samples: near (bright) at the top left, far at the bottom right.
RasterImage DepthMapSamples(const DepthMap& map) {
    RasterImage image = zevra::imaging::BlankImage(map.width, map.height, map.channel ? 1 : 3, false, 16);
    const auto channels = static_cast<size_t>(image.Channels());
    for (int y = 0; y < map.height; ++y) {
        for (int x = 0; x < map.width; ++x) {
            auto value = static_cast<uint16_t>(65535 - (x * 65535 / (map.width - 1) + y * 9973) % 65536);
            if (map.eightBit) value = static_cast<uint16_t>((value + 128) / 257 * 257);
            for (size_t c = 0; c < channels; ++c) image.SetSample(static_cast<size_t>(y * map.width + x) * channels + c, value);
        }
    }
    return image;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Raw samples GIMP wrote, as an image of the layer's shape.
RasterImage RawImage(const fs::path& path, int colourChannels, bool alpha, int depth, int width = kWidth,
                     int height = kHeight) {
    RasterImage image = zevra::imaging::BlankImage(width, height, colourChannels, alpha, depth);
    std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(bytes.size(), image.samples.size()) << path;
    bytes.resize(image.samples.size());
    image.samples = std::move(bytes);
    return image;
}

// ---- the batch run --------------------------------------------------------

fs::path Result(const BatchCase& batchCase, const char* what) {
    return kResults / (std::string(batchCase.name) + "_" + what + ".raw");
}
fs::path FixturePath(const BatchCase& batchCase) { return kFixtures / (std::string(batchCase.name) + ".raw"); }
fs::path MaskFixturePath(const BatchCase& batchCase) {
    return kFixtures / (std::string(batchCase.name) + "_mask.raw");
}
fs::path MapFixturePath(const BatchCase& batchCase) {
    return kFixtures / (std::string(batchCase.name) + "_map.raw");
}


std::string CaseJson(const BatchCase& batchCase) {
    const LayerShape& shape = batchCase.shape;
    const bool exact = batchCase.kind == Kind::ExactSamples;
    std::ostringstream json;
    json << "{\"name\": " << Quoted(batchCase.name) << ", \"procedure\": "
         << Quoted(std::string("plug-in-zevra-") + batchCase.filter) << ", \"width\": " << kWidth
         << ", \"height\": " << kHeight << ", \"rgb\": " << (shape.rgb ? "true" : "false")
         << ", \"alpha\": " << (shape.alpha ? "true" : "false") << ", \"precision\": " << Quoted(shape.precision)
         << ", \"format\": " << Quoted(CaseFormat(batchCase))
         << ", \"fixture\": " << Quoted(FixturePath(batchCase).string());
    if (batchCase.mask) {
        json << ", \"mask\": " << Quoted(MaskFixturePath(batchCase).string())
             << ", \"maskFormat\": " << Quoted(FixtureDepth(batchCase) == 8 ? "Y' u8" : "Y' u16")
             << ", \"maskOutput\": " << Quoted(Result(batchCase, "mask").string());
    }
    if (batchCase.depthMap != nullptr) {
        const DepthMap& map = *batchCase.depthMap;
        // A channel's samples are linear; the layer's are the image's non-linear.
        // The eight-bit map is given as the grays the user sees.
        const char* format = map.eightBit ? "Y' u16" : map.channel ? "Y u16" : "R'G'B' u16";
        json << ", \"depthMap\": {\"channel\": " << (map.channel ? "true" : "false") << ", \"width\": " << map.width
             << ", \"height\": " << map.height << ", \"format\": " << Quoted(format)
             << ", \"fixture\": " << Quoted(MapFixturePath(batchCase).string())
             << ", \"output\": " << Quoted(Result(batchCase, "map").string()) << "}";
    }
    if (*batchCase.setup != '\0') {
        json << ", \"setup\": " << Quoted(batchCase.setup) << ", \"selection\": [" << kSelection.x << ", "
             << kSelection.y << ", " << kSelection.width << ", " << kSelection.height << "]";
    }
    // A run with the last values is given no map: the plug-in finds it.
    if (batchCase.kind == Kind::LastValues) json << ", \"runMode\": \"WITH_LAST_VALS\", \"setMap\": false";
    json << ", \"arguments\": {" << batchCase.arguments << "}";
    json << ", \"before\": [[" << Quoted(DeliveredFormat(shape)) << ", " << Quoted(Result(batchCase, "before").string())
         << "]";
    if (exact) json << ", [" << Quoted(OwnFormat(shape)) << ", " << Quoted(Result(batchCase, "before_own").string()) << "]";
    json << "], \"outputs\": [[" << Quoted(DeliveredFormat(shape)) << ", "
         << Quoted(Result(batchCase, "after").string()) << "]";
    if (batchCase.kind == Kind::SamePicture) {
        json << ", [" << Quoted(EightBitFormat(shape)) << ", " << Quoted(Result(batchCase, "after8").string()) << "]";
    }
    if (exact) json << ", [" << Quoted(OwnFormat(shape)) << ", " << Quoted(Result(batchCase, "after_own").string()) << "]";
    json << "]}";
    return json.str();
}

void WriteFixtures(const BatchCase& batchCase) {
    if (batchCase.kind == Kind::ExactSamples) {
        WriteBytes(FixturePath(batchCase), FloatFixture(batchCase.shape));
    } else {
        const LayerShape& shape = batchCase.shape;
        WriteBytes(FixturePath(batchCase),
                   zevra::gimp_shared::batch::Fixture(shape.rgb ? 3 : 1, shape.alpha, FixtureDepth(batchCase)).samples);
    }
    if (batchCase.mask) WriteBytes(MaskFixturePath(batchCase), Mask(FixtureDepth(batchCase)).samples);
    if (batchCase.depthMap != nullptr) WriteBytes(MapFixturePath(batchCase), DepthMapSamples(*batchCase.depthMap).samples);
}

// A profile of the test's own, never the user's, with the plug-in folder in
// it and the last values the LastValues cases run with.
void MakeProfileWithLastValues(const fs::path& profile) {
    MakeProfile(profile, ZEVRA_GIMP3_PLUGIN_DIR, "zevra-gimp3", {"plug-in-settings"});
    for (const BatchCase& batchCase : kCases) {
        if (batchCase.kind != Kind::LastValues) continue;
        std::ofstream settings(profile / "plug-in-settings" /
                               (std::string("GimpProcedureConfigRun-plug-in-zevra-") + batchCase.filter + ".last"));
        settings << "# settings\n\n" << batchCase.lastValues << "\n# end of settings\n";
    }
}

void WriteCases(const fs::path& path, const fs::path& report) {
    std::ofstream out(path);
    out << "{\"report\": " << Quoted(report.string()) << ",\n \"procedures\": [\"plug-in-zevra-depth\", "
        << "\"plug-in-zevra-white\", \"plug-in-zevra-alpha\", \"plug-in-zevra-black\", "
        << "\"plug-in-zevra-refocus\"],\n \"cases\": [\n";
    bool first = true;
    for (const BatchCase& batchCase : kCases) {
        out << (first ? "  " : ",\n  ") << CaseJson(batchCase);
        first = false;
    }
    out << "\n]}\n";
}

BatchRun RunGimp() {
    fs::remove_all(kWorkFolder);
    for (const fs::path& folder : {kFixtures, kResults, kExpected}) fs::create_directories(folder);
    for (const BatchCase& batchCase : kCases) WriteFixtures(batchCase);
    const fs::path profile = kWorkFolder / "profile";
    MakeProfileWithLastValues(profile);
    const fs::path cases = kWorkFolder / "cases.json", report = kWorkFolder / "report.txt";
    WriteCases(cases, report);
    setenv("GIMP3_DIRECTORY", profile.c_str(), 1);
    setenv("XDG_CACHE_HOME", (kWorkFolder / "cache").c_str(), 1);
    setenv("ZEVRA_GIMP3_CASES", cases.c_str(), 1);
    return RunBatch(std::string(ZEVRA_GIMP3_CONSOLE) + " -i -n -d -f --batch-interpreter=python-fu-eval -b \"exec(open('" +
                        ZEVRA_GIMP3_BATCH_SCRIPT + "').read())\" --quit",
                    kWorkFolder / "gimp.log", report);
}

const BatchRun& TheBatchRun() {
    static const BatchRun run = RunGimp();
    return run;
}

// ---- expected results -----------------------------------------------------

RasterImage Delivered(const BatchCase& batchCase, const char* what) {
    return RawImage(Result(batchCase, what), batchCase.shape.rgb ? 3 : 1, batchCase.shape.alpha,
                    DeliveredDepth(batchCase.shape));
}

RasterImage GimpMask(const BatchCase& batchCase) {
    return RawImage(Result(batchCase, "mask"), 1, false, DeliveredDepth(batchCase.shape));
}

// `zevra apply` on the layer as the user sees it (and its mask, or `zevra
// apply lens` with Refocus's depth map as the user sees it).
RasterImage ToolResult(const BatchCase& batchCase, const RasterImage& input, const RasterImage* mask,
                       const std::string& suffix) {
    const std::string stem = (kExpected / (std::string(batchCase.name) + suffix)).string();
    WritePng(stem + "_input.png", input);
    const bool refocus = batchCase.depthMap != nullptr;
    const char* filter = refocus ? "lens" : batchCase.filter;
    std::string command = std::string(filter) + " " + Quoted(stem + "_input.png") + " -o " + Quoted(stem + ".png");
    if (mask != nullptr) {
        WritePng(stem + "_mask.png", *mask);
        command += " --mask " + Quoted(stem + "_mask.png");
    }
    if (refocus) {
        WritePng(stem + "_map.png", RawImage(Result(batchCase, "map"), 1, false, 16, batchCase.depthMap->width,
                                             batchCase.depthMap->height));
        command += " --depth-map " + Quoted(stem + "_map.png") + " " + batchCase.toolRefocus;
    }
    if (*batchCase.toolKeys != '\0') command += std::string(" --keys ") + batchCase.toolKeys;
    RunTool(ZEVRA_CLI, command);
    return ReadPng(stem + ".png");
}

RasterImage ToolResultOnWhole(const BatchCase& batchCase) {
    const RasterImage mask = batchCase.mask ? GimpMask(batchCase) : RasterImage{};
    return ToolResult(batchCase, Delivered(batchCase, "before"), batchCase.mask ? &mask : nullptr, "");
}

// The tool on the selected part alone: the filter rectangle is the selection's
// bounds. Refocus refocuses the whole layer: the selected part of that.
RasterImage ToolResultOnSelection(const BatchCase& batchCase) {
    if (batchCase.depthMap != nullptr) return Crop(ToolResultOnWhole(batchCase), kSelection);
    RasterImage mask;
    if (batchCase.mask) mask = Crop(GimpMask(batchCase), kSelection);
    return ToolResult(batchCase, Crop(Delivered(batchCase, "before"), kSelection), batchCase.mask ? &mask : nullptr,
                      "_part");
}

// ---- comparisons ----------------------------------------------------------

// The layer's own samples (half, float or double), as raw bytes per sample.
struct OwnSamples {
    std::vector<uint8_t> bytes;
    size_t sampleBytes;
    std::string At(size_t pixel, int channel, int channels) const {
        const size_t start = (pixel * static_cast<size_t>(channels) + static_cast<size_t>(channel)) * sampleBytes;
        return std::string(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + sampleBytes));
    }
};

OwnSamples Own(const BatchCase& batchCase, const char* what) {
    OwnSamples own{ReadBytes(Result(batchCase, what)), 4};
    const std::string format = OwnFormat(batchCase.shape);
    if (format.ends_with("half")) own.sampleBytes = 2;
    if (format.ends_with("double")) own.sampleBytes = 8;
    EXPECT_EQ(own.bytes.size(), static_cast<size_t>(kWidth * kHeight * Channels(batchCase.shape)) * own.sampleBytes);
    return own;
}

// Alpha keeping red leaves red alone; White on RGB copies red into green and
// blue: those samples hold the layer's own red, bit for bit.
void ExpectOwnSamplesKept(const BatchCase& batchCase) {
    const OwnSamples before = Own(batchCase, "before_own"), after = Own(batchCase, "after_own");
    const int channels = Channels(batchCase.shape);
    const bool copiesRed = std::string(batchCase.filter) == "white";
    int differing = 0;
    for (size_t pixel = 0; pixel < static_cast<size_t>(kWidth * kHeight); ++pixel) {
        for (int channel = 0; channel < (copiesRed ? 3 : 1); ++channel) {
            if (after.At(pixel, channel, channels) != before.At(pixel, 0, channels)) ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << "samples that are not the layer's own red";
}

// The result in another precision, read at 8 bits, against the 8-bit case's:
// each sample within the rounding of the 8-bit picture and its mask or map.
void ExpectSamePictureWithinRounding(const BatchCase& batchCase) {
    const LayerShape eightBit{batchCase.shape.rgb, batchCase.shape.alpha, "U8_NON_LINEAR"};
    const int colourChannels = batchCase.shape.rgb ? 3 : 1;
    const RasterImage got = RawImage(Result(batchCase, "after8"), colourChannels, batchCase.shape.alpha, 8);
    BatchCase reference = batchCase;
    reference.name = batchCase.sameAs;
    reference.shape = eightBit;
    const RasterImage want = RawImage(Result(reference, "after8"), colourChannels, batchCase.shape.alpha, 8);
    int largest = 0, beyondOne = 0;
    for (size_t at = 0; at < got.samples.size() && at < want.samples.size(); ++at) {
        const int difference = std::abs(int{got.samples[at]} - int{want.samples[at]});
        largest = std::max(largest, difference);
        if (difference > 1) ++beyondOne;
    }
    std::printf("%s: largest difference %d of 255, %d samples beyond 1\n", batchCase.name, largest, beyondOne);
    EXPECT_LE(largest, kPrecisionTolerance) << "against " << batchCase.sameAs;
}

class Gimp3Batch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Gimp3Batch, ResultMatchesTheTool) {
    const BatchCase& batchCase = GetParam();
    const BatchRun& run = TheBatchRun();
    const auto outcome = run.outcomes.find(batchCase.name);
    ASSERT_NE(outcome, run.outcomes.end()) << "GIMP did not report the case\n" << run.log;
    const RasterImage before = Delivered(batchCase, "before"), after = Delivered(batchCase, "after");

    switch (batchCase.kind) {
        case Kind::WholeImage:
        case Kind::LastValues:
            ASSERT_EQ(outcome->second, "ok");
            // A layer stored linear holds the filtered samples in its own
            // steps, and babl's conversions to and from it round: a few
            // steps of 65535 apart.
            EXPECT_TRUE(NearImage(after, ToolResultOnWhole(batchCase), IsStoredLinear(batchCase.shape) ? 4 : 0));
            break;
        case Kind::ExactSamples:
            ASSERT_EQ(outcome->second, "ok");
            ExpectOwnSamplesKept(batchCase);
            // Half layers round the filtered samples to their own precision.
            if (!IsHalf(batchCase.shape)) {
                EXPECT_TRUE(SameImage(after, ToolResultOnWhole(batchCase)));
            }
            break;
        case Kind::RectangleSelection: {
            ASSERT_EQ(outcome->second, "ok");
            const RasterImage part = ToolResultOnSelection(batchCase);
            EXPECT_TRUE(SamePixels(after, [&](int x, int y) {
                if (!kSelection.Contains(x, y)) return PixelAt(before, x, y);
                return PixelAt(part, x - kSelection.x, y - kSelection.y);
            }));
            break;
        }
        case Kind::EllipseSelection: {
            ASSERT_EQ(outcome->second, "ok");
            const RasterImage whole = ToolResultOnWhole(batchCase);
            int filtered = 0, kept = 0;
            EXPECT_TRUE(SamePixels(after, [&](int x, int y) {
                const std::vector<uint16_t> got = PixelAt(after, x, y), was = PixelAt(before, x, y);
                if (!kSelection.Contains(x, y) || got == was) return was;
                ++filtered;
                return PixelAt(whole, x, y);
            }));
            for (int y = kSelection.y; y < kSelection.y + kSelection.height; ++y) {
                for (int x = kSelection.x; x < kSelection.x + kSelection.width; ++x) {
                    if (PixelAt(after, x, y) == PixelAt(before, x, y) && PixelAt(whole, x, y) != PixelAt(before, x, y)) {
                        ++kept;
                    }
                }
            }
            EXPECT_GT(filtered, 0) << "nothing inside the ellipse was filtered";
            EXPECT_GT(kept, 0) << "the corners of the ellipse's bounds were filtered too";
            break;
        }
        case Kind::SamePicture:
            ASSERT_EQ(outcome->second, "ok");
            if (batchCase.sameAs == nullptr) {
                EXPECT_TRUE(SameImage(after, ToolResultOnWhole(batchCase)));
            } else {
                ExpectSamePictureWithinRounding(batchCase);
            }
            break;
        case Kind::Refusal:
            EXPECT_TRUE(outcome->second.starts_with("error execution-error ")) << outcome->second;
            EXPECT_NE(outcome->second.find(batchCase.message), std::string::npos) << outcome->second;
            EXPECT_TRUE(SameImage(after, before));
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Gimp3Batch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BatchCase>& param) { return std::string(param.param.name); });

// The procedures as GIMP registered them: in Filters > Zevra under the
// module's menu name, an ellipsis where a dialog opens, with their controls.
TEST(Gimp3Registration, FiveProceduresUnderFiltersZevra) {
    const BatchRun& run = TheBatchRun();
    const struct {
        const char* procedure;
        const char* registration;
    } kProcedures[] = {
        {"plug-in-zevra-depth", "Depth or Zevra...|<Image>/Filters/Zevra|run-mode,image,drawables,strength"},
        {"plug-in-zevra-white", "White or Zevra|<Image>/Filters/Zevra|run-mode,image,drawables"},
        {"plug-in-zevra-alpha",
         "Alpha or Zevra...|<Image>/Filters/Zevra|run-mode,image,drawables,keep-red,keep-green,keep-blue"},
        {"plug-in-zevra-black", "Black or Zevra|<Image>/Filters/Zevra|run-mode,image,drawables"},
        {"plug-in-zevra-refocus", "Refocus...|<Image>/Filters/Zevra|run-mode,image,drawables,depth-map,far-is-bright,"
                                  "focus,focus-depth,focus-x,focus-y,in-focus,blur,blades,rotation,highlights"},
    };
    for (const auto& expected : kProcedures) {
        const auto found = run.registrations.find(expected.procedure);
        ASSERT_NE(found, run.registrations.end()) << expected.procedure << " is not registered\n" << run.log;
        EXPECT_EQ(found->second, expected.registration);
    }
}

}  // namespace
