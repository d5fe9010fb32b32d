// A line on the terminal that says how far one file has got, for files that
// take longer than about a second: what is being done, the bands of a filter
// that runs in worker threads that are done, and the time so far. It is drawn
// only on a terminal, redrawn in place and erased before the file's report;
// workers running side by side share the one line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zevra::tool {

// Whether standard error is a terminal that can show a line redrawn in place.
bool StandardErrorShowsProgress();

class ProgressLine {
public:
    // Draws nothing when not enabled; `subject` is "zevra: [2/9] photo.png".
    ProgressLine(std::string subject, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // "reading", "filtering", "writing"; filtering counts the module's threads.
    void Phase(const char* phase, bool countsThreads = false);
    // Stops drawing and erases the line, before the file's report is written.
    void Finish();

private:
    void Run();
    void Draw();

    const std::string subject_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<const char*> phase_{"reading"};
    std::atomic<bool> countsThreads_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    bool drawn_ = false;
    std::thread drawer_;
};

}  // namespace zevra::tool
