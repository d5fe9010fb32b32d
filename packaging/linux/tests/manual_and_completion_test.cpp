// The manual page and the completion scripts against zevra's own help: each
// must name every command and option the help names, and no option the help
// doesn't. When an option is added to the help, these tests say where else it
// must go.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "packaging/linux/tests/help_options.h"

namespace zevra::test {
namespace {

namespace fs = std::filesystem;

// The completion scripts are run and read from this source folder. The manual comes from
// ZEVRA_MANUAL instead, so the zevra.1.scd path below serves only to tell a failing test's reader
// which file to edit.
const fs::path kPackaging = ZEVRA_PACKAGING_DIR;

// The texts are read on the first call and kept until the process ends, so all tests compare
// against the same help and the returned reference stays valid.
const HelpTexts& Help() {
    static const HelpTexts help = ReadHelpTexts(ZEVRA_TOOL);
    return help;
}

// Fixed so that results do not vary with the developer's terminal or locale. The UTF-8 locale
// matters to the hyphen check on the manual, and MANWIDTH sets where its lines break.
std::vector<std::string> Environment() { return {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "MANWIDTH=80", "HOME=/nonexistent"}; }

// A set iterates in sorted order, so the text is stable: --mask and --alpha give "--alpha --mask".
// An empty set gives "", which the tests expect when nothing is wrong.
std::string Joined(const std::set<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
    return text;
}

// The opposite direction to MissingOptions: what a page or script names beyond the help. Both
// checks are needed for the two lists to be equal.
std::set<std::string> NotInHelp(const std::set<std::string>& options) {
    const std::set<std::string> help = Help().AllOptions();
    std::set<std::string> extra;
    for (const std::string& option : options) {
        if (help.count(option) == 0) extra.insert(option);
    }
    return extra;
}

// Command names are compared exactly because later tests loop over them, and an empty list would
// let those loops pass without checking anything. Options are only sampled, so a new option needs
// no change here but a new command does.
TEST(HelpTexts, NameTheCommandsAndOptionsTheOtherTestsCompare) {
    // The comparisons below are only as good as what they read out of the help.
    EXPECT_EQ(Help().commandNames, (std::set<std::string>{"apply", "list", "info"}));
    ASSERT_TRUE(Help().commands.count("apply"));
    for (const char* option : {"--help", "--version", "-V", "-o", "--out-dir", "--mask", "--keys", "--alpha", "--jobs"}) {
        EXPECT_TRUE(Help().AllOptions().count(option)) << option;
    }
}

// With --warnings groff reports on standard error, so any text there fails the test. The checks
// are EXPECT, since ASSERT cannot be used in a function that returns a value; after a failure the
// caller still gets whatever was printed.
std::string RenderedManual() {
    const ToolRun run = RunProgram({"man", "--warnings", "-l", ZEVRA_MANUAL}, Environment());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "") << "groff's warnings on " << ZEVRA_MANUAL;
    return run.output;
}

TEST(Manual, RendersWithoutWarnings) {
    const std::string page = RenderedManual();
    EXPECT_NE(page.find("zevra - run the Zevra filters"), std::string::npos) << page;
    // Hyphenation or justification would split an option over two lines.
    EXPECT_EQ(page.find("\u2010"), std::string::npos) << "a word hyphenated:\n" << page;
}

TEST(Manual, NamesEveryCommandAndOptionOfTheHelp) {
    const std::string page = RenderedManual();
    const std::set<std::string> options = OptionsIn(page);
    EXPECT_EQ(MissingOptions(Help(), options), "")
        << "the manual page lacks these options of the help; describe each in "
        << (kPackaging / "zevra.1.scd").string() << " (the SYNOPSIS and the COMMANDS or OPTIONS OF APPLY section)";
    EXPECT_EQ(Joined(NotInHelp(options)), "")
        << "the manual page (" << (kPackaging / "zevra.1.scd").string()
        << ") names options that zevra's help doesn't: drop them from the page or add them to the help";
    for (const std::string& command : Help().commandNames) {
        EXPECT_NE(page.find("zevra " + command), std::string::npos)
            << "the manual page does not describe the command zevra " << command;
    }
}

TEST(Manual, ListsTheExitStatusesOfTheHelp) {
    const std::string page = RenderedManual();
    // The newlines on both sides match the heading alone on its line, not a mention of it in
    // running text.
    const size_t section = page.find("\nEXIT STATUS\n");
    ASSERT_NE(section, std::string::npos) << page;
    // If no two blank lines follow, find returns npos and the count exceeds what is left, so
    // substr takes the rest of the page.
    const std::string statuses = page.substr(section, page.find("\n\n\n", section) - section);
    std::smatch line;
    ASSERT_TRUE(std::regex_search(Help().main, line, std::regex("Exit status: ([^\n]*)"))) << Help().main;
    // A named copy, because the regex iterators below point into it and must not outlive it.
    const std::string listed = line[1];
    // Takes a number only when a space and a lower-case letter follow: "0 success, 2 usage" yields
    // 0 and 2.
    static const std::regex status(R"((\d+) [a-z])");
    for (auto each = std::sregex_iterator(listed.begin(), listed.end(), status); each != std::sregex_iterator(); ++each) {
        // The number must stand alone on a line indented by seven spaces, so status 1 is not
        // satisfied by a line reading 12.
        EXPECT_NE(statuses.find("\n       " + (*each)[1].str() + "\n"), std::string::npos)
            << "exit status " << (*each)[1] << " of the help is not in the manual's EXIT STATUS:\n" << statuses;
    }
}

// -------------------------------------------------------------- bash

// The words bash's completion offers for a command line whose last word is
// being typed, run in a folder holding the fixture's files.
std::set<std::string> BashOffers(const std::string& line, const fs::path& folder) {
    // The line is pasted into a bash array, so bash splits and unquotes it. "zevra apply ''"
    // becomes three words with COMP_CWORD 2, the empty one standing for a cursor after a space.
    // The cd makes file names complete against the given folder, and a failed cd or source ends
    // the chain with a non-zero status.
    const std::string script = "cd '" + folder.string() + "' && source '" + (kPackaging / "zevra.bash").string() +
                               "' && COMP_WORDS=(" + line +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _zevra; printf '%s\\n' \"${COMPREPLY[@]}\"; }";
    const ToolRun run = RunProgram({"bash", "--norc", "-c", script}, Environment());
    EXPECT_EQ(run.status, 0) << line << ": " << run.errors;
    std::set<std::string> words;
    std::istringstream lines(run.output);
    for (std::string word; std::getline(lines, word);) {
        // With an empty COMPREPLY printf still prints one blank line; skipping it makes "no
        // offers" an empty set.
        if (!word.empty()) words.insert(word);
    }
    return words;
}

// The mixed-case extensions check that matching ignores case. notes.txt must never be offered,
// while the folder shots is offered wherever files are, so that a user can descend into it.
struct FilesFixture {
    ScratchFolder scratch;
    FilesFixture() {
        fs::create_directory(scratch.folder / "shots");
        for (const char* name : {"a.png", "b.TIF", "c.tiff", "d.jpg", "e.HEIC", "m.so", "z.8bf", "notes.txt"}) {
            std::ofstream(scratch.folder / name) << "x";
        }
    }
};

TEST(BashCompletion, OffersEveryCommandAndOptionOfTheHelp) {
    const FilesFixture files;
    const std::set<std::string> first = BashOffers("zevra ''", files.scratch.folder);
    std::set<std::string> options = BashOffers("zevra -", files.scratch.folder);
    for (const std::string& command : Help().commandNames) {
        EXPECT_TRUE(first.count(command)) << "packaging/linux/zevra.bash does not offer the command " << command;
        // Offers are gathered into one set, since AllOptions is not split by command either.
        // Options that several commands share are kept once.
        options.merge(BashOffers("zevra " + command + " -", files.scratch.folder));
    }
    EXPECT_EQ(MissingOptions(Help(), options), "")
        << "packaging/linux/zevra.bash does not offer these options of the help (add each to its command's list)";
    EXPECT_EQ(Joined(NotInHelp(options)), "") << "packaging/linux/zevra.bash offers options zevra's help doesn't";
}

TEST(BashCompletion, OffersFilterNamesAndFilesByExtension) {
    const FilesFixture files;
    // Each set is compared whole, so an unwanted offer fails as well as a lacking one. The value
    // after --jobs or --focus-depth must not be counted as a filter or file. For --keys the offers
    // repeat the part already typed, "shift," giving "shift,ctrl", and leave out keys already
    // named.
    const struct {
        std::string line;
        std::set<std::string> offered;
    } cases[] = {
        {"zevra apply ''", {"depth", "white", "alpha", "black", "lens", "m.so", "shots"}},
        {"zevra apply w", {"white"}},
        {"zevra apply depth ''", {"a.png", "b.TIF", "c.tiff", "d.jpg", "e.HEIC", "shots"}},
        {"zevra apply --jobs 2 depth a.png ''", {"a.png", "b.TIF", "c.tiff", "d.jpg", "e.HEIC", "shots"}},
        {"zevra apply white a.png -o ''", {"a.png", "b.TIF", "c.tiff", "d.jpg", "shots"}},
        {"zevra apply depth a.png --mask ''", {"a.png", "b.TIF", "c.tiff", "d.jpg", "e.HEIC", "shots"}},
        {"zevra apply depth a.png --save-mask ''", {"a.png", "b.TIF", "c.tiff", "shots"}},
        {"zevra apply white a.png --out-dir ''", {"shots"}},
        {"zevra apply depth a.png --depth-map ''", {"embedded", "a.png", "b.TIF", "c.tiff", "d.jpg", "e.HEIC", "shots"}},
        {"zevra apply --depth-map a.png --focus-depth 0.8 ''", {"depth", "white", "alpha", "black", "lens", "m.so", "shots"}},
        {"zevra apply depth a.png --keys ''", {"shift", "ctrl", "space"}},
        {"zevra apply depth a.png --keys shift,", {"shift,ctrl", "shift,space"}},
        {"zevra apply depth a.png --keys ctrl,shift,", {"ctrl,shift,space"}},
        {"zevra info ''", {"depth", "white", "alpha", "black", "m.so", "z.8bf", "shots"}},
        {"zevra list ''", {"shots"}},
        {"zevra list shots ''", {}},
    };
    for (const auto& each : cases) EXPECT_EQ(BashOffers(each.line, files.scratch.folder), each.offered) << each.line;
}

// -------------------------------------------------------------- zsh

TEST(ZshCompletion, IsValidAndDescribesEveryOptionOfTheHelp) {
    const fs::path script = kPackaging / "_zevra";
    // The -n flag makes zsh parse the script without running it, so the options are taken from its
    // text below.
    const ToolRun syntax = RunProgram({"zsh", "-n", script.string()}, Environment());
    EXPECT_EQ(syntax.status, 0) << syntax.errors;
    // Each option is an _arguments entry ('--mask[description]:...') or a
    // described word of the first position ('--version\:"description"').
    const std::string text = ReadText(script);
    // The first group stops a match from starting inside a word or at the second hyphen, so
    // '--mask[ yields --mask, not -mask. The name must touch the bracket or the escaped colon: an
    // option merely mentioned in a description is not counted, and neither is an entry written
    // --mask=[.
    static const std::regex optionEntry(R"((^|[^\w-])(--?[A-Za-z][\w-]*)(\[|\\:))");
    std::set<std::string> options;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), optionEntry); match != std::sregex_iterator(); ++match) {
        options.insert((*match)[2]);
    }
    EXPECT_EQ(MissingOptions(Help(), options), "")
        << script.string() << " does not describe these options of the help (add an _arguments entry for each)";
    EXPECT_EQ(Joined(NotInHelp(options)), "") << script.string() << " describes options zevra's help doesn't";
    for (const std::string& command : Help().commandNames) {
        // The opening quote and the colon tie this to a described entry such as 'apply:..., so the
        // bare word elsewhere in the script does not count.
        EXPECT_NE(text.find("'" + command + ":"), std::string::npos) << script.string() << " lacks the command " << command;
    }
}

}  // namespace
}  // namespace zevra::test
