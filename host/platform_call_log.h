// The state behind platform_calls.h that the native definitions and the
// Windows hooks share.
#pragma once

#include "host/platform_calls.h"

namespace zevra::host {

void RecordCall(const CallEvent& event);

// Events as the native definitions and the Windows hooks both record them,
// stamped with the calling thread.
CallEvent NewEvent(PlatformCall call);
CallEvent MessageBoxEvent(const void* owner, const char* text, const char* caption, unsigned style);
// Reads the key's scripted state into the event's result.
CallEvent KeyStateEvent(int virtualKey);
// Reads the int32 the argument points to, as a worker would.
CallEvent BeginThreadEvent(const void* security, unsigned stackSize, const void* startAddress, const void* argument,
                           unsigned initFlag, const unsigned* threadId);
uint16_t ScriptedKeyState(int virtualKey);
// Counts a thread start; true when the script says this one fails.
bool ThreadStartFails();

}  // namespace zevra::host
