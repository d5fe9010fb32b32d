// Depth's tables, its strengths and the key snapshot they are chosen from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"
#include "platform/modifier_keys.h"
#include "host/platform_calls.h"

namespace zevra {
namespace {

// The value printed with as many significant digits as the expected text has.
std::string Significant(float value, const std::string& expected) {
    // Zeros before the first non-zero digit only place the value, so they are not counted:
    // "0.002073638" gives 7 and "0.75" gives 2. Stopping at 'e' keeps the exponent of
    // "4.706185e-06" out of its count of 7.
    int digits = 0;
    for (char c : expected) {
        if (c == 'e') break;
        if (c >= '0' && c <= '9' && (digits > 0 || c != '0')) ++digits;
    }
    char text[32];
    // %g drops trailing zeros, so an expected text must not end in one: "0.750" would ask for
    // three digits and still get "0.75" back.
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    return text;
}

TEST(FalloffCurve, TellingValues) {
    FalloffCurve curve;
    BuildFalloffCurve(curve);
    // The curve starts with a plateau of exact ones; entry 9 below is 0.99999994, the largest
    // float under 1.
    for (int n = 0; n <= 8; ++n) EXPECT_EQ(curve.entries[n], 1.0f) << "entry " << n;
    const struct {
        int entry;
        const char* value;
    } kTellingValues[] = {
        {9, "0.99999994"}, {100, "0.9994549"},  {256, "0.9785534"},   {512, "0.75"},
        {768, "0.2714466"}, {930, "0.04087017"}, {1003, "0.002073638"}, {1023, "4.706185e-06"},
    };
    for (const auto& telling : kTellingValues) {
        EXPECT_EQ(Significant(curve.entries[telling.entry], telling.value), telling.value) << "entry " << telling.entry;
    }
    EXPECT_LT(curve.entries[9], 1.0f);
    // 0.75 is exact in binary, so this entry can be compared as a float as well as by its text.
    EXPECT_EQ(curve.entries[512], 0.75f);
}

TEST(FalloffCurve, NeverIncreasesAndStaysAboveZero) {
    FalloffCurve curve;
    BuildFalloffCurve(curve);
    for (int n = 1; n < kFalloffSteps; ++n) EXPECT_LE(curve.entries[n], curve.entries[n - 1]) << "entry " << n;
    // Since no entry exceeds the one before it, a positive last entry makes the whole curve
    // positive.
    EXPECT_GT(curve.entries[kFalloffSteps - 1], 0.0f);
}

// At mask 254 the radius is (255 - 254) * factor + 1. Factor 0.05 gives 1.05, so a neighbour at
// distance 1 reads entry (int)(1 / 1.05 * 1024) = 975; factor 0.2 gives 1.2 and entry 853. Factors
// 0.1 and 0.02 lead to entries 930 and 1003, which TellingValues covers.
TEST(FalloffCurve, WeightsOfTheMask254Neighbours) {
    FalloffCurve curve;
    BuildFalloffCurve(curve);
    // Edge neighbours at mask 254 for each strength: index and weight.
    EXPECT_EQ(Significant(curve.entries[975], "0.01124651"), "0.01124651");
    EXPECT_EQ(Significant(curve.entries[853], "0.1299647"), "0.1299647");
}

TEST(DistanceTable, FillsOnlyTheExtentWithSinglePrecisionDistances) {
    DistanceTable table;
    // No distance is NaN, so an entry that is still NaN after the build was not written.
    const float untouched = std::numeric_limits<float>::quiet_NaN();
    for (float& entry : table.entries) entry = untouched;
    BuildDistanceTable(table, 8);
    // Rows are kDistanceTableSize apart whatever the extent, so a smaller extent fills the top
    // left corner of the table.
    auto at = [&](int j, int k) { return table.entries[j * kDistanceTableSize + k]; };
    EXPECT_EQ(at(0, 0), 0.0f);
    EXPECT_EQ(at(1, 0), 1.0f);
    EXPECT_EQ(at(0, 1), 1.0f);
    EXPECT_EQ(at(1, 1), 1.4142135f);
    EXPECT_EQ(at(3, 4), 5.0f);
    EXPECT_EQ(at(6, 7), static_cast<float>(std::sqrt(85.0)));
    EXPECT_EQ(at(7, 7), static_cast<float>(std::sqrt(98.0)));
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 8; ++k) EXPECT_EQ(at(j, k), at(k, j));
    // Extent 8 covers indices 0 to 7; row 8 and column 8 are the first outside it and must keep
    // their NaN along their whole length.
    for (int i = 0; i < kDistanceTableSize; ++i) {
        EXPECT_TRUE(std::isnan(at(8, i)) && std::isnan(at(i, 8))) << i;
    }
}

TEST(DistanceTable, WholeTableAtTheShiftExtent) {
    DistanceTable table;
    BuildDistanceTable(table, 56);
    EXPECT_EQ(table.entries[55 * kDistanceTableSize + 55], static_cast<float>(std::sqrt(2.0 * 55 * 55)));
    // 39, 52 and 65 are 13 times 3, 4 and 5, so this distance is exact.
    EXPECT_EQ(table.entries[52 * kDistanceTableSize + 39], 65.0f);
}

struct StrengthCase {
    ModifierKeys keys;
    double radiusFactor8;
    double radiusFactor16;
    int32_t tableExtent;
    int32_t largestHalfSize;
};

const StrengthCase kStrengthCases[] = {
    {{false, false, false}, 0.1, 0.00078125, 28, 27},
    {{true, false, false}, 0.2, 0.0015625, 56, 52},
    {{false, true, false}, 0.05, 0.000390625, 15, 14},
    {{false, false, true}, 0.02, 0.00015625, 8, 6},
    // Space wins over everything, Ctrl over Shift.
    {{true, false, true}, 0.02, 0.00015625, 8, 6},
    {{false, true, true}, 0.02, 0.00015625, 8, 6},
    {{true, true, true}, 0.02, 0.00015625, 8, 6},
    {{true, true, false}, 0.05, 0.000390625, 15, 14},
};

// The radius at mask 0 is fullScale * factor + 1; adding 0.5 before the cast rounds it to the
// nearest integer. For 255 and 0.2 the radius is 52, and 52.5 is cut to 52.
int32_t HalfSizeAtMask0(double factor, int fullScale) {
    return static_cast<int32_t>(static_cast<double>(fullScale) * factor + 1.0 + 0.5);
}

TEST(BlurStrength, TableAndPriority) {
    for (const StrengthCase& c : kStrengthCases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.keys.shift << " control " << c.keys.control << " space "
                                        << c.keys.space);
        const BlurStrength strength = SelectBlurStrength(c.keys);
        EXPECT_EQ(strength.radiusFactor8, c.radiusFactor8);
        EXPECT_EQ(strength.radiusFactor16, c.radiusFactor16);
        // Dividing by 128 changes only the binary exponent, so the two factors can be compared
        // exactly.
        EXPECT_EQ(strength.radiusFactor16, strength.radiusFactor8 / 128);
        EXPECT_EQ(strength.tableExtent, c.tableExtent);
        // Every half-size the gather reaches lies inside the filled table.
        EXPECT_EQ(HalfSizeAtMask0(strength.radiusFactor8, 255), c.largestHalfSize);
        // A table of extent n has indices 0 to n - 1. With Shift, 32767 * 0.0015625 + 1.5 is about
        // 52.7, so the half-size 52 stays below 55.
        EXPECT_LE(HalfSizeAtMask0(strength.radiusFactor16, 32767), strength.tableExtent - 1);
    }
}

struct KeyCase {
    host::KeyScript script;
    ModifierKeys expected;
};

TEST(ModifierKeys, OnlyBit15CountsAndKeysAreReadShiftCtrlSpace) {
    const KeyCase kCases[] = {
        {{0x0000, 0x0000, 0x0000}, {false, false, false}},
        {{0x0001, 0x0001, 0x0001}, {false, false, false}},  // pressed earlier, not held now
        {{0x8000, 0x0000, 0x0000}, {true, false, false}},
        {{0x0000, 0x8001, 0x0000}, {false, true, false}},
        {{0x0000, 0x0000, 0x8000}, {false, false, true}},
        {{0x7FFF, 0xFFFF, 0x8001}, {false, true, true}},
    };
    for (const KeyCase& c : kCases) {
        // Each case starts from a reset, because the log is expected to hold just the three calls
        // of this one read.
        host::ResetPlatformCalls();
        host::ScriptKeys(c.script);
        const ModifierKeys keys = ReadModifierKeys();
        EXPECT_EQ(keys.shift, c.expected.shift);
        EXPECT_EQ(keys.control, c.expected.control);
        EXPECT_EQ(keys.space, c.expected.space);
        const std::vector<host::CallEvent> log = host::TakeCallLog();
        // ASSERT stops the test here on a wrong count, since the loop below indexes three entries.
        ASSERT_EQ(log.size(), 3u);
        // The Windows virtual-key codes of Shift, Ctrl and Space.
        const uint32_t kOrder[] = {0x10, 0x11, 0x20};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(log[i].call, host::PlatformCall::GetAsyncKeyState);
            EXPECT_EQ(log[i].value, kOrder[i]);
        }
    }
    host::ResetPlatformCalls();
}

}  // namespace
}  // namespace zevra
