// Outputs are written under a temporary name in their own folder and renamed
// into place once complete, so that a failed or interrupted run never leaves a
// half-written output nor damages an existing one.
#pragma once

#include <sys/types.h>

#include <string>

#include "image_files.h"

namespace zevra::tool {

// The temporary name of an output while process `writer` writes it; each
// process writes one output at a time.
std::string TemporaryNameFor(const std::string& output, pid_t writer);

bool WriteImageAtomically(const std::string& output, imaging::ImageFormat format, const imaging::RasterImage& image,
                          std::string& error);

// In a process that writes outputs: SIGINT, SIGTERM and SIGHUP remove the
// temporary file being written before the process ends as the signal says.
void RemoveTemporaryFileOnSignals();

}  // namespace zevra::tool
