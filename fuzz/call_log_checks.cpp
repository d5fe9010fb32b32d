/*
 * Judges a finished run by counting events in the log of system calls, over the whole log or for
 * one handle. The join check takes the handle of each successful start and looks for that handle's
 * wait and close, then compares the number of exits with the number of successful starts. Nothing
 * here keeps state, and a broken rule ends the process in Require.
 */
#include "fuzz/call_log_checks.h"

#include "fuzz/view_harness.h"

namespace zevra::fuzz {

namespace {

using host::CallEvent;
using host::PlatformCall;

size_t CountCallsOn(const std::vector<CallEvent>& log, PlatformCall call, uint64_t handle) {
    size_t count = 0;
    for (const CallEvent& event : log) {
        if (event.call == call && event.handle == handle) ++count;
    }
    return count;
}

}  // namespace

size_t CountCalls(const std::vector<CallEvent>& log, PlatformCall call) {
    size_t count = 0;
    for (const CallEvent& event : log) {
        if (event.call == call) ++count;
    }
    return count;
}

void RequireWorkersJoinedAndClosed(const std::vector<CallEvent>& log, size_t starts) {
    Require(CountCalls(log, PlatformCall::BeginThread) == starts, "four workers on a rectangle larger than 3 x 3, none otherwise");
    size_t running = 0;
    for (const CallEvent& event : log) {
        // A failed start has handle 0: it counts toward starts but not running, so 4 starts with
        // one failure need 3 exits.
        if (event.call != PlatformCall::BeginThread || event.handle == 0) continue;
        ++running;
        Require(CountCallsOn(log, PlatformCall::WaitForSingleObject, event.handle) == 1, "each started worker is waited for once");
        Require(CountCallsOn(log, PlatformCall::CloseHandle, event.handle) == 1, "each started worker's handle is closed once");
    }
    Require(CountCallsOn(log, PlatformCall::WaitForSingleObject, 0) == 0, "a failed start is not waited for");
    Require(CountCallsOn(log, PlatformCall::CloseHandle, 0) == 0, "a failed start is not closed");
    Require(CountCalls(log, PlatformCall::ThreadExit) == running, "every started worker ends through _endthreadex");
    Require(CountCalls(log, PlatformCall::ThreadReturned) == 0, "no worker falls off its end");
}

}  // namespace zevra::fuzz
