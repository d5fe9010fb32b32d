// Where the calling thread's stack stands: how far it may still grow. The
// workers start with stack size 0 and get whatever the host's default thread
// stack is, so each looks before it takes a path with a large frame.
#pragma once

#include <cstdint>

namespace zevra {

struct ThreadStack {
    uintptr_t reserveBase;  // the lowest address the stack may grow down to
    uintptr_t current;      // an address in the caller's frame
};

// Windows: the reserve's base from the thread's TEB, on every Windows version
// the modules run on. Native: the stack from the thread's attributes. A stack
// whose bounds cannot be read has no reserve left.
ThreadStack CurrentThreadStack();

// Bytes between the current frame and the reserve's base; 0 where the
// bounds make no sense.
uintptr_t StackReserveLeft(const ThreadStack& stack);

}  // namespace zevra
