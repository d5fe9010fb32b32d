// What the processor running the module offers, read from CPUID each time it
// is asked: the modules keep no state between calls and read nothing from the
// environment, so the answer depends on the processor alone.
#pragma once

namespace zevra {

struct CpuFeatures {
    bool sse2;
    // AVX2 instructions, and an operating system that saves the 256-bit
    // registers on a thread switch.
    bool avx2;
};

CpuFeatures ReadCpuFeatures();

}  // namespace zevra
