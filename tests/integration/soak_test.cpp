// A thousand Start calls through the host, alternating the four modules and
// their formats, every module unloaded and loaded again every few calls. Every
// worker's handle is closed (the host logs the module's thread calls), the
// process holds no more handles, threads or memory at the end than after the
// first rounds, and each output's digest goes to soak_digests.txt, which a
// native test compares with the native build's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/module_host.h"
#include "host/platform_calls.h"
#include "tests/integration/process_counters.h"
#include "platform/platform.h"
#include "tests/support/sanitizers.h"

#if !defined(_WIN32)
#include <malloc.h>
#include <unistd.h>
#endif

namespace zevra::host {
namespace {

using test::ProcessCounters;
using test::ReadProcessCounters;

constexpr int kStarts = 1000;
constexpr int kStartsPerLoad = 8;
// Counters are compared from here on: the first rounds may settle caches of
// the host's own (its heap, wine's loader).
constexpr int kWarmUpStarts = 200;
constexpr uint16_t kHeld = 0x8000;
constexpr char kDigestFile[] = "soak_digests.txt";

const char* const kFilters[] = {"Depth", "White", "Alpha", "Black"};

struct Format {
    int16_t imageMode;
    int32_t depth;
    int16_t planes;
};

// What each filter works on, and one format Depth leaves alone.
const Format kDepthFormats[] = {{plugInModeRGBColor, 8, 5}, {plugInModeRGB48, 16, 5}, {plugInModeRGBColor, 8, 4}};
const Format kPassFormats[] = {{plugInModeRGBColor, 8, 4}, {plugInModeRGBColor, 8, 3}, {plugInModeRGB48, 16, 4},
                               {plugInModeRGB48, 16, 3},   {plugInModeGrayScale, 8, 2}, {plugInModeGray16, 16, 2}};

struct SoakCase {
    int filter;
    Delivery delivery;
    KeyScript keys;
};

uint64_t Digest(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 14695981039346656037u;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211u;
    return hash;
}

// Small images, so that a thousand calls take seconds under wine; strides
// tight, padded and bottom-up in turn.
SoakCase MakeCase(int index) {
    SoakCase soak;
    soak.filter = index % 4;
    const Format format = soak.filter == 0 ? kDepthFormats[(index / 4) % 3] : kPassFormats[(index / 4) % 6];
    Delivery& delivery = soak.delivery;
    delivery.imageMode = format.imageMode;
    delivery.depth = format.depth;
    delivery.planes = format.planes;
    const int rows = 4 + (index * 7) % 9;
    const int columns = 4 + (index * 5) % 9;
    const int16_t top = static_cast<int16_t>((index * 37) % 200 - 100);
    const int16_t left = static_cast<int16_t>((index * 53) % 300 - 150);
    delivery.filterRect = {top, left, static_cast<int16_t>(top + rows), static_cast<int16_t>(left + columns)};
    const int32_t tight = static_cast<int32_t>(static_cast<size_t>(columns * format.planes) * BytesPerSample(format.depth));
    const int32_t strides[] = {0, tight + 5, -tight, -(tight + 3)};
    delivery.inRowBytes = strides[(index / 12) % 4];
    delivery.outRowBytes = strides[(index / 20) % 4];
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(index);
    delivery.input.resize(SampleCount(delivery) * BytesPerSample(format.depth));
    for (uint8_t& byte : delivery.input) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    const int keys = (index / 5) % 8;
    soak.keys = {(keys & 1) != 0 ? kHeld : uint16_t{0}, (keys & 2) != 0 ? kHeld : uint16_t{0},
                 (keys & 4) != 0 ? kHeld : uint16_t{0}};
    return soak;
}

size_t CountOn(const std::vector<CallEvent>& log, PlatformCall call, uint64_t handle) {
    size_t count = 0;
    for (const CallEvent& event : log) {
        if (event.call == call && event.handle == handle) ++count;
    }
    return count;
}

// Every thread the module started was waited for and its handle closed, once
// each, within the Start call.
void ExpectWorkersClosed(const std::vector<CallEvent>& log, size_t expectedStarts) {
    size_t starts = 0;
    size_t ended = 0;
    for (const CallEvent& event : log) {
        if (event.call == PlatformCall::ThreadExit || event.call == PlatformCall::ThreadReturned) ++ended;
        if (event.call != PlatformCall::BeginThread) continue;
        ++starts;
        ASSERT_NE(event.handle, 0u);
        EXPECT_EQ(CountOn(log, PlatformCall::WaitForSingleObject, event.handle), 1u);
        EXPECT_EQ(CountOn(log, PlatformCall::CloseHandle, event.handle), 1u);
    }
    EXPECT_EQ(starts, expectedStarts);
    EXPECT_EQ(ended, starts);
}

std::vector<LoadedModule> LoadAll() {
    std::vector<LoadedModule> modules;
    for (const char* filter : kFilters) {
        std::string error;
        auto module = LoadModule(ModulePath(filter), error);
        EXPECT_TRUE(module) << error;
        if (module) modules.push_back(*module);
    }
    return modules;
}

void PauseBriefly() {
#if defined(_WIN32)
    Sleep(1);
#else
    usleep(1000);
#endif
}

std::atomic<bool> gReleaseWorkers{false};

unsigned ZEVRA_THREAD_PROC EndAtOnce(void*) { return 0; }

unsigned ZEVRA_THREAD_PROC WaitForRelease(void*) {
    while (!gReleaseWorkers) PauseBriefly();
    return 0;
}

std::vector<HANDLE> StartThreads(int count, unsigned(ZEVRA_THREAD_PROC* procedure)(void*)) {
    std::vector<HANDLE> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, nullptr, 0, nullptr)));
    }
    return threads;
}

void JoinAndClose(const std::vector<HANDLE>& threads) {
    for (HANDLE thread : threads) WaitForSingleObject(thread, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
}

// A counter that does not move for a leak of its own kind proves nothing
// about flatness (wine answers GetProcessHandleCount with 0, for one): each is
// checked against a deliberate leak, and the leak then undone.
TEST(SoakCounters, EachMovesWithADeliberateLeak) {
    ResetPlatformCalls();
    const ProcessCounters before = ReadProcessCounters();

    const std::vector<HANDLE> ended = StartThreads(64, EndAtOnce);
    for (HANDLE thread : ended) WaitForSingleObject(thread, INFINITE);
    const ProcessCounters unclosed = ReadProcessCounters();
    for (HANDLE thread : ended) CloseHandle(thread);
    // Natively a thread's handle is host memory, which LeakSanitizer watches.
    if (before.handles || unclosed.handles) {
        ASSERT_TRUE(before.handles && unclosed.handles);
        EXPECT_GE(*unclosed.handles, *before.handles + 64) << "64 handles left open";
    }

    constexpr size_t kLeakBytes = size_t{32} << 20;
    auto* leak = static_cast<volatile uint8_t*>(std::malloc(kLeakBytes));
    ASSERT_NE(leak, nullptr);
    for (size_t i = 0; i < kLeakBytes; i += 4096) leak[i] = 1;
    const ProcessCounters leaked = ReadProcessCounters();
    std::free(const_cast<uint8_t*>(leak));
    EXPECT_GE(leaked.memoryBytes, before.memoryBytes + static_cast<int64_t>(kLeakBytes) * 3 / 4)
        << "32 MiB held";

    gReleaseWorkers = false;
    const std::vector<HANDLE> waiting = StartThreads(8, WaitForRelease);
    const ProcessCounters running = ReadProcessCounters();
    gReleaseWorkers = true;
    JoinAndClose(waiting);
    EXPECT_GE(running.threads, before.threads + 8) << "8 threads still running";
    ResetPlatformCalls();
}

TEST(Soak, AThousandStartsLeaveNothingBehind) {
    std::remove(kDigestFile);
    std::string digests;
    digests.reserve(kStarts * 80);  // reserved now, so that it does not count as memory held
    std::vector<LoadedModule> modules;
#if !defined(_WIN32)
    // glibc gives a thread that finds the heap busy an arena of its own,
    // 64 MB of address space that stays mapped: how many depends on how the
    // workers' starts overlap on a loaded machine, not on anything leaked.
    mallopt(M_ARENA_MAX, 1);
#endif
    ProcessCounters baseline;
    for (int index = 0; index < kStarts && !HasFailure(); ++index) {
        if (index % kStartsPerLoad == 0) {
            modules.clear();  // unloads every module
            if (index == kWarmUpStarts) baseline = ReadProcessCounters();
            modules = LoadAll();
            ASSERT_EQ(modules.size(), 4u);
        }
        const SoakCase soak = MakeCase(index);
        const Delivery& delivery = soak.delivery;
        SCOPED_TRACE(testing::Message() << "start " << index << ": " << kFilters[soak.filter] << ", mode "
                                        << delivery.imageMode << ", depth " << delivery.depth << ", "
                                        << delivery.planes << " planes");
        ResetPlatformCalls();
        ScriptKeys(soak.keys);
        const StartOutcome outcome = RunStart(modules[static_cast<size_t>(soak.filter)], delivery);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.advanceStateCalls, 1);
        EXPECT_TRUE(outcome.guardBytesUntouched);
        EXPECT_TRUE(outcome.inputUntouched);
        EXPECT_TRUE(outcome.recordOutsideFieldsUntouched);
        const bool depthWorks = soak.filter == 0;  // every Depth case is larger than 3 x 3
        ExpectWorkersClosed(TakeCallLog(), depthWorks ? 4 : 0);

        char line[160];
        std::snprintf(line, sizeof(line), "%d %s mode %d depth %d planes %d %dx%d %016" PRIx64 "\n", index,
                      kFilters[soak.filter], delivery.imageMode, static_cast<int>(delivery.depth), delivery.planes,
                      outcome.rows, outcome.columns, Digest(outcome.output));
        digests += line;
    }
    modules.clear();
    ResetPlatformCalls();
    const ProcessCounters after = ReadProcessCounters();
    std::printf("after %d starts: threads %lld -> %lld, memory %lld -> %lld bytes, handles %lld -> %lld\n", kStarts,
                static_cast<long long>(baseline.threads), static_cast<long long>(after.threads),
                static_cast<long long>(baseline.memoryBytes), static_cast<long long>(after.memoryBytes),
                static_cast<long long>(baseline.handles.value_or(-1)), static_cast<long long>(after.handles.value_or(-1)));

    if (baseline.handles && after.handles) {
        EXPECT_LE(*after.handles, *baseline.handles) << "handles left open";
    }
    EXPECT_LE(after.threads, baseline.threads) << "threads still running";
    // The host's own heap may still settle a little; a leaked worker holds a
    // stack of a megabyte or more. Under AddressSanitizer, LeakSanitizer
    // watches the heap instead; the sanitizers keep memory of their own that
    // grows with the run (freed blocks set aside, shadow of every thread's stack).
    if (!test::kSanitized) {
        EXPECT_LE(after.memoryBytes, baseline.memoryBytes + (int64_t{1} << 18)) << "memory held";
    }

    if (HasFailure()) return;
    FILE* file = std::fopen(kDigestFile, "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(digests.data(), 1, digests.size(), file), digests.size());
    std::fclose(file);
}

}  // namespace
}  // namespace zevra::host
