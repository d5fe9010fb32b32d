// zevra: the project's filters on image files, through the project's host.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"

int main(int argc, char** argv) {
    using namespace zevra::tool;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const auto line = ParseCommandLine(arguments, error);
    if (!line) {
        const bool apply = !arguments.empty() && arguments[0] == "apply";
        std::fprintf(stderr, "zevra: %s; see zevra %s--help\n", error.c_str(), apply ? "apply " : "");
        return kExitUsage;
    }
    switch (line->kind) {
    case CommandKind::MainHelp:
        std::fputs(kMainHelp, stdout);
        return kExitSuccess;
    case CommandKind::ApplyHelp:
        std::fputs(kApplyHelp, stdout);
        return kExitSuccess;
    case CommandKind::List:
        return RunList(line->listFolder);
    case CommandKind::Info:
        return RunInfo(line->infoModule);
    case CommandKind::Apply:
        return RunApply(line->apply);
    }
    return kExitUsage;
}
