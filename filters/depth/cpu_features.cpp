#include "filters/depth/cpu_features.h"

#include <cpuid.h>

#include <cstdint>

#if !defined(__x86_64__) && !defined(__i386__)
#error "CPUID is read on x86 processors only: the modules are built for x86-64 and 32-bit x86."
#endif

namespace zevra {

namespace {

constexpr unsigned kLeafFeatures = 1;
constexpr unsigned kLeafExtendedFeatures = 7;
constexpr unsigned kEdxSse2 = 1u << 26;
constexpr unsigned kEcxOsxsave = 1u << 27;
constexpr unsigned kEcxAvx = 1u << 28;
constexpr unsigned kEbxAvx2 = 1u << 5;
// XCR0 bits 1 and 2: the system saves the XMM and the upper YMM halves.
constexpr uint64_t kXmmAndYmmState = 0x6;

// The instruction is written out so that no compiler option for the XSAVE
// instructions is needed; it is only reached once OSXSAVE says it exists.
uint64_t ReadExtendedControlRegister0() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0u));
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

CpuFeatures ReadCpuFeatures() {
    CpuFeatures features = {false, false};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(kLeafFeatures, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.sse2 = (edx & kEdxSse2) != 0;
    const bool avxSaved = (ecx & kEcxOsxsave) != 0 && (ecx & kEcxAvx) != 0 &&
                          (ReadExtendedControlRegister0() & kXmmAndYmmState) == kXmmAndYmmState;
    if (!avxSaved) return features;
    if (__get_cpuid_count(kLeafExtendedFeatures, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.avx2 = (ebx & kEbxAvx2) != 0;
    return features;
}

}  // namespace zevra
