// A stdio stream over the caller's open descriptor, for the writers whose
// libraries take a FILE* (libpng, libjpeg): it writes through a copy of the
// descriptor, so closing the stream leaves the caller's own open.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace zevra::imaging {

class OutputStream {
public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream();  // closes a stream left open, as after a failed write

    bool Open(int fd, std::string& error);

    // Flushes and closes the stream; false, with the phrase, if the bytes
    // did not all reach the file.
    bool Close(std::string& error);

    FILE* File() const { return file_; }

private:
    // Freed after the stream that writes from it is closed.
    std::unique_ptr<char[]> buffer_;
    FILE* file_ = nullptr;
};

}  // namespace zevra::imaging
