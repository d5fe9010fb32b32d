// An output written to standard output instead of a file: `-o png:-`. The
// format has to be named, since there is no file name to take it from.
#pragma once

#include <optional>
#include <string>

#include "imaging/image_files.h"

namespace zevra::tool {

// "png:-", "tif:-", "jpg:-" (any case, also tiff and jpeg) name standard
// output; a plain "-" does too, but without its format.
bool IsStandardOutput(const std::string& output);

// The format an output asks for: from the prefix for standard output, from
// the extension for a file.
std::optional<imaging::ImageFormat> OutputFormatOf(const std::string& output);

// What the reports call the output.
std::string OutputShownAs(const std::string& output);

// Keeps standard output for the image alone: a copy of it is returned (-1 if
// none could be made, with errno), and descriptor 1 then goes to standard
// error, so that nothing a module or a library prints lands in the image.
int TakeStandardOutput();

// The whole file is encoded first, so that a failure writes nothing to fd.
bool WriteImageToStream(int fd, imaging::ImageFormat format, const imaging::ImageFile& file,
                        const imaging::WriteOptions& options, std::string& error);

}  // namespace zevra::tool
