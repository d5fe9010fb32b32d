// Runs the built command-line tool as a user would and keeps what it said,
// and a scratch folder of a test's own that goes when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zevra::test {

struct ToolRun {
    int status = -1;     // the exit status, or 128 + the signal that ended it
    std::string errors;  // standard error
    std::string output;  // standard output
};

ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments);

struct ScratchFolder {
    std::filesystem::path folder;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return (folder / name).string(); }
};

}  // namespace zevra::test
