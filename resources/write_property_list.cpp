// Writes one module's property list to a file, for the Windows build's
// resource compiler. Built and run on the build machine.
//   write_property_list <Depth|White|Alpha|Black> <32|64> <output file>
#include <cstdio>
#include <cstring>

#include "resources/property_list_builder.h"

namespace {

struct NamedModule {
    const char* name;
    zevra::ModuleId id;
};

// The names the build passes, each tied to its module by name, not by place.
constexpr NamedModule kNamedModules[] = {
    {"Depth", zevra::ModuleId::Depth},
    {"White", zevra::ModuleId::White},
    {"Alpha", zevra::ModuleId::Alpha},
    {"Black", zevra::ModuleId::Black},
};

bool FindModule(const char* name, zevra::ModuleId& id) {
    for (const NamedModule& module : kNamedModules) {
        if (std::strcmp(name, module.name) == 0) {
            id = module.id;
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
