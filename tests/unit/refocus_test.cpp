// The one refocus call: each problem as a kind with its values, and where the
// focus comes from when the request, the file or neither names it.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "imaging/refocus/refocus.h"

namespace zevra::imaging {
namespace {

// Nearness rising left to right across a 10 x 4 map, for a 20 x 8 picture.
NearnessMap Ramp() {
    NearnessMap map{10, 4, std::vector<double>(40)};
    // i % 10 is the column, so all four rows are alike: column 0 is 0, column 5 about 0.56 and
    // column 9 exactly 1.
    for (size_t i = 0; i < map.u.size(); ++i) map.u[i] = static_cast<double>(i % 10) / 9.0;
    return map;
}

TEST(Refocus, ProblemsComeAsKindsWithTheirValues) {
    const NearnessMap ramp = Ramp();
    const NearnessMap empty{0, 0, {}};
    // NaN marks a pixel of unknown depth. This map has pixels but no known one, which is a problem
    // of another kind than the empty map's.
    const NearnessMap unknown{2, 1, std::vector<double>(2, std::numeric_limits<double>::quiet_NaN())};
    struct Case {
        const char* what;
        const NearnessMap* map;
        FocusRequest focus;
        FocusBand band;
        RefocusProblem expected;
    };
    using Kind = RefocusProblemKind;
    // The picture is 20 x 8, so x runs from 0 to 19 and y from 0 to 7: 20 is refused and the point
    // 19, 7 accepted. A point problem carries the point and the picture size, a range problem only
    // the offending value, and the last case expects no problem at all.
    const Case cases[] = {
        {"point beyond the right edge", &ramp, {20, 0, {}}, {}, {Kind::FocusPointOutside, 0.0, 20, 0, 20, 8}},
        {"point above the top", &ramp, {3, -1, {}}, {}, {Kind::FocusPointOutside, 0.0, 3, -1, 20, 8}},
        {"depth above 1", &ramp, {{}, {}, 1.5}, {}, {Kind::FocusDepthOutOfRange, 1.5}},
        {"in-focus below 0", &ramp, {}, {0.5, -0.1, 0.5}, {Kind::InFocusOutOfRange, -0.1}},
        {"full blur at 0", &ramp, {}, {0.5, 0.05, 0.0}, {Kind::FullBlurOutOfRange, 0.0}},
        {"full blur above 1", &ramp, {}, {0.5, 0.05, 1.25}, {Kind::FullBlurOutOfRange, 1.25}},
        {"a map without pixels", &empty, {}, {}, {Kind::EmptyMap}},
        {"a map of unknown depth only", &unknown, {}, {}, {Kind::NoKnownDepth}},
        {"the last pixel", &ramp, {19, 7, {}}, {}, {}},
    };
    for (const Case& c : cases) {
        const RefocusedMask made = MakeRefocusMask({*c.map, 20, 8, c.focus, {}, c.band, 8});
        EXPECT_EQ(made.problem.kind, c.expected.kind) << c.what;
        EXPECT_EQ(made.problem.value, c.expected.value) << c.what;
        EXPECT_EQ(made.problem.x, c.expected.x) << c.what;
        EXPECT_EQ(made.problem.y, c.expected.y) << c.what;
        EXPECT_EQ(made.problem.width, c.expected.width) << c.what;
        EXPECT_EQ(made.problem.height, c.expected.height) << c.what;
        // A problem leaves the mask empty, so its width is 0; only the sound case gives one as
        // wide as the picture.
        EXPECT_EQ(made.mask.width, made.problem ? 0 : 20) << c.what;
    }
}

TEST(Refocus, FocusFromTheRequestElseTheFileElseTheCentre) {
    const NearnessMap ramp = Ramp();
    StoredFocus distance;
    distance.nearness = 0.25;
    StoredFocus point;
    // A stored point is a fraction of the picture, not a pixel: 0.0 of 20 and 0.5 of 8 give x 0
    // and y 4.
    point.pointX = 0.0;
    point.pointY = 0.5;
    StoredFocus pointOff;  // a point beyond the picture is no focus
    pointOff.pointX = 1.5;
    pointOff.pointY = 0.5;
    struct Case {
        FocusRequest request;
        StoredFocus stored;
        FocusSource source;
        int x;
        int y;
    };
    // The first two requests win although the file has a distance too. A focus that came from a
    // depth has no point, so x and y are 0, and the centre of 20 x 8 is 10, 4. A stored point
    // beyond the picture falls back to the centre, whereas a requested one is a problem.
    const Case cases[] = {
        {{4, 5, {}}, distance, FocusSource::RequestedPoint, 4, 5},
        {{{}, {}, 0.75}, distance, FocusSource::RequestedDepth, 0, 0},
        {{}, distance, FocusSource::FileDistance, 0, 0},
        {{}, point, FocusSource::FilePoint, 0, 4},
        {{}, pointOff, FocusSource::Centre, 10, 4},
        {{}, {}, FocusSource::Centre, 10, 4},
    };
    for (const Case& c : cases) {
        const RefocusedMask made = MakeRefocusMask({ramp, 20, 8, c.request, c.stored, {}, 8});
        ASSERT_FALSE(made.problem);
        EXPECT_EQ(made.focus.source, c.source);
        EXPECT_EQ(made.focus.x, c.x);
        EXPECT_EQ(made.focus.y, c.y);
    }
    // The mask is sharp where the chosen depth lies: at the file's 0.25.
    const RefocusedMask made = MakeRefocusMask({ramp, 20, 8, {}, distance, {0.0, 0.0, 0.25}, 8});
    EXPECT_DOUBLE_EQ(made.focus.nearness, 0.25);
    EXPECT_EQ(made.mask.Sample(0), 0);  // u 0: full blur just at 0.25 beyond
    // Pixel 5 lies over map column 2, whose nearness of 2/9, about 0.22, is only 0.03 from the
    // focus, so it is nearly sharp.
    EXPECT_GT(made.mask.Sample(5), 200);
}

}  // namespace
}  // namespace zevra::imaging
