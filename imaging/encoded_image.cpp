#include "imaging/encoded_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/image_files.h"

namespace zevra::imaging {

namespace {

constexpr off_t kLargestFile = off_t{1} << 30;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, std::string& error) {
    const Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status{};
    if (file.fd < 0 || fstat(file.fd, &status) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || status.st_size > kLargestFile) {
        error = S_ISREG(status.st_mode) ? "is larger than 1 GiB" : "is not a regular file";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(file.fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = got < 0 ? std::string("cannot read: ") + std::strerror(errno) : "was cut short while read";
            return std::nullopt;
        }
        done += static_cast<size_t>(got);
    }
    return bytes;
}

std::optional<RasterImage> ReadImageBytes(std::span<const uint8_t> bytes, std::string& error) {
    // The readers read files: the bytes become one that has no name.
    const Descriptor memory{memfd_create("zevra-embedded-image", MFD_CLOEXEC)};
    if (memory.fd < 0) {
        error = std::string("cannot hold the image: ") + std::strerror(errno);
        return std::nullopt;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(memory.fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = std::string("cannot hold the image: ") + std::strerror(errno);
            return std::nullopt;
        }
        done += static_cast<size_t>(put);
    }
    return ReadImageFile("/proc/self/fd/" + std::to_string(memory.fd), error);
}

}  // namespace zevra::imaging
