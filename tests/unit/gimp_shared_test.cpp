// What both GIMP plug-ins decide without GIMP: which item of an image is
// likely the depth map, the order of the refusals, and the part of the layer
// a Refocus preview reads for its view.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gimp_shared/refocus_choice.h"
#include "gimp_shared/refusals.h"

namespace {

using zevra::gimp_shared::MapCandidate;

TEST(LikelyDepthMap, ANameLikeADepthMapWinsElseTheOneGrayItem) {
    const struct {
        std::vector<MapCandidate> candidates;
        std::optional<size_t> chosen;
    } kCases[] = {
        {{{"Background copy", false}, {"Depth", false}}, 1},
        {{{"disparity map", false}}, 0},
        {{{"Z", false}}, 0},
        {{{"scene z-buffer", false}}, 0},
        {{{"Zebra", false}, {"Hazel", false}}, std::nullopt},  // a z inside a word is no Z
        {{{"Layer", false}, {"Alpha", true}}, 1},              // the one gray item
        {{{"Layer", true}, {"Alpha", true}}, std::nullopt},    // two: the user chooses
        {{{"Alpha", true}, {"the depth", false}}, 1},          // a name wins over grayness
        {{}, std::nullopt},
    };
    for (const auto& c : kCases) {
        std::string names;
        for (const MapCandidate& candidate : c.candidates) names += candidate.name + "; ";
        EXPECT_EQ(zevra::gimp_shared::LikelyDepthMap(c.candidates), c.chosen) << names;
    }
}

TEST(AllGray, ToleratesAThumbnailsRoundingOnly) {
    const std::vector<uint8_t> grays = {10, 10, 11, 200, 202, 200};
    const std::vector<uint8_t> tinted = {10, 10, 11, 200, 210, 200};
    EXPECT_TRUE(zevra::gimp_shared::AllGray(grays, 3));
    EXPECT_FALSE(zevra::gimp_shared::AllGray(tinted, 3));
    EXPECT_TRUE(zevra::gimp_shared::AllGray(std::vector<uint8_t>{1, 255, 9, 0}, 2));  // gray with alpha
}

TEST(Refusal, TheItemIsJudgedBeforeTheLayersContents) {
    using zevra::gimp_shared::SelectedItem;
    SelectedItem twoLayers;
    twoLayers.count = 2;
    SelectedItem mask;
    mask.isLayer = false;
    mask.isLayerMask = true;
    mask.ownerName = "Portrait";
    SelectedItem grayWithoutMask;
    grayWithoutMask.isGray = true;
    SelectedItem rgbWithoutMask;
    const struct {
        SelectedItem item;
        zevra::gimp_shared::RefusalRules rules;
        const char* words;  // empty: no refusal
    } kCases[] = {
        {twoLayers, {true, true}, "one layer at a time, and 2 are selected"},
        {mask, {false, false}, "select the layer \"Portrait\" itself"},
        {grayWithoutMask, {true, true}, "works on RGB layers"},
        {grayWithoutMask, {false, false}, ""},
        {rgbWithoutMask, {true, true}, "needs a layer mask as its sharpness mask"},
        {rgbWithoutMask, {true, false}, ""},
    };
    for (const auto& c : kCases) {
        const std::optional<std::string> refusal = zevra::gimp_shared::Refusal("Depth", c.item, c.rules);
        if (*c.words == '\0') {
            EXPECT_FALSE(refusal.has_value()) << *refusal;
        } else {
            ASSERT_TRUE(refusal.has_value()) << c.words;
            EXPECT_NE(refusal->find(c.words), std::string::npos) << *refusal;
        }
    }
}

// A layer 1000 x 600 whose left half is near and right half far.
class RefocusPreviewView : public ::testing::Test {
protected:
    zevra::imaging::RasterImage map = MakeMap();
    zevra::gimp_shared::LayerPlace place{0, 0, 1000, 600};

    static zevra::imaging::RasterImage MakeMap() {
        zevra::imaging::RasterImage map = zevra::imaging::BlankImage(10, 6, 1, false, 16);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 10; ++x) map.SetSample(static_cast<size_t>(y * 10 + x), x < 5 ? 60000 : 5000);
        }
        return map;
    }
};

TEST_F(RefocusPreviewView, TheReachAroundTheViewStaysInsideTheLayer) {
    zevra::gimp_shared::RefocusChoice choice;
    choice.blur = 40.0;
    const zevra::gimp_shared::RefocusPreview preview(map, choice, place);
    ASSERT_EQ(preview.Problem(), "");
    // At 1:1 in the top left corner: no reach beyond the layer's edge.
    const auto corner = zevra::gimp_shared::PartForView(&preview, {0, 0, 1.0, 200, 100}, place);
    EXPECT_EQ(corner.x, 0);
    EXPECT_EQ(corner.y, 0);
    EXPECT_EQ(corner.width, 200 + preview.Margin());
    // Zoomed out to the whole layer at a quarter: the layer at that scale.
    const auto whole = zevra::gimp_shared::PartForView(&preview, {0, 0, 0.25, 250, 150}, place);
    EXPECT_EQ(whole.scale, 0.25);
    EXPECT_EQ(whole.width, 250);
    EXPECT_EQ(whole.height, 150);
    // Zoomed in: read at 1:1, no more than the view's own part and its reach.
    const auto zoomed = zevra::gimp_shared::PartForView(&preview, {500, 300, 4.0, 200, 100}, place);
    EXPECT_EQ(zoomed.scale, 1.0);
    EXPECT_EQ(zoomed.width, 50 + 2 * preview.Margin());
}

TEST_F(RefocusPreviewView, AZoomedOutViewIsRefocusedAtItsScale) {
    zevra::gimp_shared::RefocusChoice choice;
    choice.focusDepth = 60000.0 / 65535.0;  // the near half sharp
    choice.blur = 40.0;
    const zevra::gimp_shared::RefocusPreview preview(map, choice, place);
    const zevra::gimp_shared::PreviewView view{0, 0, 0.25, 250, 150};
    const auto part = zevra::gimp_shared::PartForView(&preview, view, place);
    // Stripes a pixel wide across the whole part.
    zevra::imaging::RasterImage seen = zevra::imaging::BlankImage(part.width, part.height, 3, false, 8);
    for (size_t at = 0; at < seen.samples.size(); ++at) seen.samples[at] = ((at / 3) % 2) != 0 ? 255 : 0;
    const auto refocused = preview.Render(seen, part.x, part.y, part.scale);
    ASSERT_TRUE(refocused.has_value());
    const zevra::imaging::RasterImage shown = zevra::gimp_shared::ViewOf(*refocused, part, view);
    ASSERT_EQ(shown.width, 250);
    // The near half keeps its stripes; the far half is blurred to grays.
    const auto sample = [&](int x, int y) { return shown.Sample((static_cast<size_t>(y) * 250 + static_cast<size_t>(x)) * 3); };
    EXPECT_EQ(std::abs(sample(40, 75) - sample(41, 75)), 255);
    EXPECT_LT(std::abs(sample(200, 75) - sample(201, 75)), 60);
}

}  // namespace
