/*
 * Runs programs without input and collects option names from text with a regular expression.
 * ReadHelpTexts runs the tool once for its main help, then once for each usage line found there.
 * MissingOptions compares the options of those texts with a set gathered elsewhere.
 */
#include "packaging/linux/tests/help_options.h"

#include <regex>

namespace zevra::test {

ToolRun RunProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
    RunOptions options;
    options.environment = environment;
    options.noInput = true;
    return RunTool(command.front(), {command.begin() + 1, command.end()}, options);
}

std::set<std::string> OptionsIn(const std::string& text) {
    // Not a pattern's "{name}-depth.png", which names no option.
    static const std::regex option(R"((^|[^\w}-])(--?[A-Za-z][\w-]*))");
    std::set<std::string> options;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), option); match != std::sregex_iterator(); ++match) {
        // The first group holds the character before the dashes, so only the second is the option.
        options.insert((*match)[2]);
    }
    return options;
}

std::set<std::string> HelpTexts::AllOptions() const {
    std::set<std::string> options = OptionsIn(main);
    for (const auto& [name, text] : commands) options.merge(OptionsIn(text));
    return options;
}

HelpTexts ReadHelpTexts(const std::string& zevra) {
    HelpTexts help;
    help.main = RunProgram({zevra, "--help"}).output;
    // The usage lines: "  zevra apply FILTER ...", "  zevra list [DIR] ...".
    static const std::regex usage(R"(\n +zevra ([a-z]+))");
    for (auto match = std::sregex_iterator(help.main.begin(), help.main.end(), usage); match != std::sregex_iterator();
         ++match) {
        const std::string command = (*match)[1];
        help.commandNames.insert(command);
        const std::string own = RunProgram({zevra, command, "--help"}).output;
        // A command that answers with the main help has no help of its own; it stays in
        // commandNames but not in commands.
        if (own != help.main) help.commands[command] = own;
    }
    return help;
}

std::string MissingOptions(const HelpTexts& help, const std::set<std::string>& found) {
    std::string missing;
    const auto note = [&](const std::string& text, const std::string& where) {
        for (const std::string& option : OptionsIn(text)) {
            // The space after the name keeps "--mask" from counting as noted because "--mask-size"
            // is.
            if (found.count(option) == 0 && missing.find(option + " ") == std::string::npos) {
                missing += "  " + option + " (in " + where + ")\n";
            }
        }
    };
    // Commands come before the main help, so an option in both is reported under the command.
    for (const auto& [command, text] : help.commands) note(text, "zevra " + command + " --help");
    note(help.main, "zevra --help");
    return missing;
}

}  // namespace zevra::test
