#include "platform/thread_stack.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zevra {

namespace {

uintptr_t CurrentFrame() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

#if defined(_WIN32)

// The TEB's own address, and its DeallocationStack field: the base of the
// whole reservation, below the committed pages and the guard page.
#if defined(__x86_64__)
constexpr uintptr_t kDeallocationStackOffset = 0x1478;
uintptr_t ThreadEnvironmentBlock() {
    uintptr_t teb;
    __asm__("movq %%gs:0x30, %0" : "=r"(teb));
    return teb;
}
#else
constexpr uintptr_t kDeallocationStackOffset = 0xE0C;
uintptr_t ThreadEnvironmentBlock() {
    uintptr_t teb;
    __asm__("movl %%fs:0x18, %0" : "=r"(teb));
    return teb;
}
#endif

uintptr_t ReserveBase() {
    return *reinterpret_cast<const uintptr_t*>(ThreadEnvironmentBlock() + kDeallocationStackOffset);
}

#else

// The stack's lowest address from the thread's attributes; for the worker
// threads the host starts, the stack they were given.
uintptr_t ReserveBase() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* lowest = nullptr;
    size_t size = 0;
    const int read = pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    return read == 0 ? reinterpret_cast<uintptr_t>(lowest) : 0;
}

#endif

}  // namespace

ThreadStack CurrentThreadStack() {
    ThreadStack stack;
    stack.current = CurrentFrame();
    const uintptr_t base = ReserveBase();
    stack.reserveBase = base == 0 ? stack.current : base;
    return stack;
}

uintptr_t StackReserveLeft(const ThreadStack& stack) {
    return stack.current > stack.reserveBase ? stack.current - stack.reserveBase : 0;
}

}  // namespace zevra
