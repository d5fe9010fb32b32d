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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/zevra_test_files.h"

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

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal
    std::string errors;
};

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

// AddressSanitizer reserves terabytes of address space: there the limit is on
// resident memory, which it enforces itself.
void LimitMemory() {
#ifdef ZEVRA_TEST_UNDER_ASAN
    setenv("ASAN_OPTIONS", "rss_limit_mb=1536:allocator_may_return_null=0", 1);
#else
    const rlimit limit{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// The tool started in a process group of its own, standard error to a file.
struct Started {
    pid_t pid = -1;
    int errorsFd = -1;
};

Started StartZevra(const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(ZEVRA_TOOL)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char errorsName[] = "/tmp/zevra-process-errors-XXXXXX";
    Started started;
    started.errorsFd = mkstemp(errorsName);
    unlink(errorsName);
    started.pid = fork();
    if (started.pid == 0) {
        setpgid(0, 0);
        dup2(started.errorsFd, STDERR_FILENO);
        LimitMemory();
        execv(ZEVRA_TOOL, argv.data());
        _exit(127);
    }
    setpgid(started.pid, started.pid);  // either side may get there first
    return started;
}

int StatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

ToolRun Finish(const Started& started) {
    int waitStatus = 0;
    waitpid(started.pid, &waitStatus, 0);
    ToolRun run{StatusOf(waitStatus), ReadAll(started.errorsFd)};
    close(started.errorsFd);
    return run;
}

ToolRun RunZevra(const std::vector<std::string>& arguments) { return Finish(StartZevra(arguments)); }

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

struct Scratch {
    fs::path folder;
    Scratch() {
        char name[] = "/tmp/zevra-process-test-XXXXXX";
        folder = mkdtemp(name);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string operator/(const std::string& name) const { return (folder / name).string(); }
};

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
        Scratch scratch;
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
    Scratch scratch;
    WriteTestPng(scratch / "in.png", Gradient(6, 4, 3));
    const Started tool = StartZevra({"apply", EndingModule("sleep"), scratch / "in.png", "-o", scratch / "out.png"});
    const pid_t worker = WaitForWorker(tool.pid);
    ASSERT_GT(worker, 0);
    std::this_thread::sleep_for(100ms);  // into the module's second
    kill(tool.pid, SIGKILL);
    EXPECT_EQ(Finish(tool).status, 128 + SIGKILL);
    int waitStatus = 0;
    ASSERT_EQ(waitpid(worker, &waitStatus, 0), worker);  // adopted by this program
    EXPECT_EQ(StatusOf(waitStatus), 128 + SIGKILL);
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
    Scratch scratch;
    const std::string input = scratch / "in/large.png";
    fs::create_directories(scratch / "in");
    fs::create_directories(scratch / "out");
    WriteTestPng(input, Gradient(2400, 1600, 3));  // long enough to write that the kill lands inside
    const Started tool = StartZevra({"apply", "white", input, "-o", scratch / "out/large.png"});
    const pid_t worker = WaitForWorker(tool.pid);
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(WaitFor([&] { return IsWritingIn(worker, scratch / "out", input); }));
    killpg(tool.pid, SIGKILL);
    Finish(tool);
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
    Scratch scratch;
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
        Scratch scratch;
        WriteTestPng(scratch / "in.png", Gradient(3, 2, 3));
        WriteTestPng(scratch / "out.png", Gradient(1, 1, 1));
        fs::permissions(scratch / "out.png", mode);
        const ToolRun run = RunZevra({"apply", "white", scratch / "in.png", "-o", scratch / "out.png"});
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(ReadTestImage(scratch / "out.png").width, 3);
        EXPECT_EQ(fs::status(scratch / "out.png").permissions(), mode);
    }
    Scratch scratch;
    WriteTestPng(scratch / "in.png", Gradient(3, 2, 3));
    const mode_t umaskWas = umask(027);
    const ToolRun run = RunZevra({"apply", "white", scratch / "in.png", "-o", scratch / "new.png"});
    umask(umaskWas);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(fs::status(scratch / "new.png").permissions(), fs::perms(0640));
}

// In a batch an input whose name gives no output format is that file's
// failure; the others are written.
TEST(ZevraOutputs, AnInputOfUnknownExtensionFailsAloneInABatch) {
    Scratch scratch;
    WriteTestPng(scratch / "a.png", Gradient(3, 2, 3));
    WriteTestPng(scratch / "scan.bmp", Gradient(3, 2, 3));
    WriteTestTiff(scratch / "c.tif", Gradient(2, 2, 3));
    const ToolRun run = RunZevra({"apply", "white", scratch / "a.png", scratch / "scan.bmp", scratch / "c.tif",
                                  "--out-dir", scratch / "out"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find(scratch / "out/scan.bmp: the output name ends in neither .png, .tif nor .tiff"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find(": 2 written, 1 failed"), std::string::npos) << run.errors;
    EXPECT_EQ(NamesIn(scratch / "out"), (std::vector<std::string>{"a.png", "c.tif"}));
}

// A refused command makes no output folder.
TEST(ZevraOutputs, ARefusedMaskMakesNoOutputFolder) {
    Scratch scratch;
    WriteTestPng(scratch / "in.png", Gradient(3, 2, 3));
    WriteTestPng(scratch / "mask.png", Gradient(3, 2, 3));  // RGB: not a mask
    const ToolRun run = RunZevra({"apply", "depth", scratch / "in.png", "--mask", scratch / "mask.png", "--out-dir",
                                  scratch / "out"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("not a grayscale image"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(scratch / "out"));
}

}  // namespace
}  // namespace zevra::test
