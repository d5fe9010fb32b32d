#include "imaging/output_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zevra::imaging {

namespace {

// Written in pieces of this size: stdio's own buffer of a page takes a system
// call for every 4 KB, thousands for a photograph.
constexpr size_t kBufferBytes = size_t{1} << 20;

}  // namespace

OutputStream::~OutputStream() {
    if (file_ != nullptr) std::fclose(file_);
}

bool OutputStream::Open(int fd, std::string& error) {
    const int own = dup(fd);
    file_ = own < 0 ? nullptr : fdopen(own, "wb");
    if (file_ == nullptr) {
        error = std::string("cannot write: ") + std::strerror(errno);
        if (own >= 0) close(own);
        return false;
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
    return true;
}

bool OutputStream::Close(std::string& error) {
    FILE* closing = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(closing) == 0;
    const bool closed = std::fclose(closing) == 0;
    if (flushed && closed) return true;
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
}

}  // namespace zevra::imaging
