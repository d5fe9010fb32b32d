// Running programs for the installation tests, and reading the commands and
// options out of what zevra --help, a manual page or a completion script says.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zevra::test {

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs arguments[0] (found on this process's PATH) with the given environment,
// or this process's when it is empty.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

// A fresh folder, removed with everything in it at the end.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// Every "-x" and "--name" in a text (a "--name=value" as "--name"), and not
// the dashes inside words ("1-4 bit", "x86-64").
std::set<std::string> OptionsIn(const std::string& text);

// zevra --help and the help of each command it lists ("apply" for zevra apply
// --help), each as the tool prints it.
struct HelpTexts {
    std::string main;
    std::map<std::string, std::string> commands;  // a command's own help, where it has one
    std::set<std::string> commandNames;           // every command the usage lists
    std::set<std::string> AllOptions() const;
};
HelpTexts ReadHelpTexts(const std::string& zevra);

// "--quality (in zevra apply --help)" for each option of the help that the
// other set lacks; empty when none is missing.
std::string MissingOptions(const HelpTexts& help, const std::set<std::string>& found);

std::string ReadText(const std::filesystem::path& file);

}  // namespace zevra::test
