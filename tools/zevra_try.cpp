// Shows each module's menu entry as a host reads it from the module's property
// list, then runs one Start call of it on a small image through the project's
// host and says how it went.
//   zevra_try MODULE...
#include <cstdio>
#include <optional>
#include <string>

#include "host/filter_cases.h"
#include "host/module_file.h"
#include "host/module_host.h"

namespace {

using namespace zevra::host;

// A small masked RGB layer that every filter's pass has work on.
Delivery TrialDelivery() {
    Delivery delivery;
    delivery.imageMode = zevra::plugInModeRGBColor;
    delivery.depth = 8;
    delivery.planes = 5;
    delivery.filterRect = {100, 200, 116, 216};
    delivery.input.resize(SampleCount(delivery));
    for (size_t i = 0; i < delivery.input.size(); ++i) {
        const bool mask = i % 5 == 4;
        delivery.input[i] = static_cast<uint8_t>(mask ? (i * 7) % 256 : (i * 37 + 11) % 256);
    }
    return delivery;
}

Delivery LayerWithTransparency() {
    Delivery delivery = TrialDelivery();
    delivery.planes = 4;
    delivery.input.resize(SampleCount(delivery));
    return delivery;
}

size_t ChangedSamples(const StartOutcome& outcome) {
    size_t changed = 0;
    for (size_t i = 0; i < outcome.output.size(); ++i) changed += outcome.output[i] != outcome.input[i];
    return changed;
}

// FNV-1a, so that the builds' outputs can be compared at a glance.
uint32_t Digest(const std::vector<uint8_t>& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

// The trial layer has editable transparency.
bool FiltersLayerMask(const ModuleSummary& summary) {
    return CaseWantsLayerMask(summary.filterCaseFlags, FilterCase::editableTransparency);
}

// Prints the module's menu entry and says whether it asks for the layer mask.
std::optional<bool> ShowMenuEntry(const std::string& path) {
    std::string error;
    auto bytes = ReadPropertyListBytes(path, error);
    auto list = bytes ? DecodePropertyList(*bytes, error) : std::nullopt;
    auto summary = list ? SummarizePropertyList(*list, error) : std::nullopt;
    if (!summary) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    std::printf("%s\n  menu: %s > \"%s\" (%s, entry point %s)\n", path.c_str(), summary->category.c_str(),
                summary->menuName.c_str(), summary->processor.c_str(), summary->entryPoint.c_str());
    return FiltersLayerMask(*summary);
}

bool TryStart(const std::string& path, bool masked) {
    std::string error;
    auto module = LoadModule(path, error);
    if (!module) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const StartOutcome outcome = RunStart(*module, masked ? TrialDelivery() : LayerWithTransparency());
    std::printf("  start: result %d, %d advanceState call, %zu of %zu samples changed on a %dx%d layer, output %08x\n",
                outcome.result, outcome.advanceStateCalls, ChangedSamples(outcome), outcome.output.size(),
                outcome.columns, outcome.rows, Digest(outcome.output));
    return outcome.result == 0 && outcome.advanceStateCalls == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zevra_try MODULE...\n");
        return 2;
    }
    bool allWell = true;
    for (int i = 1; i < argc; ++i) {
        const std::optional<bool> masked = ShowMenuEntry(argv[i]);
        allWell = masked && TryStart(argv[i], *masked) && allWell;
    }
    return allWell ? 0 : 1;
}
