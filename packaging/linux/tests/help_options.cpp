#include "help_options.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace zevra::test {

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& each : strings) pointers.push_back(const_cast<char*>(each.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    std::string outputName = (folder / "zevra-run-output-XXXXXX").string();
    std::string errorsName = (folder / "zevra-run-errors-XXXXXX").string();
    const int outputFd = mkstemp(outputName.data());
    const int errorsFd = mkstemp(errorsName.data());
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        dup2(outputFd, STDOUT_FILENO);
        dup2(errorsFd, STDERR_FILENO);
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        if (environment.empty()) {
            execvp(argv[0], argv.data());
        } else {
            execvpe(argv[0], argv.data(), envp.data());
        }
        _exit(127);
    }
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    ProgramRun run;
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    lseek(outputFd, 0, SEEK_SET);
    lseek(errorsFd, 0, SEEK_SET);
    run.output = ReadAll(outputFd);
    run.errors = ReadAll(errorsFd);
    close(outputFd);
    close(errorsFd);
    unlink(outputName.c_str());
    unlink(errorsName.c_str());
    return run;
}

ScratchFolder::ScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "zevra-install-test-XXXXXX").string();
    path = mkdtemp(name.data());
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::set<std::string> OptionsIn(const std::string& text) {
    static const std::regex option(R"((^|[^\w-])(--?[A-Za-z][\w-]*))");
    std::set<std::string> options;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), option); match != std::sregex_iterator(); ++match) {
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
        if (own != help.main) help.commands[command] = own;
    }
    return help;
}

std::string MissingOptions(const HelpTexts& help, const std::set<std::string>& found) {
    std::string missing;
    const auto note = [&](const std::string& text, const std::string& where) {
        for (const std::string& option : OptionsIn(text)) {
            if (found.count(option) == 0 && missing.find(option + " ") == std::string::npos) {
                missing += "  " + option + " (in " + where + ")\n";
            }
        }
    };
    for (const auto& [command, text] : help.commands) note(text, "zevra " + command + " --help");
    note(help.main, "zevra --help");
    return missing;
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace zevra::test
