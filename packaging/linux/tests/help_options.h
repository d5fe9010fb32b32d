// Running programs for the installation tests, and reading the commands and
// options out of what zevra --help, a manual page or a completion script says.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/tool_runner.h"

namespace zevra::test {

// Runs command[0] (found on this process's PATH) with nothing on standard
// input and the given environment, or this process's when it is empty.
ToolRun RunProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment = {});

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

}  // namespace zevra::test
