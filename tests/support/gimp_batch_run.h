// The skeleton both GIMP plug-ins' batch tests run on: a profile of the
// test's own (never the user's) with the plug-in folder in it, one GIMP
// process in batch mode with its output kept, the report it writes (one line
// per case, "NAME OUTCOME", and "registered PROCEDURE|..." lines), the files
// the cases exchange and the command-line tool the results are compared with.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>

#include "imaging/raster_image.h"
#include "tests/support/tool_runner.h"

namespace zevra::gimp_shared::batch {

namespace fs = std::filesystem;

struct BatchRun {
    std::map<std::string, std::string> outcomes;       // case name: "ok", or "error ..."
    std::map<std::string, std::string> registrations;  // procedure: what follows its name and "|"
    std::string log;                                   // GIMP's output
    double seconds = 0;
};

// `profile` with the plug-in folder copied in as plug-ins/`folderName`, and
// the other folders GIMP looks for.
void MakeProfile(const fs::path& profile, const fs::path& pluginFolder, const std::string& folderName,
                 std::initializer_list<const char*> otherFolders = {});

// Runs `command` (GIMP in batch mode, its output to `log`) and reads `report`.
BatchRun RunBatch(const std::string& command, const fs::path& log, const fs::path& report);

using test::ReadText;  // tests/support/tool_runner.h
std::string Quoted(const std::string& text);

void WritePng(const fs::path& path, const imaging::RasterImage& image);
imaging::RasterImage ReadPng(const fs::path& path);

// `zevra apply ARGUMENTS`, which must succeed.
void RunTool(const std::string& cli, const std::string& arguments);

}  // namespace zevra::gimp_shared::batch
