// The module-file reader on any bytes, as a host reads a folder of plug-ins it
// did not build: a property list or a one-line error, never a crash, and
// within the reader's memory budget (scripts/fuzz.sh runs this target with an
// allocation and memory limit far below what an unbounded reader would take).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/module_file.h"

namespace {

void RequireOneLine(const std::string& error) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zevra::host;
    const std::vector<uint8_t> file(data, data + size);
    std::string error;
    const auto bytes = ReadModuleFile(file, error);
    if (!bytes) {
        RequireOneLine(error);
        return 0;
    }
    // What `zevra list` and `zevra info` go on to do with the list.
    const auto list = DecodePropertyList(*bytes, error);
    if (!list) {
        RequireOneLine(error);
        return 0;
    }
    if (!SummarizePropertyList(*list, error)) RequireOneLine(error);
    for (const std::string& line : DescribePropertyList(*list)) {
        if (line.find_first_of("\n\r\x1B\x07") != std::string::npos) std::abort();
    }
    return 0;
}
