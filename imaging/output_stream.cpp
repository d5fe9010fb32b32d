/*
 * Wraps a duplicate of the caller's descriptor in a stdio stream and later reports whether its
 * buffered bytes were written.
 */
#include "imaging/output_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zevra::imaging {

FILE* OpenOutputStream(int fd, std::string& error) {
    const int own = dup(fd);
    FILE* stream = own < 0 ? nullptr : fdopen(own, "wb");
    if (stream == nullptr) {
        error = std::string("cannot write: ") + std::strerror(errno);
        if (own >= 0) close(own);
    }
    return stream;
}

bool CloseOutputStream(FILE*& stream, std::string& error) {
    FILE* closing = stream;
    // Cleared before fclose, which ends the stream even on failure, so the owner's cleanup cannot
    // close it twice.
    stream = nullptr;
    const bool flushed = std::fflush(closing) == 0;
    const bool closed = std::fclose(closing) == 0;
    if (flushed && closed) return true;
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
}

}  // namespace zevra::imaging
