// Loading and unloading run none of the modules' own work: the notifications
// only report success. The modules are linked without the C runtime's start-up
// code, so this is the library's whole entry point.
#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
