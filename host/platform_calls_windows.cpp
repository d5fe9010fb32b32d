// Hooks for the system calls of a Windows module. The keys come from the
// host's script and message boxes are recorded and answered with OK (a test
// run has nobody to close them); the thread calls are recorded and forwarded
// to the system, with the thread starts the script names failing.
#include <windows.h>
#include <process.h>

#include <cctype>

#include "host/platform_call_log.h"
#include "host/platform_calls_windows.h"

namespace zevra::host {

namespace {

using ThreadProc = unsigned(__stdcall*)(void*);

// Carries the module's own procedure and argument through the single pointer a thread procedure
// receives.
struct ThreadStart {
    ThreadProc startAddress;
    void* argument;
};

// Stands in for the module's procedure so that its return can be logged. The block is copied and
// freed before the call, because a worker that ends through HookEndThreadEx never returns here.
// Passing exitCode on keeps the thread's exit code as the module set it.
unsigned __stdcall RunThread(void* context) {
    const ThreadStart start = *static_cast<ThreadStart*>(context);
    delete static_cast<ThreadStart*>(context);
    const unsigned exitCode = start.startAddress(start.argument);
    CallEvent event = NewEvent(PlatformCall::ThreadReturned);
    event.value = exitCode;
    RecordCall(event);
    return exitCode;
}

int WINAPI HookMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    RecordCall(MessageBoxEvent(owner, text, caption, style));
    return IDOK;
}

SHORT WINAPI HookGetAsyncKeyState(int virtualKey) {
    const CallEvent event = KeyStateEvent(virtualKey);
    RecordCall(event);
    return static_cast<SHORT>(event.result);
}

// The event is built before the start, to read the argument while the worker cannot have changed
// it, and recorded after, when the handle is known. It holds the module's own start address,
// though the system is given RunThread. A start the script fails never reaches the system and
// returns 0.
uintptr_t __cdecl HookBeginThreadEx(void* security, unsigned stackSize, ThreadProc startAddress, void* argument,
                                    unsigned initFlag, unsigned* threadId) {
    CallEvent event = BeginThreadEvent(security, stackSize, reinterpret_cast<const void*>(startAddress), argument,
                                       initFlag, threadId);
    uintptr_t handle = 0;
    if (!ThreadStartFails()) {
        auto* start = new ThreadStart{startAddress, argument};
        handle = _beginthreadex(static_cast<SECURITY_ATTRIBUTES*>(security), stackSize, RunThread, start, initFlag,
                                threadId);
        // The new thread frees start itself, perhaps before _beginthreadex has returned, so it is
        // deleted here only when no thread was made.
        if (handle == 0) delete start;
    }
    event.handle = handle;
    RecordCall(event);
    return handle;
}

// Recorded before forwarding, because _endthreadex does not return.
void __cdecl HookEndThreadEx(unsigned exitCode) {
    CallEvent event = NewEvent(PlatformCall::ThreadExit);
    event.value = exitCode;
    RecordCall(event);
    _endthreadex(exitCode);
}

// Logged before the wait begins, so the event marks when the module started waiting; the outcome
// goes to the module but not into the log.
DWORD WINAPI HookWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    CallEvent event = NewEvent(PlatformCall::WaitForSingleObject);
    event.handle = reinterpret_cast<uintptr_t>(handle);
    event.value = milliseconds;
    RecordCall(event);
    return WaitForSingleObject(handle, milliseconds);
}

BOOL WINAPI HookCloseHandle(HANDLE handle) {
    CallEvent event = NewEvent(PlatformCall::CloseHandle);
    event.handle = reinterpret_cast<uintptr_t>(handle);
    RecordCall(event);
    return CloseHandle(handle);
}

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values, which a plain char above 0x7F can have, hence
    // the unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One import to replace. The dll must be written in lower case, since HookFor lowers only the name
// it is given, and the hook must have the signature and calling convention of the function it
// replaces, because the module calls it through the same import slot.
struct Hook {
    const char* dll;
    const char* function;
    void* hook;
};

const Hook kHooks[] = {
    {"user32.dll", "MessageBoxA", reinterpret_cast<void*>(HookMessageBoxA)},
    {"user32.dll", "GetAsyncKeyState", reinterpret_cast<void*>(HookGetAsyncKeyState)},
    {"msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(HookBeginThreadEx)},
    {"msvcrt.dll", "_endthreadex", reinterpret_cast<void*>(HookEndThreadEx)},
    {"kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(HookWaitForSingleObject)},
    {"kernel32.dll", "CloseHandle", reinterpret_cast<void*>(HookCloseHandle)},
};

}  // namespace

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

// The dll name matches in any case, so "KERNEL32.dll" finds the kernel32.dll rows, while the
// function name must match exactly. Both have to agree: _beginthreadex from a dll other than
// msvcrt.dll gets null.
void* HookFor(const std::string& dll, const std::string& function) {
    const std::string lowerDll = Lower(dll);
    for (const Hook& hook : kHooks) {
        if (lowerDll == hook.dll && function == hook.function) return hook.hook;
    }
    return nullptr;
}

}  // namespace zevra::host
