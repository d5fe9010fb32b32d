// What the host does when a module makes one of its system calls. The host
// scripts the modifier keys, records message boxes and every thread call, and
// can make chosen thread starts fail. Native modules call the host's own
// definitions of these names; Windows modules have their imports patched to
// the host's hooks, which forward to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zevra::host {

enum class PlatformCall {
    MessageBox,        // text, caption, style, owner
    GetAsyncKeyState,  // virtualKey, result
    BeginThread,       // security, stackSize, startAddress, argument, argumentValue, initFlag, threadIdOut, handle
    ThreadExit,        // exitCode: the worker called _endthreadex
    ThreadReturned,    // exitCode: the worker's procedure returned without _endthreadex
    WaitForSingleObject,  // handle, milliseconds
    CloseHandle,       // handle
};

struct CallEvent {
    PlatformCall call;
    uint64_t threadId;      // the calling thread
    uint64_t handle;        // thread handle (BeginThread result, wait and close argument)
    uint64_t startAddress;  // BeginThread
    uint64_t argument;      // BeginThread: the pointer handed to the worker
    int64_t argumentValue;  // BeginThread: the int32 it points to at the time of the call
    uint64_t security;      // BeginThread
    uint64_t threadIdOut;   // BeginThread
    uint32_t stackSize;     // BeginThread
    uint32_t initFlag;      // BeginThread
    uint32_t value;         // key code, wait time, exit code or message box style
    uint32_t result;        // GetAsyncKeyState result (low 16 bits)
    uint64_t owner;         // MessageBox owner window
    std::string text;       // MessageBox
    std::string caption;    // MessageBox
};

// Raw 16-bit GetAsyncKeyState results for Shift, Ctrl and Space; any other key
// reads 0. Held is 0x8000; 0x0001 ("pressed since the last call") is not held.
struct KeyScript {
    uint16_t shift = 0;
    uint16_t control = 0;
    uint16_t space = 0;
};

void ScriptKeys(const KeyScript& keys);

// The modifier keys a user holds down while a filter runs, as the tool's
// --keys and the editor plug-ins' settings give them.
struct HeldKeys {
    bool shift = false;
    bool control = false;
    bool space = false;
    bool Any() const { return shift || control || space; }
    bool operator==(const HeldKeys&) const = default;
};

// Clears the log and the scripts (ResetPlatformCalls), then answers the key
// reads of the next Start call with these keys held.
void HoldKeys(const HeldKeys& keys);

// Thread starts are counted from 1 since the last ResetPlatformCalls; the
// starts listed here return 0 without starting a thread.
void FailThreadStarts(const std::vector<int>& startNumbers);

// Clears the log, the key script and the failing starts.
void ResetPlatformCalls();

#if !defined(_WIN32)
// The stack a native module's thread gets when it asks for stack size 0, as
// an editor's default thread stack would be; 0, the start, leaves the
// system's default. Kept across ResetPlatformCalls.
void SetDefaultThreadStackBytes(size_t bytes);
#endif

std::vector<CallEvent> TakeCallLog();

// The module's threads since the last ResetPlatformCalls: started, and ended
// (returned or _endthreadex), for a host's progress while a Start call runs.
struct ThreadCounts {
    int started = 0;
    int ended = 0;
};
ThreadCounts CountThreads();

// The id of the calling thread, as CallEvent::threadId gives it.
uint64_t CurrentThreadId();

}  // namespace zevra::host
