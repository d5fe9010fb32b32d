#include "platform_call_log.h"

#include <algorithm>
#include <mutex>

namespace zevra::host {

namespace {

// Workers of a Depth run call in from their own threads.
std::mutex gMutex;
std::vector<CallEvent> gLog;
KeyScript gKeys;
std::vector<int> gFailingStarts;
int gThreadStarts = 0;

constexpr int kVirtualKeyShift = 0x10;
constexpr int kVirtualKeyControl = 0x11;
constexpr int kVirtualKeySpace = 0x20;

}  // namespace

void ScriptKeys(const KeyScript& keys) {
    std::lock_guard lock(gMutex);
    gKeys = keys;
}

void FailThreadStarts(const std::vector<int>& startNumbers) {
    std::lock_guard lock(gMutex);
    gFailingStarts = startNumbers;
    gThreadStarts = 0;
}

void ResetPlatformCalls() {
    std::lock_guard lock(gMutex);
    gLog.clear();
    gKeys = KeyScript{};
    gFailingStarts.clear();
    gThreadStarts = 0;
}

std::vector<CallEvent> TakeCallLog() {
    std::lock_guard lock(gMutex);
    std::vector<CallEvent> log;
    log.swap(gLog);
    return log;
}

void RecordCall(const CallEvent& event) {
    std::lock_guard lock(gMutex);
    gLog.push_back(event);
}

uint16_t ScriptedKeyState(int virtualKey) {
    std::lock_guard lock(gMutex);
    switch (virtualKey) {
        case kVirtualKeyShift: return gKeys.shift;
        case kVirtualKeyControl: return gKeys.control;
        case kVirtualKeySpace: return gKeys.space;
        default: return 0;
    }
}

bool ThreadStartFails() {
    std::lock_guard lock(gMutex);
    ++gThreadStarts;
    return std::find(gFailingStarts.begin(), gFailingStarts.end(), gThreadStarts) != gFailingStarts.end();
}

}  // namespace zevra::host
