// The system calls the modules make. A Windows module imports them from
// user32, kernel32 and the C runtime; a native (Linux) module leaves the same
// names to be resolved from the program that loads it, just as a Windows
// module's imports are bound by the loader.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#include <windows.h>
#include <process.h>

// Thread procedures started with _beginthreadex use the system's calling
// convention (stdcall on 32-bit x86).
#define ZEVRA_THREAD_PROC __stdcall

#elif defined(__linux__)

typedef void* HANDLE;
typedef void* HWND;
typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef int16_t SHORT;

#define WINAPI
#define ZEVRA_THREAD_PROC
#define MB_OK 0x00000000u
#define INFINITE 0xFFFFFFFFu

extern "C" {
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);
SHORT GetAsyncKeyState(int virtualKey);
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*startAddress)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId);
void _endthreadex(unsigned exitCode);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
}

#else
#error "No platform layer for this target: the modules build for Windows and Linux only."
#endif
