// WhitePass on any view a host can deliver.
#include "filters/white/white_pass.h"
#include "fuzz/pass_oracle.h"

namespace {

// About 2^16 samples: a single row or column may still be 32767 pixels long.
constexpr size_t kMaxSamples = size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zevra::fuzz;
    FuzzInput input(data, size);
    const ViewChoice view = ChooseView(input, kMaxSamples);
    const Delivery delivery(view, input.Rest());
    zevra::WhitePass(delivery.Buffers());
    delivery.RequireInputAndPaddingUntouched();
    RequireReferenceOutput(delivery, zevra::test::WhiteReference);
    return 0;
}
