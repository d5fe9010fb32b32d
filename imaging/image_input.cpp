/*
 * Gives the readers random access to one input, from a descriptor or from bytes in memory. Open
 * decides which: a regular file, standard input included, is read with pread as asked, while other
 * standard input is first read whole into memory. ReadAt hides the difference, and size_ bounds
 * what it returns in both cases. The descriptor is closed by the object that opened it, and a move
 * hands that duty on.
 */
#include "imaging/image_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zevra::imaging {

namespace {

// Must be called straight after the failed call, before anything else can change errno.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not an image file";
    if (S_ISFIFO(mode)) return "is a pipe, not a regular file (give - to read standard input)";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    return "is not a regular file";
}

// Storage grows by doubling, but never past the limit: a pipe that brings
// more is refused at the byte that crosses it.
bool ReadWhole(int fd, std::vector<uint8_t>& bytes, const MemoryLimit& limit, std::string& error) {
    constexpr size_t kFirstRoom = 1 << 20;
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = SystemError("cannot read");
            return false;
        }
        const auto count = static_cast<size_t>(got);
        // Written as a subtraction because a sum could wrap with a limit near UINT64_MAX; the min
        // keeps the difference from wrapping. With a limit of 100 and 90 bytes held, 10 more pass
        // and 11 are refused.
        if (count > limit.bytes - std::min<uint64_t>(bytes.size(), limit.bytes)) {
            error = "brings more than " + std::to_string(limit.bytes >> 20) + " MB on standard input: " + limit.setBy;
            return false;
        }
        if (bytes.size() + count > bytes.capacity()) {
            // The room goes 1 MiB, 2 MiB, 4 MiB and so on. The check above makes sure that the
            // limit still leaves space for this chunk.
            const uint64_t room = std::max<uint64_t>({kFirstRoom, 2 * bytes.capacity(), bytes.size() + count});
            bytes.reserve(static_cast<size_t>(std::min<uint64_t>(room, limit.bytes)));
        }
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
}

}  // namespace

std::optional<ImageInput> ImageInput::Open(const std::string& path, std::string& error, const MemoryLimit& limit) {
    ImageInput input;
    if (path == "-") {
        // ownsFd_ stays false, so the destructor leaves standard input open.
        input.fd_ = STDIN_FILENO;
    } else {
        // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
        input.fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (input.fd_ < 0) {
            error = SystemError("cannot open");
            return std::nullopt;
        }
        input.ownsFd_ = true;
    }
    struct stat status{};
    if (fstat(input.fd_, &status) != 0) {
        error = SystemError("cannot open");
        return std::nullopt;
    }
    // Also taken for standard input redirected from a file. ReadAt then counts offsets from the
    // file's start, wherever the descriptor is positioned.
    if (S_ISREG(status.st_mode)) {
        input.size_ = static_cast<uint64_t>(status.st_size);
        return input;
    }
    if (path != "-") {
        error = KindOf(status.st_mode);
        return std::nullopt;
    }
    // A folder as standard input gets its own phrase instead of a failed read; pipes, sockets and
    // devices go on to be read whole.
    if (S_ISDIR(status.st_mode)) {
        error = KindOf(status.st_mode);
        return std::nullopt;
    }
    if (!ReadWhole(input.fd_, input.memory_, limit, error)) return std::nullopt;
    input.inMemory_ = true;
    input.size_ = input.memory_.size();
    return input;
}

ImageInput ImageInput::FromBytes(std::vector<uint8_t> bytes) {
    ImageInput input;
    // The size is taken before the move empties bytes.
    input.size_ = bytes.size();
    input.memory_ = std::move(bytes);
    input.inMemory_ = true;
    return input;
}

std::optional<std::vector<uint8_t>> ImageInput::ReadAll(uint64_t limit, std::string& error) {
    if (size_ > limit) {
        error = "is larger than the " + std::to_string(limit >> 20) + " MiB searched for a depth map";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size_));
    const std::optional<size_t> got = ReadAt(0, bytes.data(), bytes.size());
    if (!got) {
        error = readError_;
        return std::nullopt;
    }
    // Cuts off the zeros left at the end if the file shrank after it was opened.
    bytes.resize(*got);
    return bytes;
}

// The members have their defaults by now, so the assignment finds no descriptor to close.
ImageInput::ImageInput(ImageInput&& other) noexcept { *this = std::move(other); }

ImageInput& ImageInput::operator=(ImageInput&& other) noexcept {
    if (this == &other) return *this;
    if (ownsFd_) close(fd_);
    // The source gives up the descriptor and its ownership, or two destructors would close the
    // same number.
    fd_ = std::exchange(other.fd_, -1);
    ownsFd_ = std::exchange(other.ownsFd_, false);
    size_ = other.size_;
    memory_ = std::move(other.memory_);
    inMemory_ = other.inMemory_;
    readError_ = std::move(other.readError_);
    return *this;
}

ImageInput::~ImageInput() {
    if (ownsFd_) close(fd_);
}

std::optional<size_t> ImageInput::ReadAt(uint64_t offset, void* into, size_t count) {
    // Also keeps size_ - offset below from wrapping.
    if (offset >= size_) return 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
    if (inMemory_) {
        std::memcpy(into, memory_.data() + offset, wanted);
        return wanted;
    }
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(into);
    // pread may bring less than asked for, so the loop goes on until the count is full or the file
    // ends. It leaves the descriptor's own position alone.
    while (done < wanted) {
        const ssize_t got = pread(fd_, bytes + done, wanted - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            readError_ = SystemError("cannot read");
            return std::nullopt;
        }
        if (got == 0) break;  // the file shrank while it was read
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace zevra::imaging
