// `zevra list` and `zevra info`: what a host reads of each module before it
// ever calls one, for native modules and .8bf files alike.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "tools/zevra/commands.h"
#include "host/filter_cases.h"
#include "host/module_file.h"
#include "host/module_host.h"
#include "tools/zevra/module_folders.h"
#include "tools/zevra/worker_processes.h"

namespace zevra::tool {

namespace {

namespace fs = std::filesystem;

// The extension is compared in lower case, so X.8BF counts too. A .8bf file passes whatever its
// name, a .so only if its name doesn't begin with lib. A versioned name such as x.so.1 has the
// extension .1 and is turned down.
bool IsModuleName(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".8bf") return true;
    // A shared library beside the native modules (the host library they run
    // in, installed with them) is no module.
    return extension == ".so" && path.filename().string().rfind("lib", 0) != 0;
}

// Looks in the folder itself, not in its subfolders. An empty list means a readable folder without
// modules; no list means the folder could not be opened, and RunList treats the two differently.
std::optional<std::vector<std::string>> ModulesIn(const std::string& folder, std::string& error) {
    std::error_code problem;
    fs::directory_iterator entries(folder, problem);
    if (problem) {
        error = folder + ": cannot read the folder: " + problem.message();
        return std::nullopt;
    }
    std::vector<std::string> modules;
    for (const fs::directory_entry& entry : entries) {
        // The check follows symbolic links, so a link to a module is listed. An entry whose status
        // can't be read gives false and is passed over without a message.
        if (entry.is_regular_file(problem) && IsModuleName(entry.path())) modules.push_back(entry.path().string());
    }
    // A directory yields its entries in no fixed order.
    std::sort(modules.begin(), modules.end());
    return modules;
}

// The error names the module once: the file reader's messages carry its path.
std::optional<host::PropertyList> ReadList(const std::string& module, std::string& error) {
    const auto bytes = host::ReadPropertyListBytes(module, error);
    if (!bytes) return std::nullopt;
    auto list = host::DecodePropertyList(*bytes, error);
    // The decoder gets only the bytes, not the path, so the path is put in front here.
    if (!list) error = module + ": " + error;
    return list;
}

std::string HexFlags(const std::vector<uint8_t>& flags) {
    std::string text;
    char byte[4];
    for (const uint8_t flag : flags) {
        std::snprintf(byte, sizeof byte, "%02X", flag);
        if (!text.empty()) text += ' ';
        text += byte;
    }
    return text.empty() ? "none" : text;
}

// Equal bytes get one phrase that holds for every case. Mixed flags, or equal ones with neither
// bit set, are left to the hexadecimal digits alone.
std::string FlagMeaning(const std::vector<uint8_t>& flags) {
    // For an empty list all_of is true without calling the comparison, so front() isn't touched;
    // the next line returns before front() is read below.
    const bool same = std::all_of(flags.begin(), flags.end(), [&](uint8_t flag) { return flag == flags.front(); });
    if (flags.empty() || !same) return "";
    std::string meaning;
    if ((flags.front() & host::kCaseFlagBlankData) != 0) meaning = "blank data";
    if ((flags.front() & host::kCaseFlagLayerMask) != 0) meaning += meaning.empty() ? "layer mask" : ", layer mask";
    return meaning.empty() ? "" : " (every case: " + meaning + ")";
}

// A menu shows no spaces at the end of a name; `info` keeps the name's bytes.
std::string AsMenuShowsIt(std::string name) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// Nothing goes to standard output until both the list and its summary are there, so a module that
// fails leaves an error and no half-printed entry.
bool ShowModule(const std::string& module) {
    std::string error;
    const auto list = ReadList(module, error);
    if (!list) {
        SayOnStandardError("zevra: " + error + "\n");
        return false;
    }
    const auto summary = host::SummarizePropertyList(*list, error);
    if (!summary) {
        SayOnStandardError("zevra: " + module + ": " + error + "\n");
        return false;
    }
    // The texts come from the module: control characters in them would reach the terminal.
    const auto shown = [](const std::string& text) { return host::EscapedText(text); };
    std::printf("%s\n", module.c_str());
    std::printf("  menu:         %s > \"%s\"%s\n", shown(summary->category).c_str(), shown(AsMenuShowsIt(summary->menuName)).c_str(),
                summary->kind == "8BFM" ? "" : (" (kind " + shown(summary->kind) + ", not a filter)").c_str());
    std::printf("  processor:    %s, entry point %s\n", summary->processor.c_str(), shown(summary->entryPoint).c_str());
    std::printf("  enabled when: %s\n", shown(summary->enableExpression).c_str());
    std::printf("  filter cases: %s%s\n", HexFlags(summary->filterCaseFlags).c_str(), FlagMeaning(summary->filterCaseFlags).c_str());
    return true;
}

// The native modules and the .8bf files found beside the program.
std::vector<std::string> DefaultFolders() {
    const ModuleFolders& found = FindModuleFolders();
    std::vector<std::string> folders{found.native};
    // An empty name must stay out of the list: opening it would fail, and RunList would then
    // return failure.
    if (!found.windows.empty()) folders.push_back(found.windows);
    return folders;
}

// "key  length  meaning" in columns; a meaning made of several parts (the
// filter cases) gets a line for each.
void PrintPropertyLine(const std::string& line) {
    const size_t first = line.find("  ");
    // Without the guard, npos + 2 would wrap round to 1 and search from near the front of the
    // line. Any later double space belongs to the meaning.
    const size_t second = first == std::string::npos ? first : line.find("  ", first + 2);
    if (second == std::string::npos) {
        std::printf("  %s\n", line.c_str());
        return;
    }
    const std::string key = line.substr(0, first);
    // For "kind  4  text" first is 4 and second is 7, so the length is the one character at 6 and
    // the meaning starts at 9.
    const std::string length = line.substr(first + 2, second - first - 2);
    std::string meaning = line.substr(second + 2);
    // Key and length take 15 characters before the meaning (2 + 5 + 1 + 5 + 2), so a change to the
    // format below calls for a new indent here.
    const std::string indent = "\n                 ";
    // The search resumes at the last inserted space, one character before the remaining text, so
    // no separator is missed and nothing is split twice.
    for (size_t part = meaning.find("; "); part != std::string::npos; part = meaning.find("; ", part + indent.size())) {
        meaning.replace(part, 2, ";" + indent);
    }
    std::printf("  %-5s %5s  %s\n", key.c_str(), length.c_str(), meaning.c_str());
}

}  // namespace

// A folder or module that fails is reported and the rest are still shown, but the exit code is
// then a failure.
int RunList(const std::string& folder) {
    const std::vector<std::string> folders = folder.empty() ? DefaultFolders() : std::vector<std::string>{folder};
    bool allRead = true;
    size_t shown = 0;
    for (const std::string& each : folders) {
        std::string error;
        const auto modules = ModulesIn(each, error);
        if (!modules) {
            SayOnStandardError("zevra: " + error + "\n");
            allRead = false;
            continue;
        }
        for (const std::string& module : *modules) {
            const bool read = ShowModule(module);
            allRead = read && allRead;
            shown += read ? 1 : 0;
        }
    }
    // Reached with nothing shown and no error, so the folders were readable but held no modules.
    // After an error this message would mislead. One empty folder among several is no failure.
    if (shown == 0 && allRead) {
        std::string where;
        for (const std::string& each : folders) {
            if (!where.empty()) where += ", ";
            where += each;
        }
        SayOnStandardError("zevra: no modules (.so or .8bf) in " + where + "\n");
        return kExitFailure;
    }
    return allRead ? kExitSuccess : kExitFailure;
}

// Needs only the decoded list, not its summary, so it can print a module that ShowModule gives up
// on at the summary.
int RunInfo(const std::string& module) {
    std::string path = module;
    std::string lowered = module;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* name : {"Depth", "White", "Alpha", "Black"}) {
        std::string lower = name;
        lower[0] = static_cast<char>(std::tolower(lower[0]));
        // Any case of the four names is accepted, but the path takes the capitalised form: "DEPTH"
        // gives Zevra_Depth.so. A file called just "depth" has to be given as ./depth.
        if (lowered == lower) path = NativeModulePath(name);
    }
    std::string error;
    const auto list = ReadList(path, error);
    if (!list) {
        SayOnStandardError("zevra: " + error + "\n");
        return kExitFailure;
    }
    std::printf("%s\n", path.c_str());
    std::printf("property list: signature %d, version %d, %zu properties\n", list->signature, list->version,
                list->properties.size());
    std::printf("  key   bytes  meaning\n");
    for (const std::string& line : host::DescribePropertyList(*list)) PrintPropertyLine(line);
    return kExitSuccess;
}

}  // namespace zevra::tool
