/*
 * Sets up a profile, runs one shell command in it and turns the report into maps that the tests
 * look cases up in. Failures of the command, the tool or an image file are recorded with EXPECT,
 * so the calling test carries on with whatever result there is.
 */
#include "tests/support/gimp_batch_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "imaging/image_files.h"

namespace zevra::gimp_shared::batch {

// The plug-ins folder has to exist before the copy, which creates only the last folder of its
// target. Files already at the target make the copy throw, so each profile starts fresh.
void MakeProfile(const fs::path& profile, const fs::path& pluginFolder, const std::string& folderName,
                 std::initializer_list<const char*> otherFolders) {
    fs::create_directories(profile / "plug-ins");
    for (const char* folder : otherFolders) fs::create_directories(profile / folder);
    fs::copy(pluginFolder, profile / "plug-ins" / folderName, fs::copy_options::recursive);
}

BatchRun RunBatch(const std::string& command, const fs::path& log, const fs::path& report) {
    const auto start = std::chrono::steady_clock::now();
    // With input from /dev/null, a prompt meets end of file instead of waiting for a key.
    const int status = std::system((command + " > " + Quoted(log.string()) + " 2>&1 < /dev/null").c_str());
    BatchRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.log = ReadText(log);
    // The report is read even after a failed run, so finished cases keep their outcomes; with no
    // report the maps stay empty.
    EXPECT_EQ(status, 0) << command << "\n" << run.log;
    std::ifstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string first = line.substr(0, space), rest = line.substr(space + 1);
        if (first == "registered") {
            // "registered name|a|b" stores "a|b" under "name". Without a bar, npos + 1 wraps to 0
            // and the whole rest is both key and value.
            run.registrations[rest.substr(0, rest.find('|'))] = rest.substr(rest.find('|') + 1);
        } else {
            run.outcomes[first] = rest;
        }
    }
    std::printf("GIMP batch run: %zu cases in %.1f s\n", run.outcomes.size(), run.seconds);
    return run;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

void WritePng(const fs::path& path, const imaging::RasterImage& image) {
    std::string error;
    EXPECT_TRUE(imaging::WriteImageFile(path.string(), imaging::ImageFormat::Png, image, error)) << path << ": "
                                                                                                  << error;
}

imaging::RasterImage ReadPng(const fs::path& path) {
    std::string error;
    std::optional<imaging::RasterImage> image = imaging::ReadImageFile(path.string(), error);
    EXPECT_TRUE(image.has_value()) << path << ": " << error;
    // An empty image stands in for an unreadable file, so callers need no check of their own.
    return image.value_or(imaging::RasterImage{});
}

// The tool path and arguments go to the shell as given, so callers quote them first.
void RunTool(const std::string& cli, const std::string& arguments) {
    const std::string command = cli + " apply " + arguments + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace zevra::gimp_shared::batch
