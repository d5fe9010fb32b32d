/*
 * Chooses the nearness to keep sharp and builds the layer mask around it. A request passes the
 * checks on map and widths, has its unknown depths filled, is stretched to the picture, and only
 * then gets its focus, because a focus point is read from the stretched map. Each failing step
 * returns its problem at once and leaves the mask unmade.
 */
#include "imaging/refocus/refocus.h"

#include <algorithm>

#include "imaging/refocus/depth_stretch.h"

namespace zevra::imaging {

namespace {

// False for a value that is not a number, so the range checks refuse it.
bool Within(double value, double lowest, double highest) { return value >= lowest && value <= highest; }

RefocusProblem WidthProblem(const FocusBand& band) {
    if (!Within(band.inFocus, 0.0, 1.0)) return ProblemOf(RefocusProblemKind::InFocusOutOfRange, band.inFocus);
    // Zero is refused because the mask's formula divides by this width.
    if (!(band.fullBlurAt > 0.0 && band.fullBlurAt <= 1.0)) {
        return ProblemOf(RefocusProblemKind::FullBlurOutOfRange, band.fullBlurAt);
    }
    return {};
}

ChosenFocus AtPoint(const NearnessField& nearness, int x, int y, FocusSource source) {
    return {FocusAtPoint(nearness, x, y), source, x, y};
}

bool StoredPointUsable(const StoredFocus& stored) {
    return stored.pointX && stored.pointY && Within(*stored.pointX, 0.0, 1.0) && Within(*stored.pointY, 0.0, 1.0);
}

}  // namespace

RefocusProblem ProblemOf(RefocusProblemKind kind, double value) {
    RefocusProblem problem;
    problem.kind = kind;
    problem.value = value;
    return problem;
}

RefocusProblem BandProblem(const FocusBand& band) {
    // For a band whose focus is already set; MakeRefocusMask checks only the widths, as its focus
    // comes later.
    if (!Within(band.focus, 0.0, 1.0)) return ProblemOf(RefocusProblemKind::FocusDepthOutOfRange, band.focus);
    return WidthProblem(band);
}

RefocusProblem ChooseFocus(const NearnessField& nearness, const FocusRequest& request, const StoredFocus& stored,
                           ChosenFocus& chosen) {
    // A point needs both coordinates; with only one, the choice moves on to the next source. On a
    // problem, chosen stays as it was.
    if (request.pointX && request.pointY) {
        const int x = *request.pointX;
        const int y = *request.pointY;
        if (x < 0 || y < 0 || x >= nearness.width || y >= nearness.height) {
            RefocusProblem problem{RefocusProblemKind::FocusPointOutside, 0.0, x, y, nearness.width, nearness.height};
            return problem;
        }
        chosen = AtPoint(nearness, x, y, FocusSource::RequestedPoint);
    } else if (request.nearness) {
        // A requested depth out of range is reported, while one from the file is clamped below.
        if (!Within(*request.nearness, 0.0, 1.0)) {
            return ProblemOf(RefocusProblemKind::FocusDepthOutOfRange, *request.nearness);
        }
        chosen = {*request.nearness, FocusSource::RequestedDepth};
    } else if (stored.nearness) {
        chosen = {std::clamp(*stored.nearness, 0.0, 1.0), FocusSource::FileDistance};
    } else if (StoredPointUsable(stored)) {
        // A fraction of 1 would land one past the edge: 1.0 × 4000 is 4000, held to 3999.
        const int x = std::min(nearness.width - 1, static_cast<int>(*stored.pointX * nearness.width));
        const int y = std::min(nearness.height - 1, static_cast<int>(*stored.pointY * nearness.height));
        chosen = AtPoint(nearness, x, y, FocusSource::FilePoint);
    } else {
        chosen = AtPoint(nearness, nearness.width / 2, nearness.height / 2, FocusSource::Centre);
    }
    return {};
}

RefocusedMask MakeRefocusMask(const RefocusRequest& request) {
    RefocusedMask made;
    if (request.map.width <= 0 || request.map.height <= 0) {
        made.problem = ProblemOf(RefocusProblemKind::EmptyMap, 0.0);
        return made;
    }
    made.problem = WidthProblem(request.band);
    if (made.problem) return made;
    // Declared here because known may point to it and the stretched nearness keeps that pointer
    // until the mask is made.
    NearnessMap filled;
    const NearnessMap* known = WithKnownDepth(request.map, filled);
    if (known == nullptr) {
        made.problem = ProblemOf(RefocusProblemKind::NoKnownDepth, 0.0);
        return made;
    }
    const StretchedNearness nearness(*known, request.width, request.height);
    const NearnessField field{request.width, request.height, [&](int x, int y) { return nearness.At(x, y); }};
    made.problem = ChooseFocus(field, request.focus, request.stored, made.focus);
    if (made.problem) return made;
    FocusBand band = request.band;
    // Replaces whatever focus the request's band carried.
    band.focus = made.focus.nearness;
    made.mask = FocusMask(nearness, band, request.bitDepth);
    return made;
}

}  // namespace zevra::imaging
