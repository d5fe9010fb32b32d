// Outputs are written to a file of their own folder that has no name yet
// (O_TMPFILE), and given the output's name once complete, so that a failed or
// interrupted run never leaves a half-written output, never damages an
// existing one and leaves nothing behind. Where the file system has no
// nameless files, the file is written under a temporary name that carries the
// writing process's host and number; the next run in that folder removes such
// files once their process is gone.
#pragma once

#include <sys/types.h>

#include <string>

#include "imaging/image_files.h"

namespace zevra::tool {

// The temporary name of an output while process `writer` of this machine
// writes it; each process writes one output at a time.
std::string TemporaryNameFor(const std::string& output, pid_t writer);

// An existing output that is replaced keeps its permission bits (its owner
// only when the same user replaces it).
bool WriteImageAtomically(const std::string& output, imaging::ImageFormat format, const imaging::ImageFile& image,
                          const imaging::WriteOptions& options, std::string& error);

// Removes the temporary files that processes of this machine that no longer
// run left in folder.
void RemoveLeftTemporaryFiles(const std::string& folder);

// In a process that writes outputs: SIGINT, SIGTERM and SIGHUP remove the
// temporary file being written before the process ends as the signal says.
void RemoveTemporaryFileOnSignals();

}  // namespace zevra::tool
