// The command-line tool against hostile files and interrupted runs: modules
// that end their own process, workers whose parent is killed, a process group
// killed while an output is written, outputs that replace others. Every run
// of the tool is under an address-space limit, so that an image buffer sized
// by a file's claim fails fast instead of eating the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/image_files.h"
#include "tests/integration/hostile_files.h"
#include "tests/integration/zevra_test_files.h"
#include "tests/support/tool_runner.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEVRA_TEST_UNDER_ASAN 1
#endif

namespace zevra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ample for the tool on the small files here; far below any image a file
// could claim.
constexpr rlim_t kAddressSpace = 1536ull << 20;

// AddressSanitizer reserves terabytes of address space: there the limits are
// its own, on resident memory and on any one allocation, and it ends a
// process that passes them.
#ifdef ZEVRA_TEST_UNDER_ASAN
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024"; }
#endif

void LimitMemory() {
#ifdef ZEVRA_TEST_UNDER_ASAN
    setenv("ASAN_OPTIONS", "rss_limit_mb=1536:max_allocation_size_mb=1024", 1);
#else
    const rlimit limit{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// The tool started in a process group of its own, under the memory limit.
RunOptions Limited() {
    RunOptions options;
    options.ownProcessGroup = true;
    options.beforeStart = LimitMemory;
    return options;
}

StartedTool StartZevra(const std::vector<std::string>& arguments) { return StartTool(ZEVRA_TOOL, arguments, Limited()); }

ToolRun RunZevra(const std::vector<std::string>& arguments) { return RunTool(ZEVRA_TOOL, arguments, Limited()); }

// This test program adopts the workers of a tool it killed, so that it can
// see how they ended.
class AdoptOrphans : public ::testing::Environment {
    void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
};
const auto* const kAdoptOrphans = ::testing::AddGlobalTestEnvironment(new AdoptOrphans);

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

// Waits up to five seconds for what `ready` looks for.
template <typename Ready>
bool WaitFor(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

pid_t WaitForWorker(pid_t tool) {
    pid_t worker = -1;
    WaitFor([&] {
        const std::vector<pid_t> children = ChildrenOf(tool);
        if (!children.empty()) worker = children.front();
        return worker > 0;
    });
    return worker;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TestImage Gradient(int width, int height, int channels) {
    TestImage image{width, height, channels, 8, {}};
    for (int i = 0; i < width * height * channels; ++i) image.samples.push_back(static_cast<uint16_t>((i * 37 + i / 7) % 256));
    return image;
}

std::string EndingModule(const std::string& ending) {
    return std::string(ZEVRA_ENDING_MODULES) + "/ending_module_" + ending + ".so";
}

// ------------------------------------------------- no success without proof

// A module that ends the worker's process inside PluginMain has written
// nothing, whatever the exit status says.
TEST(ZevraWorkers, AModuleEndingTheProcessIsAFailureNotAWrite) {
    struct Ending {
        const char* module;
        const char* reason;
    };
    const Ending endings[] = {
        {"exit_zero", "the worker ended with exit status 0 before confirming its output; no output written"},
        {"exit_three", "the worker ended with exit status 3 before confirming its output; no output written"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.module);
        ScratchFolder scratch;
        WriteTestPng(scratch / "a.png", Gradient(4, 3, 3));
        WriteTestPng(scratch / "b.png", Gradient(5, 2, 4));
        const ToolRun run = RunZevra({"apply", EndingModule(ending.module), scratch / "a.png", scratch / "b.png",
                                      "--out-dir", scratch / "out"});
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.errors.find(scratch / "a.png: " + ending.reason), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(scratch / "b.png: " + ending.reason), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(": 0 written, 2 failed"), std::string::npos) << run.errors;
        EXPECT_EQ(NamesIn(scratch.folder), (std::vector<std::string>{"a.png", "b.png", "out"}));
    }
}

// ------------------------------------------------------- interrupted runs

// Killed with SIGKILL, the tool takes its workers with it: none goes on to
// write its output after the command has ended.
TEST(ZevraWorkers, WorkersDieWithTheirParent) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Gradient(6, 4, 3));
    StartedTool tool = StartZevra({"apply", EndingModule("sleep"), scratch / "in.png", "-o", scratch / "out.png"});
    const pid_t worker = WaitForWorker(tool.pid);
    ASSERT_GT(worker, 0);
    std::this_thread::sleep_for(100ms);  // into the module's second
    kill(tool.pid, SIGKILL);
    EXPECT_EQ(FinishTool(tool).status, 128 + SIGKILL);
    int waitStatus = 0;
    ASSERT_EQ(waitpid(worker, &waitStatus, 0), worker);  // adopted by this program
    EXPECT_EQ(ExitStatus(waitStatus), 128 + SIGKILL);
    EXPECT_EQ(NamesIn(scratch.folder), std::vector<std::string>{"in.png"});
}

// Whether `worker` has a file of `folder` other than `input` open: the output
// being written.
bool IsWritingIn(pid_t worker, const fs::path& folder, const std::string& input) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(worker) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.rfind(folder.string() + "/", 0) == 0 && target != input) return true;
    }
    return false;
}

// The whole process group killed while the output is being written leaves
// nothing in the output's folder, under any name.
TEST(ZevraWorkers, AGroupKilledWhileWritingLeavesNothingBehind) {
    ScratchFolder scratch;
    const std::string input = scratch / "in/large.png";
    fs::create_directories(scratch / "in");
    fs::create_directories(scratch / "out");
    WriteTestPng(input, Gradient(2400, 1600, 3));  // long enough to write that the kill lands inside
    StartedTool tool = StartZevra({"apply", "white", input, "-o", scratch / "out/large.png"});
    const pid_t worker = WaitForWorker(tool.pid);
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(WaitFor([&] { return IsWritingIn(worker, scratch / "out", input); }));
    killpg(tool.pid, SIGKILL);
    FinishTool(tool);
    waitpid(worker, nullptr, 0);
    EXPECT_TRUE(NamesIn(scratch / "out").empty());
}

std::string HostTag() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::string tag;
    for (const char* c = name; *c != '\0' && tag.size() < 32; ++c) tag += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '-';
    return tag;
}

pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Where a file system has no nameless files, a killed writer leaves its
// temporary file under a name saying whose it is: the next run in that
// folder removes those of processes that have ended, and only those.
TEST(ZevraWorkers, TheNextRunRemovesTemporaryFilesOfEndedWriters) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Gradient(3, 3, 3));
    fs::create_directories(scratch / "out");
    const std::string left = ".in.png.zevra-" + HostTag() + "-" + std::to_string(EndedProcess()) + ".tmp";
    const std::string running = ".in.png.zevra-" + HostTag() + "-" + std::to_string(getpid()) + ".tmp";
    const std::string otherHost = ".in.png.zevra-elsewhere-" + std::to_string(EndedProcess()) + ".tmp";
    for (const std::string& name : {left, running, otherHost, std::string(".notes.tmp")}) {
        PutFileBytes(scratch / ("out/" + name), {'x'});
    }
    const ToolRun run = RunZevra({"apply", "white", scratch / "in.png", "--out-dir", scratch / "out"});
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> kept{otherHost, running, ".notes.tmp", "in.png"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(NamesIn(scratch / "out"), kept);
}

// ---------------------------------------------------------------- outputs

// An output replaced keeps its permission bits, a read-only one too; a new
// one gets the umask's.
TEST(ZevraOutputs, AReplacedOutputKeepsItsPermissionBits) {
    for (const fs::perms mode : {fs::perms(0604), fs::perms(0444)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ScratchFolder scratch;
        WriteTestPng(scratch / "in.png", Gradient(3, 2, 3));
        WriteTestPng(scratch / "out.png", Gradient(1, 1, 1));
        fs::permissions(scratch / "out.png", mode);
        const ToolRun run = RunZevra({"apply", "white", scratch / "in.png", "-o", scratch / "out.png"});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(ReadTestImage(scratch / "out.png").width, 3);
        EXPECT_EQ(fs::status(scratch / "out.png").permissions(), mode);
    }
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Gradient(3, 2, 3));
    const mode_t umaskWas = umask(027);
    const ToolRun run = RunZevra({"apply", "white", scratch / "in.png", "-o", scratch / "new.png"});
    umask(umaskWas);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(fs::status(scratch / "new.png").permissions(), fs::perms(0640));
}

// In a batch an input whose name gives no output format (a PNG named .bmp)
// is written as PNG under its name with .png; the others as they are named.
TEST(ZevraOutputs, AnInputOfUnknownExtensionIsWrittenAsPngInABatch) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "a.png", Gradient(3, 2, 3));
    WriteTestPng(scratch / "scan.bmp", Gradient(3, 2, 3));
    WriteTestTiff(scratch / "c.tif", Gradient(2, 2, 3));
    const ToolRun run = RunZevra({"apply", "white", scratch / "a.png", scratch / "scan.bmp", scratch / "c.tif",
                                  "--out-dir", scratch / "out"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find(scratch / "scan.bmp -> " + scratch / "out/scan.png"), std::string::npos) << run.errors;
    EXPECT_EQ(NamesIn(scratch / "out"), (std::vector<std::string>{"a.png", "c.tif", "scan.png"}));
    EXPECT_EQ(ReadTestImage(scratch / "out/scan.png").width, 3);
}

// A refused command makes no output folder.
TEST(ZevraOutputs, ARefusedMaskMakesNoOutputFolder) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Gradient(3, 2, 3));
    WriteTestPng(scratch / "mask.png", Gradient(3, 2, 3));  // RGB: not a mask
    const ToolRun run = RunZevra({"apply", "depth", scratch / "in.png", "--mask", scratch / "mask.png", "--out-dir",
                                  scratch / "out"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("not a grayscale image"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(scratch / "out"));
}

// Each message names its file once.
TEST(ZevraOutputs, MessagesNameTheFileOnce) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "in.png", Gradient(3, 2, 3));
    PutFileBytes(scratch / "text.so", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'});
    fs::copy_file(ZEVRA_TOOL, scratch / "program.so");  // an ELF file without a property list
    for (const std::string& module : {scratch / "text.so", scratch / "program.so"}) {
        SCOPED_TRACE(module);
        const ToolRun run = RunZevra({"apply", module, scratch / "in.png", "-o", scratch / "out.png"});
        EXPECT_EQ(run.status, 1) << run.errors;
        const size_t first = run.errors.find(module);
        ASSERT_NE(first, std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find(module, first + 1), std::string::npos) << run.errors;
    }
}

// ------------------------------------------------------- memory budgets

// The readers on files that claim far more than they hold, each in a child
// process under the address-space limit: a buffer sized by the claim ends it
// there. Gives the reader's error, "read" for an image, or how the child ended.
std::string ReadUnderLimit(const std::string& path) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
#ifndef ZEVRA_TEST_UNDER_ASAN
        const rlimit limit{kAddressSpace, kAddressSpace};
        setrlimit(RLIMIT_AS, &limit);
#endif
        std::string error;
        const auto image = imaging::ReadImageFile(path, error);
        const std::string said = image ? "read" : error;
        if (write(pipeEnds[1], said.data(), said.size()) < 0) _exit(3);
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string said = ReadAll(pipeEnds[0]);
    close(pipeEnds[0]);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    if (ExitStatus(waitStatus) != 0) return "the reader ended with status " + std::to_string(ExitStatus(waitStatus));
    return said;
}

TEST(ZevraMemory, ReadersTakeNoMemoryForPixelsAFileDoesNotHold) {
    struct Claim {
        const char* name;
        std::function<void(const std::string&)> write;
        const char* said;
    };
    const ClaimedImage rgba16;
    const ClaimedImage gray16{32767, 32767, 1, 16};
    const Claim claims[] = {
        {"cut.png", [&](const std::string& path) { WriteCutPng(path, rgba16, 1); },
         "not a readable PNG image: the file is truncated: it declares 32767 x 32767 pixels, more than its"},
        // Long enough that its length does not rule the size out: the rows it
        // holds are read, and no more memory is taken.
        {"rows.png", [&](const std::string& path) { WriteCutPng(path, gray16, 48); },
         "not a readable PNG image: the file is truncated"},
        {"raw.tif", [&](const std::string& path) { WriteCutTiff(path, rgba16, 1, false); },
         "not a readable TIFF image: the file is truncated: it declares 32767 x 32767 uncompressed pixels, more than its"},
        {"deflated.tif", [&](const std::string& path) { WriteCutTiff(path, rgba16, 2, true); },
         "not a readable TIFF image (truncated or corrupt)"},
        {"hugetile.tif", [](const std::string& path) { WriteOneTileTiff(path, 16, 16, 32768); },
         "not a readable TIFF image: tiles of 32768 x 32768 pixels for an image of 16 x 16"},
        {"smalltile.tif", [](const std::string& path) { WriteOneTileTiff(path, 16, 16, 16); }, "read"},
    };
    ScratchFolder scratch;
    for (const Claim& claim : claims) {
        SCOPED_TRACE(claim.name);
        claim.write(scratch / claim.name);
        const std::string said = ReadUnderLimit(scratch / claim.name);
        EXPECT_EQ(said.rfind(claim.said, 0), 0u) << said;
    }
}

// A file whose job would need more than the budget is refused before its
// worker starts, saying how much it needs and what limits it; the batch goes on.
TEST(ZevraMemory, AFileBeyondTheBudgetIsRefusedAndTheBatchGoesOn) {
    ScratchFolder scratch;
    // A header the file's length cannot rule out: its rows are compressed.
    WriteCutTiff(scratch / "claims.tif", ClaimedImage{}, 2, true);
    WriteTestPng(scratch / "large.png", Gradient(3000, 3000, 4));  // 36 MB a copy, two copies at the peak
    WriteTestPng(scratch / "small.png", Gradient(40, 30, 3));
    const ToolRun run = RunZevra({"apply", "white", scratch / "claims.tif", scratch / "large.png", scratch / "small.png",
                                  "--out-dir", scratch / "out", "--max-memory", "64M"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find(scratch / "claims.tif: 32767 x 32767 RGB+alpha 16-bit needs about 18 GB, --max-memory allows 64 MB"),
              std::string::npos)
        << run.errors;
    const size_t large = run.errors.find(scratch / "large.png: 3000 x 3000 RGB+alpha 8-bit needs about ");
    ASSERT_NE(large, std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(" MB, --max-memory allows 64 MB\n", large), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(": 1 written, 2 failed"), std::string::npos) << run.errors;
    EXPECT_EQ(NamesIn(scratch / "out"), std::vector<std::string>{"small.png"});
}

// Without --max-memory the limit is what the machine has, or here the
// address-space limit the tool runs under.
TEST(ZevraMemory, ALargeClaimIsRefusedWithTheMachinesLimit) {
    ScratchFolder scratch;
    WriteCutTiff(scratch / "claims.tif", ClaimedImage{}, 2, true);
    const ToolRun run = RunZevra({"apply", "black", scratch / "claims.tif", "-o", scratch / "out.png"});
    EXPECT_EQ(run.status, 1) << run.errors;
    // A sanitizer's process runs without an address-space limit, and a
    // machine may then have the 18 GB: the file is refused as truncated.
#ifndef ZEVRA_TEST_UNDER_ASAN
    EXPECT_NE(run.errors.find(scratch / "claims.tif: 32767 x 32767 RGB+alpha 16-bit needs about 18 GB, "), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("the address-space limit (ulimit -v) leaves 1."), std::string::npos) << run.errors;
#endif
    EXPECT_EQ(NamesIn(scratch.folder), std::vector<std::string>{"claims.tif"});
}

// A mask whose tile is far larger than the image is refused in the parent
// with what is wrong with it, instead of ending the tool.
TEST(ZevraMemory, AMaskWithAHugeTileIsRefused) {
    ScratchFolder scratch;
    WriteTestPng(scratch / "small.png", Gradient(16, 16, 3));
    WriteOneTileTiff(scratch / "hugetile.tif", 16, 16, 32768);
    const ToolRun run = RunZevra({"apply", "depth", scratch / "small.png", "--mask", scratch / "hugetile.tif", "-o",
                                  scratch / "m.png"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(run.errors, "zevra: " + scratch / "hugetile.tif" +
                              ": not a readable TIFF image: tiles of 32768 x 32768 pixels for an image of 16 x 16\n");
    EXPECT_FALSE(fs::exists(scratch / "m.png"));
}

// Jobs run side by side only as far as their memory fits together.
TEST(ZevraMemory, JobsRunSideBySideOnlyAsMemoryAllows) {
    ScratchFolder scratch;
    const TestImage image = Gradient(3000, 2000, 4);  // about 56 MB a job: two need more than 64 MB
    WriteTestPng(scratch / "a.png", image);
    WriteTestPng(scratch / "b.png", image);
    for (const auto& [maxMemory, together] : {std::pair{"64M", 1u}, std::pair{"1G", 2u}}) {
        SCOPED_TRACE(maxMemory);
        StartedTool tool = StartZevra({"apply", EndingModule("sleep"), scratch / "a.png", scratch / "b.png", "--out-dir",
                                         scratch / (std::string("out-") + maxMemory), "--jobs", "2", "--max-memory",
                                         maxMemory});
        size_t most = 0;
        while (!HasEnded(tool)) {
            most = std::max(most, ChildrenOf(tool.pid).size());
            std::this_thread::sleep_for(5ms);
        }
        const ToolRun run = FinishTool(tool);
        EXPECT_NE(run.errors.find("2 written (2 unchanged), 0 failed"), std::string::npos) << run.errors;
        EXPECT_EQ(most, together);
    }
}

TEST(ZevraMemory, MaxMemoryTakesASize) {
    for (const char* size : {"6", "lots", "10M", "1.5.2G"}) {
        SCOPED_TRACE(size);
        const ToolRun run = RunZevra({"apply", "white", "a.png", "-o", "b.png", "--max-memory", size});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find("--max-memory takes a size of at least 64M, such as 512M or 4G, not '" + std::string(size) + "'"),
                  std::string::npos)
            << run.errors;
    }
}

}  // namespace
}  // namespace zevra::test
