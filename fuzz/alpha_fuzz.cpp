// AlphaPass on any view a host can deliver, with any keys held, taking its
// key snapshot as the module does.
#include "filters/alpha/alpha_pass.h"
#include "host/platform_calls.h"
#include "fuzz/pass_oracle.h"
#include "platform/modifier_keys.h"

namespace {

// Each run draws raw key words, then a view, from the fuzzer's bytes, gives the rest to the
// delivery, and checks the pass's output against a reference computed from the same keys.
constexpr size_t kMaxSamples = size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zevra::fuzz;
    FuzzInput input(data, size);
    const RawKeys raw = ChooseKeys(input);
    const ViewChoice view = ChooseView(input, kMaxSamples);
    const Delivery delivery(view, input.Rest());
    // The count of three below holds only if no calls from an earlier run remain in the log.
    zevra::host::ResetPlatformCalls();
    zevra::host::ScriptKeys({raw.shift, raw.control, raw.space});
    zevra::AlphaPass(delivery.Buffers(), zevra::ReadModifierKeys());
    Require(zevra::host::TakeCallLog().size() == 3, "one snapshot: three key reads, whatever the view");
    delivery.RequireInputAndPaddingUntouched();
    // Bit 15 alone decides, as in KeyHeld: 0x8000 and 0x8001 are held, 0x0001 is not.
    const zevra::test::Keys keys = {(raw.shift & 0x8000u) != 0, (raw.control & 0x8000u) != 0, (raw.space & 0x8000u) != 0};
    RequireReferenceOutput(delivery, [&keys](const zevra::test::Format& format, const zevra::test::PixelSamples& in) {
        return zevra::test::AlphaReference(format, keys, in);
    });
    return 0;
}
