#include "module_file.h"

#include <fstream>

#include "host/byte_reader.h"

namespace zevra::host {

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::vector<uint8_t> bytes;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (in.bad()) return Fail(error, "cannot read " + path);
    return bytes;
}

std::optional<std::vector<uint8_t>> ReadPropertyListBytes(const std::string& modulePath, std::string& error) {
    const auto file = ReadWholeFile(modulePath, error);
    if (!file) return std::nullopt;
    if (file->size() >= 2 && (*file)[0] == 'M' && (*file)[1] == 'Z') {
        const auto image = ReadPeImage(*file, error);
        if (!image) return Fail(error, modulePath + ": " + error);
        for (const PeResource& resource : image->resources) {
            if (resource.type == "PIPL" && resource.name == "#16000") return resource.data;
        }
        return Fail(error, modulePath + " has no PIPL resource 16000");
    }
    if (file->size() >= 4 && (*file)[0] == 0x7F && (*file)[1] == 'E' && (*file)[2] == 'L' && (*file)[3] == 'F') {
        auto section = ReadElfSection(*file, ".pipl", error);
        if (!section) return Fail(error, modulePath + ": " + error);
        return section;
    }
    return Fail(error, modulePath + " is neither a PE nor an ELF file");
}

}  // namespace zevra::host
