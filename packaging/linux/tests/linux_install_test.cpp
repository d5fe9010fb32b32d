// `cmake --install` into a scratch prefix and the Debian package: what they
// hold, and zevra run from the installed tree with nothing of the build
// folder on its paths, then from the same tree moved elsewhere.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "packaging/linux/tests/help_options.h"

namespace zevra::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBuild = ZEVRA_BUILD_DIR;
// These names are also written out in the library links test, the version report and the pattern
// for list, and their number lies behind the counts 4, 8 and 12 there. A filter added here needs
// those changed too.
const char* const kFilters[] = {"Depth", "White", "Alpha", "Black"};

// Passed as the whole environment of the program, so that an LD_LIBRARY_PATH or a similar setting
// of the test run cannot help zevra find its libraries.
std::vector<std::string> CleanEnvironment() { return {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=/nonexistent"}; }

// Takes newlines and spaces off the end only. Tools end their output with a newline, which would
// otherwise spoil the paths and comparisons built from it.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A GIMP plug-in folder the build made: its program, GIMP's pkg-config
// package and the Debian package that holds it.
struct GimpPlugin {
    std::string program;
    std::string gimpPackage;
    std::string debianPackage;
};

// The build says "zevra-gimp:gimp-2.0:gimp2" for each; the component names
// the package.
std::vector<GimpPlugin> GimpPlugins() {
    std::vector<GimpPlugin> plugins;
    std::istringstream list(ZEVRA_GIMP_PLUGINS);
    // Entries are parted by semicolons and their fields by colons; the component is whatever
    // follows the second colon. An entry with no program name, as between two semicolons in a row,
    // is skipped.
    for (std::string each; std::getline(list, each, ';');) {
        std::istringstream fields(each);
        GimpPlugin plugin;
        std::string component;
        std::getline(fields, plugin.program, ':');
        std::getline(fields, plugin.gimpPackage, ':');
        std::getline(fields, component);
        if (plugin.program.empty()) continue;
        // The search covers the whole list, so the order of entries does not matter. With GIMP 2
        // alone its package is gimp-zevra; once some entry has the component gimp3, GIMP 2's
        // becomes gimp2-zevra and gimp-zevra is left to the other.
        plugin.debianPackage = component == "gimp2" && std::string(ZEVRA_GIMP_PLUGINS).find(":gimp3") != std::string::npos
                                   ? "gimp2-zevra"
                                   : "gimp-zevra";
        plugins.push_back(plugin);
    }
    return plugins;
}

// GIMP's plug-in folder as pkg-config tells it, relative to GIMP's prefix.
fs::path GimpPluginRoot(const std::string& package) {
    const std::string libraries = Trimmed(RunProgram({"pkg-config", package, "--variable=gimplibdir"}).output);
    const std::string prefix = Trimmed(RunProgram({"pkg-config", package, "--variable=prefix"}).output);
    // For example /usr/lib/gimp/2.0 under the prefix /usr gives lib/gimp/2.0/plug-ins. The result
    // has to be relative, because joining an absolute path to the scratch prefix would drop the
    // prefix. The step works on the text alone and needs no such folder on disk.
    return fs::path(libraries).lexically_relative(prefix) / "plug-ins";
}

// Every file an installation holds, relative to its prefix, by the Debian
// package that holds it.
std::map<std::string, std::vector<fs::path>> ExpectedFilesByPackage() {
    std::map<std::string, std::vector<fs::path>> packages;
    // References into a std::map stay valid while other packages are inserted, so `tool` can still
    // be filled further down.
    auto& tool = packages["zevra"];
    tool = {"bin/zevra", "lib/zevra/libzevra_host.so", "share/man/man1/zevra.1.gz",
            "share/bash-completion/completions/zevra", "share/zsh/vendor-completions/_zevra"};
    for (const char* filter : kFilters) tool.push_back(fs::path("lib/zevra") / ("Zevra_" + std::string(filter) + ".so"));
    for (const GimpPlugin& plugin : GimpPlugins()) {
        const fs::path folder = GimpPluginRoot(plugin.gimpPackage) / plugin.program;
        // Appends rather than assigns, so plug-ins that share a package name would add up in one
        // list.
        auto& files = packages[plugin.debianPackage];
        files.push_back(folder / plugin.program);
        files.push_back(folder / "libzevra_host.so");
        for (const char* filter : kFilters) files.push_back(folder / ("Zevra_" + std::string(filter) + ".so"));
    }
    if (ZEVRA_HAS_WINDOWS_MODULES) {
        auto& windows = packages["zevra-windows-modules"];
        windows.emplace_back("share/zevra/windows/SHA256SUMS");
        for (const char* filter : kFilters) {
            // Two modules a filter, such as Zevra_Depth.8bf and Zevra_Depth32.8bf, make the 8
            // files that the version report counts.
            for (const char* bits : {"", "32"}) {
                windows.push_back(fs::path("share/zevra/windows") / ("Zevra_" + std::string(filter) + bits + ".8bf"));
            }
        }
    }
    for (auto& [package, files] : packages) files.push_back("share/doc/" + package + "/copyright");
    return packages;
}

std::vector<fs::path> ExpectedFiles() {
    std::vector<fs::path> all;
    for (const auto& [package, files] : ExpectedFilesByPackage()) all.insert(all.end(), files.begin(), files.end());
    return all;
}

// One installation into a scratch prefix for the whole test program.
struct Installation {
    ScratchFolder scratch;
    // Members are initialised in the order they are declared, so `scratch` has to stay above
    // `prefix`, which reads its folder.
    fs::path prefix = scratch.folder / "prefix";
    ToolRun install;
    Installation() { install = RunProgram({ZEVRA_CMAKE, "--install", kBuild.string(), "--prefix", prefix.string()}); }
};

// The first call installs and later ones reuse the tree. The status is checked on each call, so a
// failed installation shows in every test that asks for it and not just in the first. As the tree
// is shared, tests must leave it unchanged; the moving test works on a copy.
const Installation& Installed() {
    static const auto installation = std::make_unique<Installation>();
    EXPECT_EQ(installation->install.status, 0) << installation->install.output << installation->install.errors;
    return *installation;
}

TEST(InstalledTree, HoldsEveryPart) {
    const fs::path& prefix = Installed().prefix;
    // is_regular_file follows links, so a plug-in's linked library passes if its target exists and
    // a dangling link fails. Files beyond the expected ones go unnoticed here; the package
    // contents test compares exact sets.
    for (const fs::path& file : ExpectedFiles()) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    EXPECT_TRUE((fs::status(prefix / "bin/zevra").permissions() & fs::perms::others_exec) != fs::perms::none);
    // The program finds its libraries from its own folder, not from the build's.
    const ToolRun dynamic = RunProgram({"readelf", "-d", (prefix / "bin/zevra").string()});
    // The loader replaces $ORIGIN with the program's own folder, so bin/zevra looks in the
    // lib/zevra beside bin, wherever both lie.
    EXPECT_NE(dynamic.output.find("Library runpath: [$ORIGIN/../lib/zevra]"), std::string::npos) << dynamic.output;
    EXPECT_EQ(dynamic.output.find(kBuild.string()), std::string::npos) << dynamic.output;
}

// A GIMP plug-in folder's modules and host library are zevra's own, through
// relative links, so that the tree still works when moved.
TEST(InstalledTree, GimpPluginsShareZevrasModules) {
    const fs::path& prefix = Installed().prefix;
    for (const GimpPlugin& plugin : GimpPlugins()) {
        const fs::path folder = prefix / GimpPluginRoot(plugin.gimpPackage) / plugin.program;
        for (const std::string library : {"libzevra_host.so", "Zevra_Depth.so", "Zevra_White.so", "Zevra_Alpha.so", "Zevra_Black.so"}) {
            SCOPED_TRACE(folder / library);
            // Has to stop the test on failure, because read_symlink throws for a file that is not
            // a link.
            ASSERT_TRUE(fs::is_symlink(folder / library));
            EXPECT_TRUE(fs::read_symlink(folder / library).is_relative());
            // Compares the identity of the files, not their bytes, so a copy of the library would
            // fail.
            EXPECT_TRUE(fs::equivalent(folder / library, prefix / "lib/zevra" / library));
        }
    }
}

TEST(InstalledTree, WindowsModulesMatchTheirSums) {
    if (!ZEVRA_HAS_WINDOWS_MODULES) GTEST_SKIP() << "this build was configured without the Windows build folders";
    const fs::path folder = Installed().prefix / "share/zevra/windows";
    // sha256sum opens the listed names relative to the current folder, hence the cd. With --strict
    // a malformed line in the list also makes the status nonzero.
    const ToolRun check = RunProgram({"sh", "-c", "cd '" + folder.string() + "' && sha256sum --check --strict SHA256SUMS"});
    EXPECT_EQ(check.status, 0) << check.output << check.errors;
    for (const char* filter : kFilters) {
        for (const char* bits : {"", "32"}) {
            const std::string name = "Zevra_" + std::string(filter) + bits + ".8bf";
            // The status speaks only for files the list names; a module left out of SHA256SUMS is
            // caught here.
            EXPECT_NE(check.output.find(name + ": OK\n"), std::string::npos) << check.output;
        }
    }
}

// The commit line names a commit of this tree's history (the one it was
// built from, which HEAD may have moved past since).
void ExpectCommitOfThisTree(const std::string& line) {
    std::smatch commit;
    // The whole line must match: 12 hexadecimal digits and, for a build from changed sources, the
    // note after them. A mismatch ends only this function, and the caller goes on to the next
    // lines of the report.
    ASSERT_TRUE(std::regex_match(line, commit, std::regex(R"(commit:          ([0-9a-f]{12})( with local changes)?)"))) << line;
    // git exits with 0 when the commit is an ancestor of HEAD, and a commit counts as its own
    // ancestor, so a build of HEAD itself passes.
    const ToolRun ancestor =
        RunProgram({"git", "-C", ZEVRA_SOURCE_DIR, "merge-base", "--is-ancestor", commit[1].str(), "HEAD"});
    EXPECT_EQ(ancestor.status, 0) << line << " is not a commit of " << ZEVRA_SOURCE_DIR << "'s history: " << ancestor.errors;
}

// What --version says of a zevra at `program` whose tree is rooted at `root`.
void ExpectVersionReport(const fs::path& program, const fs::path& modules, const fs::path& windows,
                         const fs::path& host) {
    // Both spellings must give the same report. Its lines are read in a fixed order (version,
    // commit, native modules, Windows modules, host library), so one that moves fails the test;
    // anything after the fifth is not looked at.
    for (const char* option : {"--version", "-V"}) {
        const ToolRun run = RunProgram({program.string(), option}, CleanEnvironment());
        SCOPED_TRACE(program.string() + " " + option);
        EXPECT_EQ(run.status, 0) << run.errors;
        std::istringstream lines(run.output);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "zevra " ZEVRA_VERSION);
        std::getline(lines, line);
        ExpectCommitOfThisTree(line);
        std::getline(lines, line);
        EXPECT_EQ(line, "native modules:  " + modules.string() + " (Depth, White, Alpha, Black)");
        std::getline(lines, line);
        // The macro is a value tested at run time, not merely defined or undefined. Where it is
        // false the `windows` argument is ignored.
        EXPECT_EQ(line, ZEVRA_HAS_WINDOWS_MODULES ? "Windows modules: " + windows.string() + " (8 .8bf files)"
                                                  : "Windows modules: none");
        std::getline(lines, line);
        EXPECT_EQ(line, "host library:    " + host.string());
    }
}

// The expected paths hold no "..", so the tool has to report lib/zevra under the prefix and not
// bin/../lib/zevra.
TEST(InstalledTree, VersionNamesTheInstalledFolders) {
    const fs::path& prefix = Installed().prefix;
    ExpectVersionReport(prefix / "bin/zevra", prefix / "lib/zevra", prefix / "share/zevra/windows",
                        prefix / "lib/zevra/libzevra_host.so");
}

TEST(BuildFolder, VersionNamesTheBuildFolders) {
    // canonical resolves links and throws if the library does not exist, so the report must name
    // the real file here, while the module folders are expected as kBuild spells them.
    ExpectVersionReport(ZEVRA_TOOL, kBuild / "modules", kBuild / "windows", fs::canonical(ZEVRA_HOST_LIBRARY));
}

// The module folders hold the host library too; list shows only the modules.
TEST(InstalledTree, ListsItsModulesAndNothingElse) {
    const fs::path& prefix = Installed().prefix;
    struct Listing {
        std::vector<std::string> arguments;
        long modules;
    };
    // Without a folder, list is expected to show the 4 native modules and, where installed, the 8
    // Windows ones: 12 in all. Given a plug-in folder it shows that folder's 4.
    std::vector<Listing> listings = {{{"list"}, ZEVRA_HAS_WINDOWS_MODULES ? 12 : 4}};
    for (const GimpPlugin& plugin : GimpPlugins()) {
        listings.push_back({{"list", (prefix / GimpPluginRoot(plugin.gimpPackage) / plugin.program).string()}, 4});
    }
    // Counts a module only where a line with its absolute path is followed at once by its indented
    // menu line.
    static const std::regex module(R"((^|\n)/[^\n]*/Zevra_(Depth|White|Alpha|Black)(32)?\.(so|8bf)\n  menu: )");
    for (Listing& listing : listings) {
        listing.arguments.insert(listing.arguments.begin(), (prefix / "bin/zevra").string());
        const ToolRun run = RunProgram(listing.arguments, CleanEnvironment());
        SCOPED_TRACE(listing.arguments.back());
        EXPECT_EQ(run.status, 0) << run.errors;
        // A complaint about a file in the folder, such as the host library, fails the test even if
        // the status is 0.
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(std::distance(std::sregex_iterator(run.output.begin(), run.output.end(), module), std::sregex_iterator()),
                  listing.modules)
            << run.output;
    }
}

// A small RGB photograph-like picture made by ImageMagick, and a mask.
void MakePictures(const fs::path& folder) {
    // PNG colour type 2 is RGB and type 0, used for the mask, is greyscale; without them
    // ImageMagick may choose another type for the same pixels. Both pictures are 24x16, so the
    // mask fits.
    const ToolRun picture = RunProgram({"convert", "-size", "24x16", "gradient:red-blue", "-define", "png:color-type=2",
                                    (folder / "in.png").string()});
    ASSERT_EQ(picture.status, 0) << picture.errors;
    const ToolRun mask = RunProgram({"convert", "-size", "24x16", "gradient:white-black", "-colorspace", "Gray",
                                 "-define", "png:color-type=0", (folder / "mask.png").string()});
    ASSERT_EQ(mask.status, 0) << mask.errors;
}

// The same filter run by an installed zevra and by the build folder's gives
// the same file.
void ExpectSameOutputAsTheBuild(const fs::path& installedZevra, const fs::path& folder) {
    MakePictures(folder);
    // Each command ends in "-o" so that the loop can append a different output file for either
    // program.
    const std::vector<std::vector<std::string>> commands = {
        {"apply", "white", "--alpha", (folder / "in.png").string(), "-o"},
        {"apply", "depth", (folder / "in.png").string(), "--alpha", "--mask", (folder / "mask.png").string(), "-o"},
    };
    // Taken by value because the loop inserts the build's program in front. That moves the
    // filter's name from command[1] to command[2], which is why the messages before and after it
    // use different indices.
    for (std::vector<std::string> command : commands) {
        std::vector<std::string> installed = command;
        installed.insert(installed.begin(), installedZevra.string());
        installed.push_back((folder / "installed.png").string());
        const ToolRun run = RunProgram(installed, CleanEnvironment());
        ASSERT_EQ(run.status, 0) << command[1] << ": " << run.errors;
        command.insert(command.begin(), ZEVRA_TOOL);
        command.push_back((folder / "built.png").string());
        ASSERT_EQ(RunProgram(command).status, 0) << command[2];
        // Compares bytes, so the tool must write nothing that varies from run to run, such as a
        // time, into the picture.
        EXPECT_EQ(ReadText(folder / "installed.png"), ReadText(folder / "built.png")) << command[2];
    }
}

TEST(InstalledTree, AppliesFiltersAsTheBuildFolderDoes) {
    const ScratchFolder pictures;
    ExpectSameOutputAsTheBuild(Installed().prefix / "bin/zevra", pictures.folder);
}

TEST(InstalledTree, WorksWhereverTheTreeIsMoved) {
    const ScratchFolder elsewhere;
    const fs::path moved = elsewhere.folder / "some/other/prefix";
    // Makes only the parent. If `moved` itself existed, cp would put the tree inside it, as
    // some/other/prefix/prefix.
    fs::create_directories(moved.parent_path());
    // -a copies links as links and keeps the permissions, so the plug-in folders' relative links
    // go along unchanged.
    ASSERT_EQ(RunProgram({"cp", "-a", Installed().prefix.string(), moved.string()}).status, 0);
    // The first tree is still in place, so a path fixed at installation would go on working; the
    // report shows whether the copy uses its own folders.
    ExpectVersionReport(moved / "bin/zevra", moved / "lib/zevra", moved / "share/zevra/windows",
                        moved / "lib/zevra/libzevra_host.so");
    ExpectSameOutputAsTheBuild(moved / "bin/zevra", elsewhere.folder);
}

// ---------------------------------------------------------------- the packages

std::string Architecture() { return Trimmed(RunProgram({"dpkg", "--print-architecture"}).output); }

// Every package the build makes, made once into a scratch folder.
struct Packages {
    ScratchFolder scratch;
    ToolRun build;
    std::map<std::string, fs::path> files;  // by package name
    Packages() {
        // -B sends the packages to the scratch folder, so the build folder's own output is not
        // mistaken for them.
        build = RunProgram({ZEVRA_CPACK, "-G", "DEB", "--config", (kBuild / "CPackConfig.cmake").string(), "-B",
                            scratch.folder.string()});
        // Takes the package names from the expected files, so the plug-in and Windows packages are
        // looked for only in builds that have them.
        for (const auto& [package, contents] : ExpectedFilesByPackage()) {
            // "all" is Debian's architecture for packages that install on any machine; the others
            // carry the one dpkg reports, as in a file name ending in "_amd64.deb".
            const std::string architecture = package == "zevra-windows-modules" ? "all" : Architecture();
            files[package] = scratch.folder / (package + "_" ZEVRA_PACKAGE_VERSION "_" + architecture + ".deb");
        }
    }
};

// Runs cpack on the first call only, but repeats the checks on each, including those made through
// Field.
const Packages& Built() {
    static const auto packages = std::make_unique<Packages>();
    EXPECT_EQ(packages->build.status, 0) << packages->build.output << packages->build.errors;
    for (const auto& [package, file] : packages->files) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file << " not made:\n" << packages->build.output;
    }
    return *packages;
}

std::string Field(const std::string& package, const std::string& name) {
    // Asked for a single field, dpkg-deb prints its value without the name, and nothing if the
    // package lacks it. A package name outside the map makes at() throw.
    return Trimmed(RunProgram({"dpkg-deb", "--field", Built().files.at(package).string(), name}).output);
}

TEST(DebianPackages, ControlFields) {
    for (const auto& [package, file] : Built().files) {
        SCOPED_TRACE(package);
        EXPECT_EQ(Field(package, "Package"), package);
        EXPECT_EQ(Field(package, "Version"), ZEVRA_PACKAGE_VERSION);
        EXPECT_EQ(Field(package, "Source"), ZEVRA_PACKAGE_NAME);
        EXPECT_EQ(Field(package, "Architecture"), package == "zevra-windows-modules" ? "all" : Architecture());
        EXPECT_NE(Field(package, "Maintainer").find('<'), std::string::npos) << Field(package, "Maintainer");
        // Installing one over the first release's single package replaces it.
        EXPECT_EQ(Field(package, "Replaces"), ZEVRA_FORMER_PACKAGE);
        EXPECT_EQ(Field(package, "Breaks"), ZEVRA_FORMER_PACKAGE);
        // A short description, then a long one of several lines.
        const std::string description = Field(package, "Description");
        const size_t firstLine = description.find('\n');
        ASSERT_NE(firstLine, std::string::npos) << description;
        EXPECT_GT(firstLine, 20u) << description;
        // Trimmed has removed the last newline, so 4 newlines mean the short description and at
        // least 4 lines after it.
        EXPECT_GE(std::count(description.begin(), description.end(), '\n'), 4) << description;
    }
}

// Computed from the programs' shared libraries: the C and C++ runtimes and
// the image libraries for zevra, with nothing of GIMP or GTK; libgimp and
// this very zevra for the plug-in; nothing for the Windows modules.
TEST(DebianPackages, EachDependsOnlyOnWhatItRuns) {
    const std::string tool = Field("zevra", "Depends");
    // The open "(>= " asks for some lower version bound without fixing which, since that depends
    // on the system the package is built on.
    for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libpng16-16 (>= ", "libtiff6 (>= ", "libheif1 (>= "}) {
        EXPECT_NE(tool.find(library), std::string::npos) << tool;
    }
    for (const char* library : {"gimp", "gtk", "gegl"}) EXPECT_EQ(tool.find(library), std::string::npos) << tool;
    EXPECT_EQ(Field("zevra", "Recommends"), "bash-completion");
    for (const GimpPlugin& plugin : GimpPlugins()) {
        const std::string depends = Field(plugin.debianPackage, "Depends");
        SCOPED_TRACE(plugin.debianPackage);
        // rfind from position 0 tests for a prefix. The version is tied exactly because the
        // plug-in folder's libraries are links to files of the zevra package. The closing comma
        // means that a further dependency has to follow.
        EXPECT_EQ(depends.rfind("zevra (= " ZEVRA_PACKAGE_VERSION "), ", 0), 0u) << depends;
        EXPECT_NE(depends.find(plugin.gimpPackage == "gimp-2.0" ? "libgimp2.0 (>= " : "libgimp-3.0"), std::string::npos)
            << depends;
        EXPECT_EQ(Field(plugin.debianPackage, "Enhances"), "gimp");
    }
    if (ZEVRA_HAS_WINDOWS_MODULES) {
        EXPECT_EQ(Field("zevra-windows-modules", "Depends"), "");
    }
}

// Each package holds its own files under /usr, owned by root, and no other
// package's.
TEST(DebianPackages, EachHoldsItsPartUnderUsrOwnedByRoot) {
    for (const auto& [package, expected] : ExpectedFilesByPackage()) {
        SCOPED_TRACE(package);
        const ToolRun contents = RunProgram({"dpkg-deb", "--contents", Built().files.at(package).string()});
        ASSERT_EQ(contents.status, 0) << contents.errors;
        std::set<std::string> files;
        std::istringstream lines(contents.output);
        for (std::string line; std::getline(lines, line);) {
            // "-rw-r--r-- root/root  1234 2026-12-22 10:00 ./usr/bin/zevra"
            std::istringstream fields(line);
            std::string mode, owner, size, date, time, path;
            // A link's line goes on with "-> target"; reading stops at the space, so `path` is the
            // link's own name.
            fields >> mode >> owner >> size >> date >> time >> path;
            EXPECT_EQ(owner, "root/root") << line;
            EXPECT_TRUE(path == "./" || path.rfind("./usr/", 0) == 0) << line;
            // Only folders are left out, so links count as files, as they do in the expected list.
            if (mode[0] != 'd') files.insert(path);
        }
        // The changelog and the lintian overrides are expected in the packages alone, not in the
        // tree that cmake --install makes, so they are added here and not in
        // ExpectedFilesByPackage.
        std::set<std::string> wanted = {"./usr/share/doc/" + package + "/changelog.gz"};
        if (package == "zevra") wanted.insert("./usr/share/lintian/overrides/zevra");
        for (const fs::path& file : expected) wanted.insert("./usr/" + file.string());
        // Equal sets rule out both a missing file and one that belongs to another package.
        EXPECT_EQ(files, wanted);
    }
}

// Each copyright file carries the project's licence, every line of it.
TEST(DebianPackages, CopyrightHoldsTheLicence) {
    for (const auto& [package, file] : Built().files) {
        SCOPED_TRACE(package);
        // dpkg-deb writes the package's files as a tar stream and tar prints the one member, so
        // nothing is unpacked to disk. The status is that of tar, the last program in the pipe.
        const ToolRun copyright = RunProgram(
            {"sh", "-c", "dpkg-deb --fsys-tarfile '" + file.string() + "' | tar -xO ./usr/share/doc/" + package + "/copyright"});
        ASSERT_EQ(copyright.status, 0) << copyright.errors;
        EXPECT_NE(copyright.output.find("\nLicense: Expat\n"), std::string::npos) << copyright.output;
        std::istringstream licence(ReadText(fs::path(ZEVRA_SOURCE_DIR) / "LICENSE"));
        for (std::string line; std::getline(licence, line);) {
            // The title is replaced by the "License: Expat" line checked above, and blank lines
            // have no text to look for.
            if (line.empty() || line == "MIT License") continue;
            const std::string expected =
                line.rfind("Copyright (c) ", 0) == 0 ? "\nCopyright: " + line.substr(14) + "\n" : "\n " + line + "\n";
            EXPECT_NE(copyright.output.find(expected), std::string::npos)
                << "LICENSE's line '" << line << "' is not in\n" << copyright.output;
        }
    }
}

TEST(DebianPackages, LintianFindsNoErrors) {
    // A limit of 0 makes lintian print every occurrence of a tag instead of cutting off repeated
    // ones.
    std::vector<std::string> command = {"lintian", "--tag-display-limit", "0"};
    for (const auto& [package, file] : Built().files) command.push_back(file.string());
    const ToolRun lintian = RunProgram(command);
    std::string errors;
    std::istringstream lines(lintian.output);
    for (std::string line; std::getline(lines, line);) {
        // Only lines marked as errors count; warnings pass and appear just in the failure message.
        if (line.rfind("E: ", 0) == 0) errors += line + "\n";
    }
    EXPECT_EQ(errors, "") << "lintian's whole report:\n" << lintian.output << lintian.errors;
    // If lintian itself breaks down it may print no error tags at all, which would otherwise look
    // like a good result.
    EXPECT_EQ(lintian.errors.find("internal error"), std::string::npos) << lintian.errors;
}

}  // namespace
}  // namespace zevra::test
