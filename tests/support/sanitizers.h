// Whether this build runs under AddressSanitizer or ThreadSanitizer. Both
// reserve terabytes of address space up front, so that an address-space limit
// says nothing there, and keep memory of their own that grows with the run.
#pragma once

namespace zevra::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace zevra::test
