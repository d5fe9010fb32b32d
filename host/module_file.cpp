/*
 * Gets a module's property list out of its file. ReadPropertyListBytes loads the file within a
 * size limit, and ReadModuleFile tells by the first bytes whether to look in PE resources or in an
 * ELF section. Each step returns nothing on failure and leaves the reason in error.
 */
#include "host/module_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/byte_reader.h"

namespace zevra::host {

namespace {

bool StartsWith(const std::vector<uint8_t>& file, std::initializer_list<uint8_t> magic) {
    return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
}

// Rounds up, so that one byte over 1 MiB is shown as 2 MiB and not as 1.
std::string InMiB(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    // With an error_code the filesystem calls report trouble here instead of throwing, and it
    // becomes an ordinary message.
    std::error_code problem;
    const fs::file_status status = fs::status(path, problem);
    if (problem || !fs::exists(status)) return Fail(error, "cannot open " + path);
    // A device or a pipe has no end to wait for, and opening a pipe would block.
    if (!fs::is_regular_file(status)) return Fail(error, path + " is not a regular file");
    const uintmax_t size = fs::file_size(path, problem);
    if (problem) return Fail(error, "cannot read " + path);
    if (size > kModuleFileLimit) {
        return Fail(error, path + " has " + InMiB(size) + "; a module file has at most " + InMiB(kModuleFileLimit));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(size));
    char chunk[1 << 16];
    // The file may grow while it is read: no more than the limit is taken.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        // The last read usually comes up short and fails, yet gcount still tells how much arrived:
        // 70000 bytes come as 65536 and then 4464. The next read gets nothing and ends the loop.
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > kModuleFileLimit) return Fail(error, path + " grew past " + InMiB(kModuleFileLimit) + " while read");
    }
    // Reaching the end also leaves the stream in a failed state, so only bad() tells a real read
    // error from a normal finish.
    if (in.bad()) return Fail(error, "cannot read " + path);
    return bytes;
}

std::optional<std::vector<uint8_t>> ReadModuleFile(const std::vector<uint8_t>& file, std::string& error) {
    if (StartsWith(file, {'M', 'Z'})) {
        const auto image = ReadPeImage(file, error);
        if (!image) return std::nullopt;
        for (const PeResource& resource : image->resources) {
            if (resource.type == "PIPL" && resource.name == "#16000") return resource.data;
        }
        return Fail(error, "no PIPL resource 16000");
    }
    if (StartsWith(file, {0x7F, 'E', 'L', 'F'})) return ReadElfSection(file, ".pipl", error);
    return Fail(error, "neither a PE nor an ELF file");
}

std::optional<std::vector<uint8_t>> ReadPropertyListBytes(const std::string& modulePath, std::string& error) {
    const auto file = ReadWholeFile(modulePath, error);
    if (!file) return std::nullopt;
    auto list = ReadModuleFile(*file, error);
    // The new message is put together from the old error before Fail overwrites it, so passing
    // error in both places keeps the reason.
    if (!list) return Fail(error, modulePath + ": " + error);
    return list;
}

}  // namespace zevra::host
