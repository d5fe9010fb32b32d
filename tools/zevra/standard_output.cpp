/*
 * Recognises output names that mean standard output and sends an encoded image to a descriptor by
 * way of an in-memory file. OutputFormatOf and OutputShownAs both rest on IsStandardOutput, so
 * they agree on which names are streams. WriteImageToStream encodes into memory, rewinds and
 * copies the bytes to a descriptor such as the one TakeStandardOutput returns.
 */
#include "tools/zevra/standard_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>


namespace zevra::tool {

namespace {

constexpr const char* kStandardOutputSuffix = ":-";

// The file's bytes, which the writers put through a descriptor (TIFF's seeks
// back), in memory.
bool EncodeInMemory(imaging::ImageFormat format, const imaging::ImageFile& file, const imaging::WriteOptions& options,
                    int& encoded, std::string& error) {
    // On success the caller owns this descriptor and has to close it; on failure it is closed here
    // or was never opened.
    encoded = memfd_create("zevra-output", MFD_CLOEXEC);
    if (encoded < 0) {
        error = std::string("cannot hold the output in memory: ") + std::strerror(errno);
        return false;
    }
    // Writing moves the shared file offset, so without the rewind the copy would start wherever
    // the encoder stopped.
    if (imaging::WriteImage(encoded, format, file, options, error) && lseek(encoded, 0, SEEK_SET) == 0) return true;
    if (error.empty()) error = std::string("cannot read back the output: ") + std::strerror(errno);
    close(encoded);
    return false;
}

bool CopyAll(int from, int to, std::string& error) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read back the output: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        // A pipe may take less than it is offered: if 65536 of 1048576 bytes go out, the next
        // write offers the remaining 983040.
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                error = std::strerror(errno);
                return false;
            }
            done += wrote;
        }
    }
}

}  // namespace

bool IsStandardOutput(const std::string& output) {
    if (output == "-") return true;
    // FORMAT:- with no folder in it: ./png:- is a file.
    const size_t colon = output.find_first_of("/:");
    // Only the first slash or colon counts: "png:-" has its colon at 3 and the rest matches, while
    // ":-" has it at 0 and stays a file name. The prefix itself is not checked here.
    return colon != std::string::npos && colon > 0 && output.compare(colon, std::string::npos, kStandardOutputSuffix) == 0;
}

std::optional<imaging::ImageFormat> OutputFormatOf(const std::string& output) {
    if (!IsStandardOutput(output)) return imaging::FormatForName(output);
    if (output == "-") return std::nullopt;
    std::string asName(".");  // png:- as a name ending in .png
    // Dropping the two characters of the suffix leaves "png" from "png:-", which makes ".png".
    asName.append(output, 0, output.size() - 2);
    return imaging::FormatForName(asName);
}

std::string OutputShownAs(const std::string& output) {
    return IsStandardOutput(output) ? "standard output" : output;
}

int TakeStandardOutput() {
    // Starting at 3 keeps the copy off the standard descriptors, even if one of them is closed.
    const int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    return kept;
}

bool WriteImageToStream(int fd, imaging::ImageFormat format, const imaging::ImageFile& file,
                        const imaging::WriteOptions& options, std::string& error) {
    int encoded = -1;
    if (!EncodeInMemory(format, file, options, encoded, error)) return false;
    // A reader that goes away is this file's failure, not the end of the process.
    signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, which lasts for the rest of the process, a closed pipe makes write
    // fail with EPIPE and the copy return false.
    const bool copied = CopyAll(encoded, fd, error);
    close(encoded);
    return copied;
}

}  // namespace zevra::tool
