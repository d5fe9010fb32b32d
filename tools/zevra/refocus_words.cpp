/*
 * Carries refocus settings from the command line to the imaging and lens code, and turns what
 * comes back into phrases for the user. Options that were not given leave the defaults of the
 * receiving structures in place. Values are copied as they are, without a range check; a problem
 * found elsewhere arrives as a kind, with a point and picture size where needed, and is worded
 * here by the option's name. The functions share no state and can be called in any order.
 */
#include "tools/zevra/refocus_words.h"

#include <cstdio>

namespace zevra::tool {

namespace {

// A value given as -0 is printed as 0: adding 0 makes -0 +0.
std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value + 0.0);
    return text;
}

// %g drops trailing zeros, so a limit of 2.50 reads "2.5" and one of 40.0 reads "40".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

}  // namespace

imaging::FocusBand BandOf(const RefocusOptions& options) {
    imaging::FocusBand band;
    // The test is whether the option was given, not its value, so an explicit 0 replaces the
    // default.
    if (options.inFocus) band.inFocus = *options.inFocus;
    if (options.fullBlurAt) band.fullBlurAt = *options.fullBlurAt;
    if (options.focusDepth) band.focus = *options.focusDepth;
    return band;
}

lens::LensSettings LensSettingsOf(const RefocusOptions& options) {
    lens::LensSettings settings;
    if (options.focusDepth) settings.band.focus = *options.focusDepth;
    if (options.inFocus) settings.band.inFocus = *options.inFocus;
    settings.band.blur = options.blur.value_or(0.0);
    if (options.blades) settings.aperture.blades = *options.blades;
    if (options.rotation) settings.aperture.rotationDegrees = *options.rotation;
    if (options.highlightGain) settings.highlights.gain = *options.highlightGain;
    // Comes after --highlight-gain so that it wins when both are given; a gain of 1 is no boost.
    if (options.noHighlights) settings.highlights.gain = 1.0;
    if (options.highlightThreshold) settings.highlights.threshold = *options.highlightThreshold;
    return settings;
}

// No problem gives an empty text.
std::string Worded(const imaging::RefocusProblem& problem) {
    using Kind = imaging::RefocusProblemKind;
    switch (problem.kind) {
    case Kind::None:
        return {};
    case Kind::FocusPointOutside:
        return "--focus-at " + Point(problem.x, problem.y) + " lies outside the picture of " +
               std::to_string(problem.width) + " x " + std::to_string(problem.height) + " pixels";
    case Kind::FocusDepthOutOfRange:
        return "--focus-depth must be between 0 and 1";
    case Kind::InFocusOutOfRange:
        return "--in-focus must be between 0 and 1";
    case Kind::FullBlurOutOfRange:
        return "--full-blur-at must be above 0 and at most 1";
    case Kind::EmptyMap:
        return "the depth map has no pixels";
    case Kind::NoKnownDepth:
        return "every sample of the depth map is the --unknown-depth value: no depth is known";
    case Kind::BlurOutOfRange:
        return "--blur takes a radius in pixels from 0 to " + Number(imaging::kMostBlur);
    case Kind::BladesOutOfRange:
        // These bounds are written out, unlike those of --blur and --highlight-gain, which come
        // from imaging's constants, so they must be changed by hand along with the check.
        return "--blades takes 0 (a round opening) or 3 to 16 blades";
    case Kind::RotationOutOfRange:
        return "--rotation takes an angle in degrees";
    case Kind::HighlightGainOutOfRange:
        return "--highlight-gain takes a gain from 1 (no boost) to " + Number(imaging::kMostHighlightGain);
    case Kind::HighlightThresholdOutOfRange:
        return "--highlight-threshold takes a level of linear light above 0 and at most 1";
    }
    // Only a value that matches none of the cases gets here. The switch has no default, which lets
    // a compiler warn when a new kind lacks its words.
    return "the depth map can't be used";
}

std::string FocusWords(const imaging::ChosenFocus& focus) {
    const std::string depth = "(depth " + Fixed(focus.nearness) + ")";
    switch (focus.source) {
    case imaging::FocusSource::RequestedPoint:
        return "at " + Point(focus.x, focus.y) + " " + depth;
    case imaging::FocusSource::RequestedDepth:
        // The depth is itself the answer here, so it isn't repeated in brackets: 0.4118 gives "at
        // depth 0.412", where a requested point gives "at 120,80 (depth 0.412)".
        return "at depth " + Fixed(focus.nearness);
    case imaging::FocusSource::FileDistance:
        return "at the file's focal distance " + depth;
    case imaging::FocusSource::FilePoint:
        return "at the file's focal point " + Point(focus.x, focus.y) + " " + depth;
    case imaging::FocusSource::Centre:
        return "at the centre of the picture, " + Point(focus.x, focus.y) + " " + depth;
    }
    return depth;
}

}  // namespace zevra::tool
