/*
 * Asks the system afresh on each call for what the process holds, keeping nothing between calls.
 * Under Windows it walks two system-wide lists, of handles and of threads, and counts the entries
 * bearing its own process id; elsewhere it reads /proc and leaves handles unset. A failed Windows
 * reading shows as unset handles, -1 threads or 0 bytes, not as an error.
 */
#include "tests/integration/process_counters.h"

#if defined(_WIN32)

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <vector>

namespace zevra::test {

namespace {

// GetProcessHandleCount answers 0 under wine; the system's handle table, as
// NtQuerySystemInformation lists it, counts them.
constexpr ULONG kSystemExtendedHandleInformation = 64;
// The query's answer to a buffer that is too small; cast to LONG so that it compares with the
// signed status.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

struct HandleEntry {
    PVOID object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};

struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    // Stands for count entries in a row: the table is read in place from a larger buffer.
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

std::optional<int64_t> OpenHandles() {
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return std::nullopt;
    std::vector<unsigned char> buffer(size_t{1} << 20);
    LONG status = kInfoLengthMismatch;
    // Doubles from 1 MiB up to a last try at 256 MiB. A table still too large leaves the mismatch
    // status, which ends as no count.
    while (status == kInfoLengthMismatch && buffer.size() <= (size_t{1} << 28)) {
        ULONG length = 0;
        status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length);
        if (status == kInfoLengthMismatch) buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return std::nullopt;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const ULONG_PTR self = GetCurrentProcessId();
    int64_t own = 0;
    for (ULONG_PTR i = 0; i < table->count; ++i) {
        if (table->entries[i].processId == self) ++own;
    }
    return own;
}

int64_t Threads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    int64_t own = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot holds the threads of the whole system, whatever process id it was given.
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++own;
    }
    CloseHandle(snapshot);
    return own;
}

}  // namespace

ProcessCounters ReadProcessCounters() {
    ProcessCounters counters;
    counters.handles = OpenHandles();
    counters.threads = Threads();
    PROCESS_MEMORY_COUNTERS memory;
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
        counters.memoryBytes = static_cast<int64_t>(memory.PagefileUsage);
    }
    return counters;
}

}  // namespace zevra::test

#else

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zevra::test {

ProcessCounters ReadProcessCounters() {
    ProcessCounters counters;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++counters.threads;
    }
    // The first field of statm: pages mapped, thread stacks included.
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    statm >> pages;
    // statm counts in pages, so 500 pages of 4096 bytes give 2048000.
    counters.memoryBytes = pages * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
    return counters;
}

}  // namespace zevra::test

#endif
