// An image file opened once for reading: every reader takes its bytes from
// this one descriptor, so that a file is never opened twice (a FIFO would
// hang, a file replaced meanwhile would be read half old, half new). Only
// regular files are read, and standard input when it is named "-": a pipe
// there is read into memory first, since the readers seek, and refused as it
// arrives once it brings more than the memory it may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevra::imaging {

// How much of standard input may be held in memory, and what sets that.
struct MemoryLimit {
    uint64_t bytes = UINT64_MAX;
    std::string setBy;  // "--max-memory allows 256 MB", for the message
};

class ImageInput {
public:
    // Opens path, or takes standard input for "-". Errors are a short phrase
    // naming the problem, without the file name.
    static std::optional<ImageInput> Open(const std::string& path, std::string& error, const MemoryLimit& limit = {});

    // An image file held in memory (one embedded in another file).
    static ImageInput FromBytes(std::vector<uint8_t> bytes);

    ImageInput(ImageInput&& other) noexcept;
    ImageInput& operator=(ImageInput&& other) noexcept;
    ImageInput(const ImageInput&) = delete;
    ImageInput& operator=(const ImageInput&) = delete;
    ~ImageInput();

    uint64_t Size() const { return size_; }

    // The memory the input itself takes: standard input read from a pipe.
    uint64_t HeldBytes() const { return memory_.capacity(); }

    // Up to count bytes from offset; fewer only at the end of the file. A read
    // error gives nothing and leaves its phrase in ReadError().
    std::optional<size_t> ReadAt(uint64_t offset, void* into, size_t count);
    const std::string& ReadError() const { return readError_; }

    // The whole input, for what searches a file's own structure (the depth
    // map a photograph carries); nothing, and a phrase, above limit bytes.
    std::optional<std::vector<uint8_t>> ReadAll(uint64_t limit, std::string& error);

private:
    ImageInput() = default;

    int fd_ = -1;
    bool ownsFd_ = false;
    uint64_t size_ = 0;
    std::vector<uint8_t> memory_;  // standard input that is not a regular file
    bool inMemory_ = false;
    std::string readError_;
};

}  // namespace zevra::imaging
