/*
 * Runs a native module once on a layer's samples and reports what came of it. RunModuleOnLayer
 * packs samples, planes and filter rectangle into a delivery, loads the module, holds the keys and
 * starts it, then gathers its messages and judges the outcome. The filtered samples are handed
 * back to the caller, not written into any layer.
 */
#include "gimp_shared/module_run.h"

#include <limits>

#include "host/filter_cases.h"
#include "host/platform_calls.h"

namespace zevra::gimp_shared {

namespace {

bool FitsHostCoordinate(int value) {
    return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

std::optional<std::string> ModuleFailure(const FilterModule& module, const host::StartOutcome& start) {
    if (start.result != 0) {
        return module.menuName + " failed with the host's code " + std::to_string(start.result) +
               "; the layer is unchanged.";
    }
    // A result of 0 is not enough: the output is also given up when the guard bytes or the input
    // changed.
    if (!start.guardBytesUntouched || !start.inputUntouched) {
        return module.menuName + " wrote outside its output; the layer is unchanged.";
    }
    return std::nullopt;
}

std::vector<std::string> MessageBoxTexts() {
    std::vector<std::string> texts;
    for (const host::CallEvent& event : host::TakeCallLog()) {
        if (event.call == host::PlatformCall::MessageBox) texts.push_back(event.caption + ": " + event.text);
    }
    return texts;
}

}  // namespace

bool WantsMask(const host::ModuleSummary& summary, const LayerKind& kind) {
    // CaseOfLayer takes its bools in another order than LayerKind declares them; a swapped pair
    // would still compile and pick the wrong case.
    const host::FilterCase filterCase =
        host::CaseOfLayer(kind.hasAlpha, kind.alphaLocked, kind.hasSelection, kind.floatingSelection);
    return host::CaseWantsLayerMask(summary.filterCaseFlags, filterCase);
}

bool FitsTheRecord(const FilterArea& area) {
    return area.width <= host::kLargestSide && area.height <= host::kLargestSide;
}

Rect16 FilterRectangle(const FilterArea& area) {
    int left = area.layerX + area.x, top = area.layerY + area.y;
    // One edge that does not fit drops the offsets of both axes. A layer at 32000 with an area
    // 1000 wide from x 0 would end at 33000, past 32767, so left and right become 0 and 1000.
    if (!FitsHostCoordinate(left) || !FitsHostCoordinate(left + area.width) || !FitsHostCoordinate(top) ||
        !FitsHostCoordinate(top + area.height)) {
        left = area.x;
        top = area.y;
    }
    return Rect16{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + area.height),
                  static_cast<int16_t>(left + area.width)};
}

ModuleRun RunModuleOnLayer(const FilterModule& module, const imaging::Layer& layer, const FilterArea& area,
                           const host::HeldKeys& keys) {
    host::Delivery delivery;
    delivery.imageMode = layer.imageMode;
    delivery.depth = layer.depth;
    delivery.planes = layer.planes;
    delivery.filterRect = FilterRectangle(area);
    delivery.input = layer.samples;

    ModuleRun run;
    std::string error;
    const std::optional<host::LoadedModule> loaded = host::LoadModule(module.path, error);
    if (!loaded) {
        run.failure = error;
        return run;
    }
    host::HoldKeys(keys);
    host::StartOutcome start = host::RunStart(*loaded, delivery);
    // Collected before the failure test, so that the messages of a module that then fails still
    // reach the user.
    run.notices = MessageBoxTexts();
    run.failure = ModuleFailure(module, start);
    if (run.failure) return run;
    run.changed = start.output != delivery.input;
    run.output = std::move(start.output);
    return run;
}

}  // namespace zevra::gimp_shared
