// Which own value a filtered 16-bit sample takes back: one pixel at a time,
// on layers as MakeLayer delivers them (with an added transparency and a
// mask where asked for), filtered by hand.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/layer_delivery.h"

namespace zevra::test {
namespace {

using namespace zevra::imaging;

RasterImage OnePixel(const std::vector<uint16_t>& samples, int colourChannels, bool alpha) {
    RasterImage image = BlankImage(1, 1, colourChannels, alpha, 16);
    for (size_t i = 0; i < samples.size(); ++i) image.SetSample(i, samples[i]);
    return image;
}

std::vector<uint8_t> HostSamples(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes;
    for (const uint16_t value : values) {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

struct OwnValueCase {
    const char* name;
    std::vector<uint16_t> file;   // the pixel's own values
    int colourChannels;
    bool alpha;
    bool withMask;                // a fifth plane, and an added transparency where the file has none
    std::vector<uint16_t> mask;   // the mask's file value
    std::vector<uint16_t> filtered;  // host values the filter wrote, plane by plane
    std::vector<int> expected;    // OwnValueChannel per plane
};

constexpr int N = kNoOwnValue;

// Host values: file 1001 and 1000 are both delivered as 500, 65534 as 32767,
// 3 as 1, 40000 as 20000.
const OwnValueCase kCases[] = {
    {"left alone", {1001, 40000, 3}, 3, false, false, {}, {500, 20000, 1}, {0, 1, 2}},
    {"red copied into green and blue", {1001, 40000, 3}, 3, false, false, {}, {500, 500, 500}, {0, 0, 0}},
    {"the same place wins over an earlier plane", {1001, 1000, 3}, 3, false, false, {}, {500, 500, 500}, {0, 1, 0}},
    {"values of the filter's own", {1001, 40000, 3}, 3, false, false, {}, {0, 32767, 7}, {N, N, N}},
    {"own alpha kept, colour from blue", {1001, 40000, 3, 65534}, 3, true, false, {}, {1, 1, 1, 32767}, {2, 2, 2, 3}},
    // A transparency repeats only itself: 20000 is green's value, not its own.
    {"transparency not taken from colour", {1001, 40000, 3, 9}, 3, true, false, {}, {500, 20000, 1, 20000},
     {0, 1, 2, N}},
    // The added opaque plane and the mask are not the file's: they have no own value.
    {"added transparency and mask", {1001, 40000, 3}, 3, false, true, {65534}, {1, 32767, 1, 32767, 1}, {2, N, 2, N, N}},
    {"gray with alpha", {65534, 3}, 1, true, false, {}, {32767, 32767}, {0, N}},
};

TEST(LayerDelivery, OwnValueChannelOfEachFilteredSample) {
    for (const OwnValueCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const RasterImage image = OnePixel(c.file, c.colourChannels, c.alpha);
        const RasterImage mask = OnePixel(c.mask.empty() ? std::vector<uint16_t>{0} : c.mask, 1, false);
        const Layer layer = MakeLayer(image, {false, c.withMask ? &mask : nullptr});
        ASSERT_EQ(static_cast<size_t>(layer.planes), c.filtered.size());
        const std::vector<uint8_t> filtered = HostSamples(c.filtered);
        for (int plane = 0; plane < layer.planes; ++plane) {
            EXPECT_EQ(OwnValueChannel(layer, filtered, 0, plane), c.expected[static_cast<size_t>(plane)])
                << "plane " << plane;
        }
    }
}

// The file image takes the own values where OwnValueChannel names one and the
// scale's value elsewhere; an added transparency comes back as 65535.
TEST(LayerDelivery, ImageFromLayerPutsTheOwnValuesBack) {
    const RasterImage image = OnePixel({1001, 40000, 3}, 3, false);
    const RasterImage mask = OnePixel({3}, 1, false);
    const Layer layer = MakeLayer(image, {false, &mask});
    const RasterImage back = ImageFromLayer(layer, HostSamples({1, 16384, 1, 32767, 1}), true, image);
    ASSERT_EQ(back.Channels(), 4);
    EXPECT_EQ(back.Sample(0), 3);
    EXPECT_EQ(back.Sample(1), 32769);  // 16384 through the scale
    EXPECT_EQ(back.Sample(2), 3);
    EXPECT_EQ(back.Sample(3), 65535);
}

// The copy-free path gives what the copying one gives: the same layer, the
// image back exactly when nothing changed, and the same file image of a
// filter's output, for every layout the tool delivers.
TEST(LayerDelivery, TakingTheImageGivesWhatCopyingItGives) {
    struct Layout {
        const char* name;
        int colourChannels;
        bool alpha;
        int bitDepth;
        bool addTransparency;
        bool withMask;
        int width = 5;
        int height = 3;
    };
    const Layout layouts[] = {
        {"8-bit RGB as stored", 3, false, 8, false, false}, {"8-bit gray with alpha", 1, true, 8, false, false},
        {"8-bit RGB, transparency added", 3, false, 8, true, false}, {"8-bit RGB with a mask", 3, false, 8, false, true},
        {"16-bit RGB", 3, false, 16, false, false},           {"16-bit RGBA with a mask", 3, true, 16, false, true},
        {"16-bit gray, transparency added", 1, false, 16, true, false},
        // Turned side by side, in runs, with a last run of a few samples.
        {"16-bit RGB shared among threads", 3, false, 16, false, false, 999, 71},
    };
    std::mt19937 random(7);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        RasterImage image = BlankImage(l.width, l.height, l.colourChannels, l.alpha, l.bitDepth);
        for (size_t i = 0; i < image.SampleCount(); ++i) image.SetSample(i, static_cast<uint16_t>(random() % (image.FullScale() + 1u)));
        const RasterImage mask = BlankImage(l.width, l.height, 1, false, l.bitDepth);
        const LayerRequest request{l.addTransparency, l.withMask ? &mask : nullptr};
        const RasterImage original = image;
        const Layer copied = MakeLayer(original, request);
        Layer taken = MakeLayerFrom(image, request);
        EXPECT_EQ(taken.samples, copied.samples);
        EXPECT_EQ(taken.planes, copied.planes);

        std::vector<uint8_t> filtered = copied.samples;
        for (size_t i = 0; i < filtered.size(); i += 3) filtered[i] = static_cast<uint8_t>(filtered[i] / 2);
        const RasterImage expected = ImageFromLayer(copied, filtered, true, original);
        const RasterImage made = ImageFromFilteredLayer(taken, std::vector<uint8_t>(filtered), true);
        EXPECT_EQ(made.samples, expected.samples);
        EXPECT_EQ(made.Channels(), expected.Channels());

        RestoreFromLayer(image, taken);
        EXPECT_EQ(image.samples, original.samples);
    }
}

}  // namespace
}  // namespace zevra::test
