// Hooks for the system calls of a Windows module. The keys come from the
// host's script and message boxes are recorded and answered with OK (a test
// run has nobody to close them); the thread calls are recorded and forwarded
// to the system, with the thread starts the script names failing.
#include <windows.h>
#include <process.h>

#include <cctype>

#include "platform_call_log.h"
#include "platform_calls_windows.h"

namespace zevra::host {

namespace {

using ThreadProc = unsigned(__stdcall*)(void*);

struct ThreadStart {
    ThreadProc startAddress;
    void* argument;
};

CallEvent Event(PlatformCall call) {
    CallEvent event{};
    event.call = call;
    event.threadId = CurrentThreadId();
    return event;
}

unsigned __stdcall RunThread(void* context) {
    const ThreadStart start = *static_cast<ThreadStart*>(context);
    delete static_cast<ThreadStart*>(context);
    const unsigned exitCode = start.startAddress(start.argument);
    CallEvent event = Event(PlatformCall::ThreadReturned);
    event.value = exitCode;
    RecordCall(event);
    return exitCode;
}

int WINAPI HookMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    CallEvent event = Event(PlatformCall::MessageBox);
    event.owner = reinterpret_cast<uintptr_t>(owner);
    event.text = text != nullptr ? text : "";
    event.caption = caption != nullptr ? caption : "";
    event.value = style;
    RecordCall(event);
    return IDOK;
}

SHORT WINAPI HookGetAsyncKeyState(int virtualKey) {
    CallEvent event = Event(PlatformCall::GetAsyncKeyState);
    event.value = static_cast<uint32_t>(virtualKey);
    event.result = ScriptedKeyState(virtualKey);
    RecordCall(event);
    return static_cast<SHORT>(event.result);
}

uintptr_t __cdecl HookBeginThreadEx(void* security, unsigned stackSize, ThreadProc startAddress, void* argument,
                                    unsigned initFlag, unsigned* threadId) {
    CallEvent event = Event(PlatformCall::BeginThread);
    event.security = reinterpret_cast<uintptr_t>(security);
    event.stackSize = stackSize;
    event.startAddress = reinterpret_cast<uintptr_t>(startAddress);
    event.argument = reinterpret_cast<uintptr_t>(argument);
    event.argumentValue = argument != nullptr ? *static_cast<const int32_t*>(argument) : 0;
    event.initFlag = initFlag;
    event.threadIdOut = reinterpret_cast<uintptr_t>(threadId);
    uintptr_t handle = 0;
    if (!ThreadStartFails()) {
        auto* start = new ThreadStart{startAddress, argument};
        handle = _beginthreadex(static_cast<SECURITY_ATTRIBUTES*>(security), stackSize, RunThread, start, initFlag,
                                threadId);
        if (handle == 0) delete start;
    }
    event.handle = handle;
    RecordCall(event);
    return handle;
}

void __cdecl HookEndThreadEx(unsigned exitCode) {
    CallEvent event = Event(PlatformCall::ThreadExit);
    event.value = exitCode;
    RecordCall(event);
    _endthreadex(exitCode);
}

DWORD WINAPI HookWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    CallEvent event = Event(PlatformCall::WaitForSingleObject);
    event.handle = reinterpret_cast<uintptr_t>(handle);
    event.value = milliseconds;
    RecordCall(event);
    return WaitForSingleObject(handle, milliseconds);
}

BOOL WINAPI HookCloseHandle(HANDLE handle) {
    CallEvent event = Event(PlatformCall::CloseHandle);
    event.handle = reinterpret_cast<uintptr_t>(handle);
    RecordCall(event);
    return CloseHandle(handle);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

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

void* HookFor(const std::string& dll, const std::string& function) {
    const std::string lowerDll = Lower(dll);
    for (const Hook& hook : kHooks) {
        if (lowerDll == hook.dll && function == hook.function) return hook.hook;
    }
    return nullptr;
}

}  // namespace zevra::host
