#include "platform_call_log.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace zevra::host {

namespace {

// Workers of a Depth run call in from their own threads. The Windows builds'
// compilers have no std::mutex (win32 threads), so the lock is the system's.
#if defined(_WIN32)
SRWLOCK gLock = SRWLOCK_INIT;
struct LockGuard {
    LockGuard() { AcquireSRWLockExclusive(&gLock); }
    ~LockGuard() { ReleaseSRWLockExclusive(&gLock); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};
#else
std::mutex gMutex;
struct LockGuard {
    std::lock_guard<std::mutex> lock{gMutex};
};
#endif
std::vector<CallEvent> gLog;
KeyScript gKeys;
std::vector<int> gFailingStarts;
int gThreadStarts = 0;

constexpr int kVirtualKeyShift = 0x10;
constexpr int kVirtualKeyControl = 0x11;
constexpr int kVirtualKeySpace = 0x20;

}  // namespace

void ScriptKeys(const KeyScript& keys) {
    LockGuard lock;
    gKeys = keys;
}

void FailThreadStarts(const std::vector<int>& startNumbers) {
    LockGuard lock;
    gFailingStarts = startNumbers;
    gThreadStarts = 0;
}

void ResetPlatformCalls() {
    LockGuard lock;
    gLog.clear();
    gKeys = KeyScript{};
    gFailingStarts.clear();
    gThreadStarts = 0;
}

std::vector<CallEvent> TakeCallLog() {
    LockGuard lock;
    std::vector<CallEvent> log;
    log.swap(gLog);
    return log;
}

void RecordCall(const CallEvent& event) {
    LockGuard lock;
    gLog.push_back(event);
}

uint16_t ScriptedKeyState(int virtualKey) {
    LockGuard lock;
    switch (virtualKey) {
        case kVirtualKeyShift: return gKeys.shift;
        case kVirtualKeyControl: return gKeys.control;
        case kVirtualKeySpace: return gKeys.space;
        default: return 0;
    }
}

bool ThreadStartFails() {
    LockGuard lock;
    ++gThreadStarts;
    return std::find(gFailingStarts.begin(), gFailingStarts.end(), gThreadStarts) != gFailingStarts.end();
}

}  // namespace zevra::host
