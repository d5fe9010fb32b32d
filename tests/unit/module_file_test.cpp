// Reading a module file as a host does before it loads it: the property list
// from a PE resource or an ELF section, files that are not modules, and
// hostile files whose tables would take gigabytes to copy, read under a
// memory limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/module_file.h"
#include "tests/support/module_file_writers.h"
#include "tests/support/sanitizers.h"
#include "tests/support/tool_runner.h"

namespace zevra::host {
namespace {

using namespace zevra::test;

// ---------------------------------------------------- hostile module files

// Small files whose tables point many times at one long name: a reader that
// copies the name once per reference needs gigabytes for them.
enum class Bloat { imports, exports, resourceNames };

// The section opens with 64 zero bytes: an empty export, import and resource
// directory for every directory the file does not bloat.
PeFixture BloatedPe(Bloat bloat) {
    // Only one of the three directory offsets is set below. The others keep their default 0 and so
    // point to the zero bytes at the start of the section. The fixture is a PE32+ file by default,
    // hence the 64-bit thunks.
    constexpr uint32_t kHigh = 0x80000000u;
    PeFixture fixture;
    Writer section;
    section.PutBytes(Bytes(64, 0));
    if (bloat == Bloat::imports) {
        // 4000 descriptors sharing one table of 4000 imports of one 1000-byte name.
        const size_t name = section.Size();
        section.Put16(0);
        section.PutText(std::string(1000, 'n'));
        section.Align(8);
        const size_t thunks = section.Size();
        // 4000 descriptors times 4000 thunks are 16 million references to a 1000-byte name, about
        // 16 GB if each were copied, from a file of little more than 110 KB.
        for (int i = 0; i < 4000; ++i) section.Put64(fixture.Rva(name));
        section.Put64(0);
        const size_t dll = section.Size();
        section.PutText("KERNEL32.dll");
        section.Align(4);
        fixture.importDirectory = section.Size();
        for (int i = 0; i < 4000; ++i) {
            // The five descriptor fields in file order. A zero stays zero here and is not turned
            // into an RVA, which would make it 0x1000.
            for (const size_t field : {thunks, size_t{0}, size_t{0}, dll, thunks}) {
                section.Put32(field == 0 ? 0 : fixture.Rva(field));
            }
        }
        section.PutBytes(Bytes(20, 0));
    } else if (bloat == Bloat::exports) {
        // 20000 export names, each the same 60000-byte name of one function.
        const size_t name = section.Size();
        section.PutText(std::string(60000, 'e'));
        section.Align(4);
        const size_t function = section.Size();
        section.Put32(0x1100);
        const size_t names = section.Size();
        // 20000 copies of 60000 bytes would come to 1.2 GB.
        for (int i = 0; i < 20000; ++i) section.Put32(fixture.Rva(name));
        const size_t ordinals = section.Size();
        for (int i = 0; i < 20000; ++i) section.Put16(0);
        section.Align(4);
        fixture.exportDirectory = section.Size();
        // The ten fields of the export directory: the ordinal base and the function count are 1,
        // the name count is 20000, and the RVAs of the three tables come last.
        for (const uint64_t field : {uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{0}, uint64_t{1}, uint64_t{1},
                                     uint64_t{20000}, uint64_t{fixture.Rva(function)}, uint64_t{fixture.Rva(names)},
                                     uint64_t{fixture.Rva(ordinals)}}) {
            section.Put32(field);
        }
    } else {
        // A type named with 65535 units of three UTF-8 bytes each, and 10000
        // leaves of it sharing one data entry.
        const size_t root = fixture.resourceDirectory = PutResourceDirectory(section, 1, 0);
        const size_t names = PutResourceDirectory(section, 0, 1);
        const size_t languages = PutResourceDirectory(section, 0, 10000);
        const auto relative = [&](size_t offset) { return static_cast<uint32_t>(offset - root); };
        const size_t typeName = section.Size();
        section.Put16(0xFFFF);
        // In UTF-8 the name takes 65535 * 3 = 196605 bytes, so a copy for each of the 10000 leaves
        // would need almost 2 GB.
        for (int i = 0; i < 0xFFFF; ++i) section.Put16(0x4E00);
        section.Align(4);
        const size_t data = section.Size();
        // The data entry points to itself and has size 0. It is valid and adds no bytes, so the
        // names alone make up the cost.
        section.Put32(fixture.Rva(data));
        section.PutBytes(Bytes(12, 0));
        section.Patch32(root + 16, kHigh | relative(typeName));
        section.Patch32(root + 20, kHigh | relative(names));
        section.Patch32(names + 16, 16000);
        section.Patch32(names + 20, kHigh | relative(languages));
        // Just the second field of each entry is set: the high bit is clear, which makes it a
        // leaf, and the language id stays 0.
        for (size_t i = 0; i < 10000; ++i) section.Patch32(languages + 16 + 8 * i + 4, relative(data));
    }
    Writer file;
    PutHeaders(file, fixture, static_cast<uint32_t>(section.Size()));
    file.PutBytes(section.bytes);
    fixture.file = file.bytes;
    return fixture;
}

using test::kSanitized;

// The first number in statm is the size of the whole address space in pages. If the file cannot be
// read, the result is 0.
uint64_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

struct LimitedRun {
    // The defaults describe a failed run, which is what a caller gets if the pipe cannot be made.
    bool exited = false;  // false: the reader died (std::bad_alloc ends in an abort)
    bool accepted = false;
    std::string error;
};

// Runs a read in a child process whose address space may grow by 256 MiB at
// most, so that a reader without a memory budget fails at once instead of
// taking the machine.
LimitedRun RunUnderMemoryLimit(const std::function<bool(std::string&)>& read) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    // The child starts with a copy of the parent's memory, so the callback and the file it refers
    // to are there without being passed. Only the error text and the exit status have to travel
    // back.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // Sanitizers reserve large ranges of address space for their own bookkeeping, which a
        // limit of this kind would break, so their builds run without it.
        if (!kSanitized) {
            // RLIMIT_AS counts everything mapped, including what the child inherited, so the
            // allowance of 256 MiB is added to what is already in use.
            const rlim_t limit = AddressSpaceInUse() + (rlim_t{256} << 20);
            const rlimit addressSpace{limit, limit};
            setrlimit(RLIMIT_AS, &addressSpace);
        }
        std::string error;
        const bool accepted = read(error);
        const ssize_t written = write(channel[1], error.data(), error.size());
        // _exit skips the exit handlers and the flushing of output buffers copied from the parent,
        // which could otherwise be printed twice. Status 0 means accepted, 1 refused, 2 refused
        // with the text lost.
        _exit(accepted ? 0 : written >= 0 ? 1 : 2);
    }
    // The parent has to close its own write end, or the loop below would wait for ever: a pipe
    // reports its end only when no writer is left.
    close(channel[1]);
    LimitedRun run;
    char buffer[4096];
    // Reading until the end before waitpid matters: a child blocked on a full pipe could never
    // exit while the parent waited for it.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) run.error.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // False when a signal ended the child, as abort does.
    run.exited = WIFEXITED(status);
    run.accepted = run.exited && WEXITSTATUS(status) == 0;
    return run;
}

TEST(HostileModuleFileTest, TablesThatRepeatLongNamesStopAtTheBudget) {
    for (const Bloat bloat : {Bloat::imports, Bloat::exports, Bloat::resourceNames}) {
        const Bytes file = BloatedPe(bloat).file;
        // Confirms that the cost lies in repeated references and not in the size of the input.
        ASSERT_LT(file.size(), 300'000u);
        const LimitedRun run = RunUnderMemoryLimit([&](std::string& error) { return ReadPeImage(file, error).has_value(); });
        // Nothing below means much if the reader died, so the test stops here and names the case.
        ASSERT_TRUE(run.exited) << "the reader died on bloat " << static_cast<int>(bloat);
        EXPECT_FALSE(run.accepted);
        // The refusal must come from the budget; a file rejected for some other flaw would prove
        // nothing about it.
        EXPECT_NE(run.error.find("budget of 1 MiB"), std::string::npos) << run.error;
        EXPECT_EQ(run.error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(HostileModuleFileTest, PropertyCountsAreBoundByTheListAndTheBudget) {
    Writer list;
    list.Put16(1);
    list.Put32(0);
    list.Put32(100000);
    // The list really holds its 100000 empty properties of 16 bytes each, so a check of the count
    // against the size finds nothing wrong and the budget has to stop the reader.
    for (int i = 0; i < 100000; ++i) {
        list.PutBytes({0x4D, 0x49, 0x42, 0x38, 0x64, 0x63, 0x62, 0x61});
        list.Put32(0);
        list.Put32(0);
    }
    std::string error;
    EXPECT_FALSE(DecodePropertyList(list.bytes, error));
    EXPECT_NE(error.find("budget of 1 MiB"), std::string::npos) << error;

    Writer claimed;
    claimed.Put16(1);
    claimed.Put32(0);
    // The largest signed 32-bit count, over 160 bytes that have room for ten properties of 16
    // bytes. The exact message below shows that the count was refused against the list's 10 + 160
    // = 170 bytes.
    claimed.Put32(0x7FFFFFFF);
    claimed.PutBytes(Bytes(160, 0));
    EXPECT_FALSE(DecodePropertyList(claimed.bytes, error));
    EXPECT_EQ(error, "2147483647 properties cannot fit in a list of 170 bytes");
}

// A file of the test's own, in a folder of its own.
std::string WriteFile(const ScratchFolder& scratch, const std::string& name, const Bytes& bytes) {
    const std::string path = scratch / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(ModuleFileTest, PropertyListComesFromThePiplResourceOrTheElfSection) {
    const ScratchFolder scratch;
    const std::string pe = WriteFile(scratch, "Zevra_Test.8bf", MakePe(true).file);
    const std::string elf = WriteFile(scratch, "Zevra_Test.so", MakeElf().file);
    std::string error;
    const auto fromPe = ReadPropertyListBytes(pe, error);
    ASSERT_TRUE(fromPe) << error;
    EXPECT_EQ(*fromPe, kPiplData);
    const auto fromElf = ReadPropertyListBytes(elf, error);
    ASSERT_TRUE(fromElf) << error;
    EXPECT_EQ(*fromElf, kSectionBytes);
    const auto whole = ReadWholeFile(pe, error);
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(*whole, MakePe(true).file);
}

TEST(ModuleFileTest, FilesWithoutAPropertyListAreErrors) {
    PeFixture otherName = MakePe(true);
    otherName.file[otherName.FileOffset(otherName.nameDirectory + 16)] = 0x81;  // #16001
    Bytes elfWithoutPipl = MakeElf().file;
    elfWithoutPipl[kElfHeaderSize + kSectionBytes.size() + 2] = 'q';  // ".qipl"
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"PE without resource 16000", otherName.file},
        {"ELF without .pipl", elfWithoutPipl},
        {"neither PE nor ELF", {'#', '!', '/', 'b', 'i', 'n'}},
        {"empty", {}},
    };
    const ScratchFolder scratch;
    for (const auto& c : cases) {
        const std::string file = WriteFile(scratch, "module.bin", c.file);
        std::string error;
        EXPECT_FALSE(ReadPropertyListBytes(file, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// What is not a module file a host would read is refused before it is read:
// a device and a pipe (which has no end, and whose opening blocks), and files
// above 64 MiB, sparse here so that they take no disk.
TEST(ModuleFileTest, RefusesDevicesPipesAndHugeFilesUnread) {
    const ScratchFolder scratch;
    const std::filesystem::path& folder = scratch.folder;
    const std::string pipePath = (folder / "pipe.8bf").string();
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    const struct {
        std::string path;
        uintmax_t size;  // of a sparse file made here; 0 for a path that exists
        const char* message;
    } cases[] = {
        {"/dev/zero", 0, "/dev/zero is not a regular file"},
        {pipePath, 0, " is not a regular file"},
        {(folder / "sparse.8bf").string(), uintmax_t{3} << 30, " has 3072 MiB; a module file has at most 64 MiB"},
        {(folder / "just_over.so").string(), (uintmax_t{64} << 20) + 1, " has 65 MiB; a module file has at most 64 MiB"},
    };
    for (const auto& c : cases) {
        if (c.size != 0) {
            std::ofstream(c.path, std::ios::binary).put('M');
            std::filesystem::resize_file(c.path, c.size);
        }
        const LimitedRun run = RunUnderMemoryLimit([&](std::string& error) {
            return ReadPropertyListBytes(c.path, error).has_value();
        });
        ASSERT_TRUE(run.exited) << c.path;
        EXPECT_FALSE(run.accepted) << c.path;
        EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
    }
}

TEST(ModuleFileTest, MissingFileIsAnError) {
    std::string error;
    EXPECT_FALSE(ReadWholeFile("/nonexistent/Zevra_None.8bf", error));
    EXPECT_NE(error.find("Zevra_None.8bf"), std::string::npos);
    // Cleared so that the last check sees the text of the second call and not what the first one
    // left.
    error.clear();
    EXPECT_FALSE(ReadPropertyListBytes("/nonexistent/Zevra_None.8bf", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zevra::host
