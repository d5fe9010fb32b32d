/*
 * Keeps one process-wide log of the system calls a module makes, together with the scripted
 * answers: key states and the thread starts that fail. The host sets the scripts, lets the module
 * run, then takes the log; in between, each intercepted call builds an event with a builder from
 * here, adds its outcome and passes it to RecordCall. The shared state sits behind one lock that
 * is not recursive, so a function here must not call another locking one while it holds the lock.
 */
#include "host/platform_call_log.h"

#include <algorithm>

#include "platform/key_bits.h"

#if defined(_WIN32)
#include <windows.h>
#undef MessageBox  // windows.h's alias for MessageBoxA; here it names a logged call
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
// Start numbers counted from 1, compared with gThreadStarts after it has been raised for the
// current start.
std::vector<int> gFailingStarts;
int gThreadStarts = 0;

}  // namespace

void ScriptKeys(const KeyScript& keys) {
    LockGuard lock;
    gKeys = keys;
}

// Restarting the count makes the numbers relative to this call: {2} lets the next start through
// and fails the one after it.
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

// The reset has to come first, since it clears the key script too. Each step takes the lock for
// itself.
void HoldKeys(const HeldKeys& keys) {
    ResetPlatformCalls();
    const auto state = [](bool held) { return held ? kKeyHeldBit : uint16_t{0}; };
    ScriptKeys(KeyScript{state(keys.shift), state(keys.control), state(keys.space)});
}

// Swapping empties the shared log in the same locked step, so an event is handed out once and a
// later CountThreads no longer sees it.
std::vector<CallEvent> TakeCallLog() {
    LockGuard lock;
    std::vector<CallEvent> log;
    log.swap(gLog);
    return log;
}

// Counts from the log, where a failed start has handle 0 and is skipped. A start is recorded only
// after the thread exists, so a quick worker can be counted as ended before it is counted as
// started.
ThreadCounts CountThreads() {
    LockGuard lock;
    ThreadCounts counts;
    for (const CallEvent& event : gLog) {
        if (event.call == PlatformCall::BeginThread && event.handle != 0) ++counts.started;
        if (event.call == PlatformCall::ThreadReturned || event.call == PlatformCall::ThreadExit) ++counts.ended;
    }
    return counts;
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

CallEvent NewEvent(PlatformCall call) {
    CallEvent event{};
    event.call = call;
    event.threadId = CurrentThreadId();
    return event;
}

CallEvent MessageBoxEvent(const void* owner, const char* text, const char* caption, unsigned style) {
    CallEvent event = NewEvent(PlatformCall::MessageBox);
    event.owner = reinterpret_cast<uintptr_t>(owner);
    // A std::string must not be built from a null pointer, so null and empty text look the same in
    // the log.
    event.text = text != nullptr ? text : "";
    event.caption = caption != nullptr ? caption : "";
    event.value = style;
    return event;
}

CallEvent KeyStateEvent(int virtualKey) {
    CallEvent event = NewEvent(PlatformCall::GetAsyncKeyState);
    event.value = static_cast<uint32_t>(virtualKey);
    event.result = ScriptedKeyState(virtualKey);
    return event;
}

CallEvent BeginThreadEvent(const void* security, unsigned stackSize, const void* startAddress, const void* argument,
                           unsigned initFlag, const unsigned* threadId) {
    CallEvent event = NewEvent(PlatformCall::BeginThread);
    event.security = reinterpret_cast<uintptr_t>(security);
    event.stackSize = stackSize;
    event.startAddress = reinterpret_cast<uintptr_t>(startAddress);
    event.argument = reinterpret_cast<uintptr_t>(argument);
    // Read at the time of the call, because the worker or its creator may change the value later.
    // A non-null argument has to point to at least four readable bytes.
    event.argumentValue = argument != nullptr ? *static_cast<const int32_t*>(argument) : 0;
    event.initFlag = initFlag;
    event.threadIdOut = reinterpret_cast<uintptr_t>(threadId);
    return event;
}

// Failing attempts count too: with {1, 3} scripted, the first and third calls return true and the
// second returns false.
bool ThreadStartFails() {
    LockGuard lock;
    ++gThreadStarts;
    return std::find(gFailingStarts.begin(), gFailingStarts.end(), gThreadStarts) != gFailingStarts.end();
}

}  // namespace zevra::host
