// BlackPass on any view a host can deliver.
#include "filters/black/black_pass.h"
#include "fuzz/pass_oracle.h"

namespace {

// A Black view of 5 planes can have up to 65536 / 5 = 13107 pixels.
constexpr size_t kMaxSamples = size_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zevra::fuzz;
    FuzzInput input(data, size);
    const ViewChoice view = ChooseView(input, kMaxSamples);
    // Rest comes after every choice is read; when nothing is left, Fill substitutes its fixed
    // pattern.
    const Delivery delivery(view, input.Rest());
    zevra::BlackPass(delivery.Buffers());
    delivery.RequireInputAndPaddingUntouched();
    RequireReferenceOutput(delivery, zevra::test::BlackReference);
    return 0;
}
