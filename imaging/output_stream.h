// A stdio stream over the caller's open descriptor, for the writers whose
// libraries take a FILE* (libpng, libjpeg): it writes through a copy of the
// descriptor, so closing the stream leaves the caller's own open.
#pragma once

#include <cstdio>
#include <string>

namespace zevra::imaging {

FILE* OpenOutputStream(int fd, std::string& error);

// Flushes and closes the stream (and forgets it); false, with the phrase, if
// the bytes did not all reach the file.
bool CloseOutputStream(FILE*& stream, std::string& error);

}  // namespace zevra::imaging
