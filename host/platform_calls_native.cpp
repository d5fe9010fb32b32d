// The system calls a native module imports, defined by the host as a Windows
// host's system would provide them: threads on POSIX threads, the modifier
// keys from the host's script, message boxes recorded and answered with OK.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/platform_call_log.h"

namespace zevra::host {

namespace {

// Atomic because the host sets it while a start on another thread may be reading it; it is outside
// the call log's lock.
std::atomic<size_t> gDefaultStackBytes{0};

// What a native thread handle points to. _beginthreadex allocates it and CloseHandle deletes it;
// joined remembers that the pthread is already joined, since it may be neither joined again nor
// detached after that.
struct NativeThread {
    pthread_t thread;
    bool joined;
};

struct ThreadStart {
    unsigned (*startAddress)(void*);
    void* argument;
};

// Runs the module's procedure and logs its return. The start block is copied and freed first
// because a worker that calls _endthreadex leaves through pthread_exit and never comes back here;
// such a worker logs ThreadExit instead of ThreadReturned.
void* RunThread(void* context) {
    const ThreadStart start = *static_cast<ThreadStart*>(context);
    delete static_cast<ThreadStart*>(context);
    const unsigned exitCode = start.startAddress(start.argument);
    CallEvent event = NewEvent(PlatformCall::ThreadReturned);
    event.value = exitCode;
    RecordCall(event);
    return nullptr;
}

}  // namespace

uint64_t CurrentThreadId() { return static_cast<uint64_t>(pthread_self()); }

void SetDefaultThreadStackBytes(size_t bytes) { gDefaultStackBytes = bytes; }

namespace {

// A thread asking for stack size 0 gets the default stack, when one is set.
int StartThread(pthread_t* thread, unsigned stackSize, ThreadStart* start) {
    // Zero bytes here means the attributes keep the system's default stack size.
    const size_t bytes = stackSize == 0 ? gDefaultStackBytes.load() : 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (bytes != 0) pthread_attr_setstacksize(&attributes, bytes);
    const int created = pthread_create(thread, &attributes, RunThread, start);
    pthread_attr_destroy(&attributes);
    return created;
}

}  // namespace

}  // namespace zevra::host

using zevra::host::CallEvent;
using zevra::host::PlatformCall;

// Unmangled names with default visibility let a loaded module's imports resolve to the definitions
// below.
#define ZEVRA_HOST_EXPORT extern "C" __attribute__((visibility("default")))

ZEVRA_HOST_EXPORT int MessageBoxA(void* owner, const char* text, const char* caption, unsigned style) {
    zevra::host::RecordCall(zevra::host::MessageBoxEvent(owner, text, caption, style));
    return 1;  // IDOK
}

// The cast keeps the bit pattern: a held key's 0x8000 becomes -32768, so a caller that tests for a
// negative result sees it as held.
ZEVRA_HOST_EXPORT int16_t GetAsyncKeyState(int virtualKey) {
    const CallEvent event = zevra::host::KeyStateEvent(virtualKey);
    zevra::host::RecordCall(event);
    return static_cast<int16_t>(event.result);
}

// The event is built before the thread starts, so argumentValue is read before the worker can
// change it, and recorded afterwards, when the handle is known. A start that fails, by script or
// by the system, is still logged, with handle 0.
ZEVRA_HOST_EXPORT uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*startAddress)(void*),
                                           void* argument, unsigned initFlag, unsigned* threadId) {
    CallEvent event = zevra::host::BeginThreadEvent(security, stackSize, reinterpret_cast<const void*>(startAddress),
                                                    argument, initFlag, threadId);
    uintptr_t handle = 0;
    if (!zevra::host::ThreadStartFails()) {
        auto* thread = new zevra::host::NativeThread{};
        auto* start = new zevra::host::ThreadStart{startAddress, argument};
        // Once the thread is created, RunThread owns start and may already have freed it. Only
        // when creation fails is it still this function's to delete.
        if (zevra::host::StartThread(&thread->thread, stackSize, start) == 0) {
            handle = reinterpret_cast<uintptr_t>(thread);
        } else {
            delete start;
            delete thread;
        }
    }
    event.handle = handle;
    zevra::host::RecordCall(event);
    return handle;
}

// The event is recorded first because pthread_exit does not return. The exit code survives only in
// the log, as the thread itself ends with a null result.
ZEVRA_HOST_EXPORT void _endthreadex(unsigned exitCode) {
    CallEvent event = zevra::host::NewEvent(PlatformCall::ThreadExit);
    event.value = exitCode;
    zevra::host::RecordCall(event);
    pthread_exit(nullptr);
}

// Recorded before blocking, so the log can show the wait ahead of the end of the thread it waits
// for. The join lasts until the worker ends; milliseconds is only logged.
ZEVRA_HOST_EXPORT uint32_t WaitForSingleObject(void* handle, uint32_t milliseconds) {
    CallEvent event = zevra::host::NewEvent(PlatformCall::WaitForSingleObject);
    event.handle = reinterpret_cast<uintptr_t>(handle);
    event.value = milliseconds;
    zevra::host::RecordCall(event);
    auto* thread = static_cast<zevra::host::NativeThread*>(handle);
    if (thread == nullptr) return 0xFFFFFFFFu;  // WAIT_FAILED
    // A second wait on the same handle returns at once, since joining a pthread twice is
    // undefined.
    if (!thread->joined) {
        pthread_join(thread->thread, nullptr);
        thread->joined = true;
    }
    return 0;  // WAIT_OBJECT_0
}

ZEVRA_HOST_EXPORT int CloseHandle(void* handle) {
    CallEvent event = zevra::host::NewEvent(PlatformCall::CloseHandle);
    event.handle = reinterpret_cast<uintptr_t>(handle);
    zevra::host::RecordCall(event);
    auto* thread = static_cast<zevra::host::NativeThread*>(handle);
    if (thread == nullptr) return 0;
    // A thread nobody waited for is detached, so it runs on and the system frees its resources
    // when it ends. RunThread does not use the handle's memory, so it can be deleted while the
    // worker is still running.
    if (!thread->joined) pthread_detach(thread->thread);
    delete thread;
    return 1;
}
