// The White, Black and Alpha passes on any view a host can deliver; the first
// byte chooses the pass. Alpha runs with any keys held, taking its key
// snapshot as the module does.
#include "filters/alpha/alpha_pass.h"
#include "filters/black/black_pass.h"
#include "filters/white/white_pass.h"
#include "fuzz/pass_oracle.h"
#include "host/platform_calls.h"
#include "platform/modifier_keys.h"

namespace {

using namespace zevra::fuzz;

// About 2^16 samples: a single row or column may still be 32767 pixels long.
constexpr size_t kMaxSamples = size_t{1} << 16;

// In the order of the first byte's values modulo 3.
enum class Pass { White, Black, Alpha };
constexpr Pass kPasses[] = {Pass::White, Pass::Black, Pass::Alpha};

void RunWhiteOrBlack(FuzzInput& input, Pass pass) {
    const ViewChoice view = ChooseView(input, kMaxSamples);
    const Delivery delivery(view, input.Rest());
    if (pass == Pass::White) {
        zevra::WhitePass(delivery.Buffers());
    } else {
        zevra::BlackPass(delivery.Buffers());
    }
    delivery.RequireInputAndPaddingUntouched();
    RequireReferenceOutput(delivery, pass == Pass::White ? zevra::test::WhiteReference : zevra::test::BlackReference);
}

void RunAlpha(FuzzInput& input) {
    const RawKeys raw = ChooseKeys(input);
    const ViewChoice view = ChooseView(input, kMaxSamples);
    const Delivery delivery(view, input.Rest());
    zevra::host::ResetPlatformCalls();
    zevra::host::ScriptKeys({raw.shift, raw.control, raw.space});
    zevra::AlphaPass(delivery.Buffers(), zevra::ReadModifierKeys());
    Require(zevra::host::TakeCallLog().size() == 3, "one snapshot: three key reads, whatever the view");
    delivery.RequireInputAndPaddingUntouched();
    const zevra::test::Keys keys = {(raw.shift & 0x8000u) != 0, (raw.control & 0x8000u) != 0, (raw.space & 0x8000u) != 0};
    RequireReferenceOutput(delivery, [&keys](const zevra::test::Format& format, const zevra::test::PixelSamples& in) {
        return zevra::test::AlphaReference(format, keys, in);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const Pass pass = input.Pick(kPasses);
    if (pass == Pass::Alpha) {
        RunAlpha(input);
    } else {
        RunWhiteOrBlack(input, pass);
    }
    return 0;
}
