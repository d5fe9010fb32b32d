// The project's own host: loads a filter module as an editor would and drives
// its PluginMain with a FilterRecord and one advanceState delivery.
//
// On Linux it loads the native modules (Zevra_*.so); built for Windows and run
// under wine it loads the .8bf files and patches their imports of the system
// calls to the host's hooks (platform_calls.h). One Start call runs at a time:
// a module keeps the record of the call in progress in module-wide state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_record.h"
#include "shell/filter_record.h"

namespace zevra::host {

using PluginMainProc = void (*)(int16_t selector, void* filterRecord, intptr_t* data, int16_t* result);

struct ModuleHandle;  // the loaded library

struct LoadedModule {
    std::shared_ptr<ModuleHandle> library;
    PluginMainProc pluginMain = nullptr;
    std::string path;
};

// Loads a module and finds PluginMain; on failure returns nothing and says why.
std::optional<LoadedModule> LoadModule(const std::string& path, std::string& error);

// The folder holding this build's modules, and a module's path in it:
// ModulePath("Depth") is .../Zevra_Depth.so natively, .../Zevra_Depth32.8bf in
// a 32-bit Windows build.
std::string ModuleDirectory();
std::string ModulePath(const std::string& filterName);

// What the host delivers for one Start call.
struct Delivery {
    int16_t imageMode = plugInModeRGBColor;
    int32_t depth = 8;
    int16_t planes = 4;
    Rect16 filterRect = {10, 20, 14, 24};
    // Row strides in bytes; 0 means rows packed tightly. A negative stride gives
    // a bottom-up buffer whose row 0 lies at the highest address.
    int32_t inRowBytes = 0;
    int32_t outRowBytes = 0;
    // Samples of the delivered area, rows × columns × planes, tightly packed
    // (16-bit samples little-endian). Empty: a pattern of the host's own.
    std::vector<uint8_t> input;
    // The output buffer starts as a copy of the input, as editors deliver it,
    // unless this is set: then every output byte starts with this value.
    std::optional<uint8_t> outputFill;
    // advanceState's whole 32-bit return value; only its low 16 bits count.
    uint32_t advanceResult = 0;
};

// What the host saw of one Start call.
struct StartOutcome {
    int16_t result = 0;
    int advanceStateCalls = 0;
    FilterRecord recordAtAdvance{};  // the record when advanceState was called
    FilterRecord recordAfter{};      // the record when PluginMain returned
    bool recordOutsideFieldsUntouched = true;  // every byte of the record but the six request fields
    bool resultNeighboursUntouched = true;     // only the two bytes of *result change
    bool dataSlotUntouched = true;
    bool guardBytesUntouched = true;  // padding after each output row and around the buffers
    bool inputUntouched = true;
    std::vector<uint8_t> output;      // the output area, tightly packed as Delivery::input
    std::vector<uint8_t> input;       // the delivered input, tightly packed
    int rows = 0, columns = 0;
};

StartOutcome RunStart(const LoadedModule& module, const Delivery& delivery);

// Any selector with a host record; the record, *result and the data slot are
// compared before and after.
struct SelectorOutcome {
    bool recordUntouched = true;
    bool resultUntouched = true;
    bool dataSlotUntouched = true;
    int advanceStateCalls = 0;
};
SelectorOutcome RunSelector(const LoadedModule& module, int16_t selector);

// The about selector with the record on a page that cannot be read or written.
SelectorOutcome RunAboutWithNoAccessRecord(const LoadedModule& module);

// True when two images of a record differ only in the six fields a Start call
// requests with and withdraws (inRect, outRect and the four plane fields).
bool DiffersOnlyInRequestFields(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

// Samples of the delivered area in tight order, for building inputs.
size_t SampleCount(const Delivery& delivery);
size_t BytesPerSample(int32_t depth);

}  // namespace zevra::host
