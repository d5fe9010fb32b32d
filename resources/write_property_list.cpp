// Writes one module's property list to a file, for the Windows build's
// resource compiler. Built and run on the build machine.
//   write_property_list <Depth|White|Alpha|Black> <32|64> <output file>
#include <cstdio>
#include <cstring>

#include "property_list.h"

namespace {

bool FindModule(const char* name, zevra::ModuleId& id) {
    const char* names[] = {"Depth", "White", "Alpha", "Black"};
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(name, names[i]) == 0) {
            id = static_cast<zevra::ModuleId>(i);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    zevra::ModuleId id{};
    if (argc != 4 || !FindModule(argv[1], id) || (std::strcmp(argv[2], "32") != 0 && std::strcmp(argv[2], "64") != 0)) {
        std::fprintf(stderr, "usage: write_property_list <Depth|White|Alpha|Black> <32|64> <output file>\n");
        return 2;
    }
    const zevra::Processor processor = std::strcmp(argv[2], "64") == 0 ? zevra::Processor::X86_64 : zevra::Processor::X86;
    const zevra::PropertyListBuffer list = zevra::BuildPropertyList(zevra::Module(id), processor);
    std::FILE* file = std::fopen(argv[3], "wb");
    if (file == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    const bool written = std::fwrite(list.bytes, 1, list.size, file) == list.size;
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
