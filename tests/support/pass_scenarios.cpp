/*
 * Builds the lists of test scenarios for the three filters: each list pairs input pixels, keys and
 * a buffer shape with the output expected for them. PassScenarios dispatches a group to one of the
 * Add functions, which appends to the list it is handed. They all build through Make, which
 * applies an Expectation to each pixel: literal numbers, the naive reference, or nothing written.
 * Samples come from a generator with a fixed seed, so repeated calls give equal lists.
 */
#include "tests/support/pass_scenarios.h"

#include <algorithm>
#include <functional>
#include <ostream>

namespace zevra::test {

namespace {

using Expectation = std::function<ExpectedPixel(const PixelSamples&)>;

constexpr uint16_t kHeld = 0x8000;

// Both arms of each conditional are uint16_t on purpose: a plain 0 would make the result an int,
// which the braces refuse to narrow.
KeyStates StatesOf(const Keys& keys) {
    return {keys.shift ? kHeld : uint16_t{0}, keys.control ? kHeld : uint16_t{0}, keys.space ? kHeld : uint16_t{0}};
}

// Each side is clamped before multiplying. Otherwise 3 rows by -2 columns would give -6, a huge
// size_t, and two negative sides would give a positive count. The largest product, 32767 by 32767,
// still fits in an int.
size_t PixelCount(const Geometry& geometry) {
    return static_cast<size_t>(std::max<int>(geometry.rows, 0) * std::max<int>(geometry.columns, 0));
}

std::vector<PixelSamples> Uniform(const Geometry& geometry, const PixelSamples& pixel) {
    return std::vector<PixelSamples>(PixelCount(geometry), pixel);
}

// The source is taken by reference, so its state moves on and the next call with it yields
// different samples. The order of calls therefore decides which values a scenario gets.
std::vector<PixelSamples> Varied(const Geometry& geometry, const Format& format, SampleSource& source) {
    std::vector<PixelSamples> pixels = Uniform(geometry, {});
    for (PixelSamples& pixel : pixels) {
        // A format with 0 planes gives pixels that hold no samples, matching the empty pixel
        // Untouched returns for it.
        pixel.resize(static_cast<size_t>(std::max<int>(format.planes, 0)));
        for (uint32_t& sample : pixel) sample = source.Sample();
    }
    return pixels;
}

PassScenario Make(const std::string& name, const Format& format, const Geometry& geometry, const Keys& held,
                  std::vector<PixelSamples> pixels, const Expectation& expect) {
    PassScenario scenario{name, format, geometry, StatesOf(held), held, std::move(pixels), {}};
    // Reads scenario.pixels because the parameter was moved from just above. Expected outputs keep
    // the order of the pixels, one for each, and with no pixels expect is never called.
    for (const PixelSamples& pixel : scenario.pixels) scenario.expected.push_back(expect(pixel));
    return scenario;
}

// Ignores the input pixel. The expected output is captured by value, so the returned function
// doesn't depend on the caller's object staying alive.
Expectation Fixed(const ExpectedPixel& expected) {
    return [expected](const PixelSamples&) { return expected; };
}

Expectation NothingWritten(const Format& format) {
    return [format](const PixelSamples&) { return Untouched(format); };
}

// Alpha is the one filter whose reference takes the keys. It leaves the switch by break, so that
// every path ends in a return.
Expectation ReferenceOf(PassFilter filter, const Format& format, const Keys& keys) {
    switch (filter) {
    case PassFilter::White: return [format](const PixelSamples& pixel) { return WhiteReference(format, pixel); };
    case PassFilter::Black: return [format](const PixelSamples& pixel) { return BlackReference(format, pixel); };
    case PassFilter::Alpha: break;
    }
    return [format, keys](const PixelSamples& pixel) { return AlphaReference(format, keys, pixel); };
}

std::vector<PixelCase> CasesOf(PassFilter filter) {
    switch (filter) {
    case PassFilter::White: return WhiteCases();
    case PassFilter::Black: return BlackCases();
    case PassFilter::Alpha: break;
    }
    return AlphaCases();
}

// Varied samples in every layout, the odd strides and a larger area.
const Geometry kVariedGeometries[] = {kGeometries[0], kGeometries[1], kGeometries[2], kGeometries[3], kGeometries[4],
                                      kOddStrides,    kOddStridesBottomUpInput, kLarge};

// The expected numbers are the literal ones of the case, not computed by the reference, so they
// also hold where the reference's formula is in question. Every pixel of the rectangle gets the
// same input.
void AddEdgeValues(PassFilter filter, std::vector<PassScenario>& scenarios) {
    for (const PixelCase& c : CasesOf(filter)) {
        const std::string name = filter == PassFilter::Alpha ? c.name + (" with " + Describe(c.keys)) : c.name;
        for (const Geometry& geometry : kGeometries) {
            scenarios.push_back(Make(name, c.format, geometry, c.keys, Uniform(geometry, c.input), Fixed(c.expected)));
        }
    }
}

void AddHandledFormats(PassFilter filter, std::vector<PassScenario>& scenarios) {
    if (filter != PassFilter::Alpha) {
        for (const Format& format : FormatsWhiteAndBlackHandle()) {
            // One source serves all geometries of a format, so each continues the sequence where
            // the last stopped. That makes 6 formats by 8 geometries, 48 scenarios.
            SampleSource source(format.depth);
            for (const Geometry& geometry : kVariedGeometries) {
                scenarios.push_back(Make("varied", format, geometry, kNoKey, Varied(geometry, format, source),
                                         ReferenceOf(filter, format, kNoKey)));
            }
        }
        return;
    }
    // Alpha: every key combination on every kind of layer it turns.
    for (const Format& format : FormatsAlphaHandles()) {
        for (const Keys& keys : AllKeyCombinations()) {
            // Restarted for each key combination, so all 8 combinations of a format meet the same
            // pixels and differ in the keys alone.
            SampleSource source(format.depth);
            for (const Geometry& geometry : kVariedGeometries) {
                scenarios.push_back(Make("varied, " + Describe(keys), format, geometry, keys,
                                         Varied(geometry, format, source), ReferenceOf(filter, format, keys)));
            }
        }
    }
}

void AddOtherFormats(PassFilter filter, std::vector<PassScenario>& scenarios) {
    if (filter != PassFilter::Alpha) {
        for (const Format& format : FormatsWhiteAndBlackLeaveAlone()) {
            SampleSource source(format.depth);
            for (const Geometry& geometry : {kGeometries[1], kGeometries[4]}) {
                // Expects literally nothing written instead of asking the reference, so a format
                // the reference wrongly handled would not slip through.
                scenarios.push_back(Make("left alone", format, geometry, kNoKey, Varied(geometry, format, source),
                                         NothingWritten(format)));
            }
        }
        return;
    }
    // The keys are read whatever the view holds.
    for (const AlphaLeftAlone& c : FormatsAlphaLeavesAlone()) {
        // Where withKeys is false, a held key could make Alpha write: 8-bit RGB with 3 planes and
        // Shift keeps red and zeroes green and blue. Such formats run with no key only.
        const std::vector<Keys> keySets = c.withKeys ? AllKeyCombinations() : std::vector<Keys>{kNoKey};
        for (const Keys& keys : keySets) {
            SampleSource source(c.format.depth);
            scenarios.push_back(Make("left alone, " + Describe(keys), c.format, kGeometries[1], keys,
                                     Varied(kGeometries[1], c.format, source), NothingWritten(c.format)));
        }
    }
}

// Uses the formats the filter handles, so the shape is what is being tried. Pixels and expected
// outputs are both empty.
void AddEmptyRectangles(PassFilter filter, std::vector<PassScenario>& scenarios) {
    const bool alpha = filter == PassFilter::Alpha;
    const std::vector<Format> formats = alpha ? FormatsAlphaHandles() : FormatsWhiteAndBlackHandle();
    const std::vector<Keys> keySets = alpha ? std::vector<Keys>{kNoKey, Keys{true, true, true}} : std::vector<Keys>{kNoKey};
    for (const Format& format : formats) {
        for (const Keys& keys : keySets) {
            for (const Geometry& geometry : kEmptyRectangles) {
                scenarios.push_back(Make(alpha ? "empty, " + Describe(keys) : "empty", format, geometry, keys, {},
                                         NothingWritten(format)));
            }
        }
    }
}

// Only bit 15 of a key's state says "held"; bit 0 (pressed since the last
// call) and the other bits do not.
void AddRawKeyStates(PassFilter filter, std::vector<PassScenario>& scenarios) {
    // The list stays empty for White and Black, which makes EveryFilterAndGroup drop this group
    // for them.
    if (filter != PassFilter::Alpha) return;
    struct RawKeys {
        KeyStates states;
        Keys held;
        Format format;
        Geometry geometry;
        PixelSamples pixel;
        ExpectedPixel expected;
    };
    // In the first case 0x7FFF has every bit but 15 set, so Ctrl is not held. Shift alone keeps
    // red at 10, green and blue go to 0, and the non-zero transparency 40 becomes 255.
    const RawKeys cases[] = {
        {{0x8000, 0x7FFF, 0x0001}, {true, false, false}, kRgb8Alpha, kGeometries[1], {10, 20, 30, 40}, {10, 0, 0, 255}},
        {{0x0001, 0xFFFF, 0x8001}, {false, true, true}, kRgb8Alpha, kGeometries[1], {10, 20, 30, 40}, {0, 20, 30, 255}},
        {{0x4000, 0x0001, 0x7FFE}, kNoKey, kRgb8Alpha, kGeometries[1], {10, 20, 30, 40}, {U, U, U, 255}},
        {{0xC000, 0x8000, 0x0000}, {true, true, false}, kRgb8Alpha, kGeometries[1], {10, 20, 30, 40}, {10, 20, 0, 255}},
        // No key held: an 8-bit RGB layer without transparency is not written.
        {{0x0001, 0x7FFF, 0x4000}, kNoKey, kRgb8, kGeometries[2], {10, 20, 30}, {U, U, U}},
    };
    for (const RawKeys& c : cases) {
        PassScenario scenario = Make("raw key state", c.format, c.geometry, c.held, Uniform(c.geometry, c.pixel),
                                     Fixed(c.expected));
        // Make derived plain 0x8000 or 0 states from held; the raw ones must replace them
        // afterwards, while held keeps the meaning expected of them.
        scenario.keyStates = c.states;
        scenarios.push_back(std::move(scenario));
    }
}

}  // namespace

const char* NameOf(PassFilter filter) {
    switch (filter) {
    case PassFilter::White: return "White";
    case PassFilter::Black: return "Black";
    case PassFilter::Alpha: break;
    }
    return "Alpha";
}

const char* NameOf(ScenarioGroup group) {
    switch (group) {
    case ScenarioGroup::EdgeValues: return "EdgeValues";
    case ScenarioGroup::HandledFormats: return "HandledFormats";
    case ScenarioGroup::OtherFormats: return "OtherFormats";
    case ScenarioGroup::EmptyRectangles: return "EmptyRectangles";
    case ScenarioGroup::RawKeyStates: break;
    }
    return "RawKeyStates";
}

// The std::string is needed because two char pointers can't be added. The separator is an
// underscore since GoogleTest parameter names allow only letters, digits and underscores.
std::string NameOf(const ScenarioParam& param) { return std::string(NameOf(param.filter)) + "_" + NameOf(param.group); }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScenarioParam.
void PrintTo(const ScenarioParam& param, std::ostream* os) { *os << NameOf(param.filter) << " " << NameOf(param.group); }

// Builds each list in full just to see whether it is empty. Of the 15 pairs 13 remain, without the
// raw key states of White and Black.
std::vector<ScenarioParam> EveryFilterAndGroup() {
    std::vector<ScenarioParam> params;
    for (PassFilter filter : kPassFilters) {
        for (ScenarioGroup group : kScenarioGroups) {
            if (!PassScenarios(filter, group).empty()) params.push_back({filter, group});
        }
    }
    return params;
}

// A new group needs a case here and an entry in kScenarioGroups; without the case its list is
// empty and the group is silently left out of the tests.
std::vector<PassScenario> PassScenarios(PassFilter filter, ScenarioGroup group) {
    std::vector<PassScenario> scenarios;
    switch (group) {
    case ScenarioGroup::EdgeValues: AddEdgeValues(filter, scenarios); break;
    case ScenarioGroup::HandledFormats: AddHandledFormats(filter, scenarios); break;
    case ScenarioGroup::OtherFormats: AddOtherFormats(filter, scenarios); break;
    case ScenarioGroup::EmptyRectangles: AddEmptyRectangles(filter, scenarios); break;
    case ScenarioGroup::RawKeyStates: AddRawKeyStates(filter, scenarios); break;
    }
    return scenarios;
}

}  // namespace zevra::test
