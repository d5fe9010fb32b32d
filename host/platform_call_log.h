// The state behind platform_calls.h that the native definitions and the
// Windows hooks share.
#pragma once

#include "platform_calls.h"

namespace zevra::host {

void RecordCall(const CallEvent& event);
uint16_t ScriptedKeyState(int virtualKey);
// Counts a thread start; true when the script says this one fails.
bool ThreadStartFails();

}  // namespace zevra::host
