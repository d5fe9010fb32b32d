// zevra: the project's filters on image files, through the project's host.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/zevra/command_line.h"
#include "tools/zevra/commands.h"
#include "tools/zevra/memory_budget.h"

namespace {

int RunCommand(const zevra::tool::CommandLine& line) {
    using namespace zevra::tool;
    switch (line.kind) {
    case CommandKind::MainHelp:
        std::fputs(kMainHelp, stdout);
        return kExitSuccess;
    case CommandKind::ApplyHelp:
        std::fputs(ApplyHelp().c_str(), stdout);
        return kExitSuccess;
    case CommandKind::Version:
        return RunVersion();
    case CommandKind::List:
        return RunList(line.listFolder);
    case CommandKind::Info:
        return RunInfo(line.infoModule);
    case CommandKind::Apply:
        return RunApply(line.apply);
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zevra::tool;
    ShareOneHeapUnderAddressLimit();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const auto line = ParseCommandLine(arguments, error);
    if (!line) {
        const bool apply = !arguments.empty() && arguments[0] == "apply";
        std::fprintf(stderr, "zevra: %s; see zevra %s--help\n", error.c_str(), apply ? "apply " : "");
        return kExitUsage;
    }
    try {
        return RunCommand(*line);
    } catch (const std::bad_alloc&) {
        // What a command's own checks did not foresee: the files in hand are
        // failures of their own, with their sizes.
        std::fputs("zevra: not enough memory\n", stderr);
        return kExitFailure;
    }
}
