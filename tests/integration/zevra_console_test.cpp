// The command-line tool as it is used every day: an output written to
// standard output for a pipe, reports quiet or verbose, a progress line on a
// terminal and nothing of it elsewhere, and the name meant for a mistyped one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/integration/zevra_test_files.h"
#include "tests/support/tool_runner.h"

namespace zevra::test {
namespace {

ToolRun RunZevra(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    return RunTool(ZEVRA_TOOL, arguments, options);
}

// Counts newline characters, so a last line without one is not counted, and a line redrawn after a
// carriage return adds nothing.
size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TestImage Photo(int width, int height, int channels) {
    TestImage image{width, height, channels, 8, {}};
    // Neighbouring samples differ and stay within 0 to 255: sample 7 is 7 * 37 + 1 = 260, which
    // wraps to 4. The same size always gives the same image, so separate runs can be compared byte
    // for byte.
    for (int i = 0; i < width * height * channels; ++i) image.samples.push_back(static_cast<uint16_t>((i * 37 + i / 7) % 256));
    return image;
}

// Given to apply as a path, in the place where a built-in filter's name would stand.
std::string ChatteringModule() { return std::string(ZEVRA_ENDING_MODULES) + "/ending_module_chatter.so"; }

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A pseudo-terminal whose far end a run of the tool gets as one of its
// streams; what the tool writes there is read as it comes.
struct Terminal {
    // -1 means not open. Whoever closes an end early has to put -1 back, or the destructor closes
    // that number again, by then perhaps another file's.
    int master = -1;
    int slave = -1;
    Terminal() {
        winsize size{};
        size.ws_col = 200;
        size.ws_row = 24;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    }
    ~Terminal() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // A copy would close the same two descriptors a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
};

// The streams the next run gets, for RunOptions::beforeStart, which takes no
// arguments.
int gStandardInput = -1;
int gStandardOutput = -1;
int gStandardError = -1;

// A descriptor of -1 leaves its stream alone. dup2 replaces the standard stream of whichever
// process calls it, so this belongs in the tool's process before the tool proper starts, not in
// the test's.
void TakeStreams() {
    if (gStandardInput >= 0) dup2(gStandardInput, STDIN_FILENO);
    if (gStandardOutput >= 0) dup2(gStandardOutput, STDOUT_FILENO);
    if (gStandardError >= 0) dup2(gStandardError, STDERR_FILENO);
}

// The descriptors sit in globals, not in the options returned, so a run has to start before the
// next call here: options made earlier would pick up the later streams. The descriptors stay the
// caller's to close.
RunOptions WithStreams(int input, int output, int errors) {
    gStandardInput = input;
    gStandardOutput = output;
    gStandardError = errors;
    RunOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "TERM=xterm"};
    options.beforeStart = TakeStreams;
    return options;
}

// The tool run with standard error on a terminal: what it drew there.
std::string RunOnTerminal(const std::vector<std::string>& arguments, int& status) {
    Terminal terminal;
    StartedTool started = StartTool(ZEVRA_TOOL, arguments, WithStreams(-1, -1, terminal.slave));
    // The tool has its own copy by now. While this one stayed open, the test itself would count as
    // a holder of the far end, and the read below would never report that all of them are gone.
    close(terminal.slave);
    terminal.slave = -1;
    std::string drawn;
    char buffer[4096];
    for (;;) {
        pollfd ready{terminal.master, POLLIN, 0};
        if (poll(&ready, 1, 100) == 0) {
            // Looked at only after 100 ms without output, so whatever the tool wrote before ending
            // is read first. It also ends the loop when some other process still holds the far end
            // open.
            if (HasEnded(started)) break;
            continue;
        }
        const ssize_t got = read(terminal.master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once every holder of the far end is gone
        drawn.append(buffer, static_cast<size_t>(got));
    }
    // Collected only after the reading is done: a tool waited for earlier could block on a full
    // terminal buffer and never end.
    status = FinishTool(started).status;
    return drawn;
}

// ------------------------------------------------------- standard output

TEST(ZevraStandardOutput, TheImageIsTheBytesAFileWouldHold) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Photo(7, 5, 3));
    const struct {
        const char* output;
        const char* file;
    } formats[] = {{"png:-", "out.png"}, {"tif:-", "out.tif"}, {"TIFF:-", "out.tiff"}, {"jpg:-", "out.jpg"}, {"jpeg:-", "out.jpeg"}};
    // Each format is written twice from the same input, to a file and to standard output, and the
    // two have to match exactly. TIFF:- in capitals shows that the case of the format's name does
    // not matter.
    for (const auto& format : formats) {
        SCOPED_TRACE(format.output);
        const ToolRun toFile = RunZevra({"apply", "white", scratch / "in.png", "-o", scratch / format.file});
        ASSERT_EQ(toFile.status, 0) << toFile.errors;
        const ToolRun piped = RunZevra({"apply", "white", scratch / "in.png", "-o", format.output});
        ASSERT_EQ(piped.status, 0) << piped.errors;
        EXPECT_EQ(piped.output, Text(FileBytes(scratch / format.file)));
        // The report goes to standard error, since a line of it on standard output would end up
        // inside the image.
        EXPECT_NE(piped.errors.find(" -> standard output: 7 x 5 RGB 8-bit"), std::string::npos) << piped.errors;
    }
    // From a pipe into a pipe: standard input in, standard output out.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::vector<uint8_t> input = FileBytes(scratch / "in.png");
    // Nothing reads the pipe yet, so the whole PNG has to fit the pipe's own buffer. The 7 x 5
    // image does easily; one larger than the buffer would block here for good.
    ASSERT_EQ(write(pipeEnds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The tool sees the end of its input only once no write end is open, so this comes before the
    // run.
    close(pipeEnds[1]);
    const ToolRun throughPipes = RunZevra({"apply", "white", "-", "-o", "png:-"}, WithStreams(pipeEnds[0], -1, -1));
    close(pipeEnds[0]);
    ASSERT_EQ(throughPipes.status, 0) << throughPipes.errors;
    // out.png is left from the first round of the loop above, made from the same input.
    EXPECT_EQ(throughPipes.output, Text(FileBytes(scratch / "out.png")));
}

TEST(ZevraStandardOutput, AModulesOwnOutputStaysOutOfTheImage) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Photo(4, 3, 4));
    const ToolRun toFile = RunZevra({"apply", ChatteringModule(), scratch / "in.png", "-o", scratch / "out.png"});
    ASSERT_EQ(toFile.status, 0) << toFile.errors;
    const ToolRun piped = RunZevra({"apply", ChatteringModule(), scratch / "in.png", "-o", "png:-"});
    ASSERT_EQ(piped.status, 0) << piped.errors;
    EXPECT_EQ(piped.output, Text(FileBytes(scratch / "out.png")));
    // The module's text is not dropped but turns up on standard error, while the image bytes equal
    // those of the run into a file.
    EXPECT_NE(piped.errors.find("the module talks\n"), std::string::npos) << piped.errors;
}

TEST(ZevraStandardOutput, RefusalsAndFailuresWriteNothingThere) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Photo(4, 3, 3));
    const struct {
        std::vector<std::string> arguments;  // after "apply white"
        // 2 for a command line that is refused, 1 for a file that could not be processed.
        int status;
        const char* message;
    } cases[] = {
        {{scratch / "in.png", "-o", "-"}, 2, "-o - names no format: write -o png:-, tif:- or jpg:- for standard output"},
        {{scratch / "in.png", "-o", "bmp:-"}, 2, "-o bmp:- names no format"},
        {{scratch / "in.png", "--alpha", "-o", "jpg:-"}, 2, "jpg:-: JPEG holds no alpha"},
        {{scratch / "missing.png", "-o", "png:-"}, 1, "missing.png: cannot open"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.message);
        std::vector<std::string> arguments{"apply", "white"};
        arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
        const ToolRun run = RunZevra(arguments);
        EXPECT_EQ(run.status, each.status);
        EXPECT_NE(run.errors.find(each.message), std::string::npos) << run.errors;
        EXPECT_EQ(CountLines(run.errors), 1u) << run.errors;
        EXPECT_EQ(run.output, "");
    }
    // A terminal is no place for an image's bytes.
    Terminal terminal;
    const ToolRun onTerminal =
        RunZevra({"apply", "white", scratch / "in.png", "-o", "png:-"}, WithStreams(-1, terminal.slave, -1));
    // Only status and message are checked: standard output went to the terminal, so the run's
    // output could not show stray bytes.
    EXPECT_EQ(onTerminal.status, 2);
    EXPECT_NE(onTerminal.errors.find("standard output is a terminal: redirect it, or give -o FILE"), std::string::npos)
        << onTerminal.errors;
}

// -------------------------------------------------------------- reports

TEST(ZevraReports, QuietSaysOnlyWhatFailedAndVerboseSaysMore) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "a.png", Photo(4, 3, 3));
    // Three bytes that are no PNG make one file of the batch fail while the other succeeds, so
    // each run below ends with status 1, quiet or not.
    PutFileBytes(scratch / "b.png", {'n', 'o', 't'});
    const std::vector<std::string> batch{"apply", "white", scratch / "a.png", scratch / "b.png", "--out-dir", scratch / "out"};
    const struct {
        std::vector<std::string> options;
        // By default the three lines are a.png's report, b.png's failure and the closing summary.
        // Quiet keeps the failure alone; verbose adds an opening line, which makes four.
        size_t lines;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    } cases[] = {
        {{}, 3, {"a.png -> ", "b.png: not a PNG", "2 files in", "(filter "}, {"(read "}},
        {{"-q"}, 1, {"b.png: not a PNG"}, {"a.png", "files in"}},
        {{"--quiet"}, 1, {"b.png: not a PNG"}, {"a.png", "files in"}},
        {{"-v"}, 4, {"zevra: White from ", "no keys; up to 2 files at a time", "(read ", ", write ", "2 files in"}, {}},
        {{"-q", "-v"}, 4, {"zevra: White from "}, {}},  // the last one counts
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.options.empty() ? "default" : each.options.back());
        std::vector<std::string> arguments = batch;
        arguments.insert(arguments.end(), each.options.begin(), each.options.end());
        const ToolRun run = RunZevra(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(CountLines(run.errors), each.lines) << run.errors;
        for (const std::string& text : each.said) EXPECT_NE(run.errors.find(text), std::string::npos) << text << "\n" << run.errors;
        for (const std::string& text : each.unsaid) EXPECT_EQ(run.errors.find(text), std::string::npos) << text << "\n" << run.errors;
    }
    // A single file into a folder still gets the summary, worded in the singular.
    const ToolRun one = RunZevra({"apply", "white", scratch / "a.png", "--out-dir", scratch / "one"});
    EXPECT_NE(one.errors.find("zevra: 1 file in "), std::string::npos) << one.errors;
}

// A file that takes longer than a second gets a line redrawn in place on a
// terminal, erased before its report; elsewhere, and when quiet, none.
TEST(ZevraReports, AProgressLineOnATerminalOnly) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Photo(4, 3, 3));
    const std::vector<std::string> arguments{"apply", ChatteringModule(), scratch / "in.png", "-o", scratch / "out.png"};
    int status = -1;
    const std::string drawn = RunOnTerminal(arguments, status);
    EXPECT_EQ(status, 0) << drawn;
    // A carriage return and the terminal's erase-to-end-of-line code come before the text, so each
    // drawing replaces the last one.
    const std::string line = "\r\x1B[Kzevra: " + scratch / "in.png" + ": filtering, ";
    EXPECT_NE(drawn.find(line), std::string::npos) << drawn;
    // Erased at last, then the file's report.
    const std::string afterLine = drawn.substr(drawn.rfind("\r\x1B[K") + 4);
    // The text is cut after the last erase, past its four characters (carriage return, escape, [
    // and K). A progress line left standing would still show its "filtering" here.
    EXPECT_EQ(afterLine.find("filtering"), std::string::npos) << drawn;
    EXPECT_NE(afterLine.find(scratch / "in.png" + " -> " + scratch / "out.png"), std::string::npos) << drawn;

    std::vector<std::string> quiet = arguments;
    quiet.push_back("-q");
    // Nothing at all may be drawn, so the module's own chatter has to be silent too, not just the
    // progress line and the report.
    EXPECT_EQ(RunOnTerminal(quiet, status), "");
    EXPECT_EQ(status, 0);

    const ToolRun intoAFile = RunZevra(arguments);
    EXPECT_EQ(intoAFile.status, 0);
    // Standard error is not a terminal in this run, so even a single carriage return would mean
    // that a progress line was drawn.
    EXPECT_EQ(intoAFile.errors.find('\r'), std::string::npos) << intoAFile.errors;
    EXPECT_EQ(CountLines(intoAFile.errors), 2u) << intoAFile.errors;  // what the module said, and the report
}

// ------------------------------------------------------------- names

TEST(ZevraCommandLine, AMistypedNameGetsTheOneMeant) {
    // The slips are swapped letters (lsit, depht), a missing one (aply, whit), an extra one
    // (lense) and a wrong one (--out_dir). With an option such as --qualty=3 the name before the
    // equals sign is matched, though the message repeats the whole argument. blur and --frob are
    // near no name, so they get the list of filters or a pointer to the help.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"aply"}, "unknown command 'aply' (did you mean apply?)"},
        {{"lsit"}, "unknown command 'lsit' (did you mean list?)"},
        {{"apply", "whit", "a.png", "-o", "b.png"}, "unknown filter 'whit' (did you mean white?)"},
        {{"apply", "depht", "a.png", "-o", "b.png"}, "unknown filter 'depht' (did you mean depth?)"},
        {{"apply", "blur", "a.png", "-o", "b.png"}, "unknown filter 'blur' (the filters are depth, white, alpha, black and lens"},
        {{"apply", "lense", "a.png", "-o", "b.png"}, "unknown filter 'lense' (did you mean lens?)"},
        {{"apply", "white", "a.png", "--mak", "m.png"}, "unknown option --mak (did you mean --mask?)"},
        {{"apply", "white", "a.png", "--out_dir", "x"}, "unknown option --out_dir (did you mean --out-dir?)"},
        {{"apply", "white", "a.png", "--qualty=3"}, "unknown option --qualty=3 (did you mean --quality?)"},
        {{"apply", "white", "a.png", "--verbos"}, "unknown option --verbos (did you mean --verbose?)"},
        {{"apply", "white", "a.png", "--frob"}, "unknown option --frob; see zevra apply --help"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.message);
        const ToolRun run = RunZevra(each.arguments);
        // The test creates none of the files named, so a status of 2 and a single line also show
        // that the name is refused before a missing file is reported.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(each.message), std::string::npos) << run.errors;
        EXPECT_EQ(CountLines(run.errors), 1u) << run.errors;
    }
}

}  // namespace
}  // namespace zevra::test
