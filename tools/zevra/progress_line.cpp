#include "tools/zevra/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/platform_calls.h"
#include "tools/zevra/worker_processes.h"

namespace zevra::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Quicker work is done before a line would help; after that, a few redraws a
// second show it moving without flicker.
constexpr auto kQuietTime = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

// Back to the line's start, and the rest of it erased.
constexpr const char* kEraseLine = "\r\x1B[K";

// A line longer than the terminal is wide would wrap, and only its last row
// would be redrawn.
std::string FittedToTerminal(std::string text) {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col) {
        size_t cut = size.ws_col - 1u;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;  // not inside a UTF-8 character
        text.resize(cut);
    }
    return text;
}

}  // namespace

bool StandardErrorShowsProgress() {
    const char* terminal = std::getenv("TERM");
    return isatty(STDERR_FILENO) == 1 && terminal != nullptr && std::strcmp(terminal, "dumb") != 0;
}

ProgressLine::ProgressLine(std::string subject, bool enabled) : subject_(std::move(subject)), start_(Clock::now()) {
    if (enabled) drawer_ = std::thread([this] { Run(); });
}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Phase(const char* phase, bool countsThreads) {
    countsThreads_ = countsThreads;
    phase_ = phase;
}

void ProgressLine::Finish() {
    if (!drawer_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    if (drawn_) SayOnStandardError(kEraseLine);
}

void ProgressLine::Run() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, start_ + kQuietTime, [this] { return finished_; })) return;
    do {
        Draw();
    } while (!wake_.wait_for(lock, kRedrawEvery, [this] { return finished_; }));
}

void ProgressLine::Draw() {
    std::string text = subject_ + ": " + phase_.load();
    if (countsThreads_) {
        const host::ThreadCounts threads = host::CountThreads();
        if (threads.started > 0) {
            text += ", " + std::to_string(threads.ended) + " of " + std::to_string(threads.started) + " bands done";
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
    text += ", " + std::to_string(seconds) + " s";
    SayOnStandardError(kEraseLine + FittedToTerminal(text));
    drawn_ = true;
}

}  // namespace zevra::tool
