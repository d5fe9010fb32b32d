// One native module's property list, as a section of its own (".pipl"). The
// Windows modules carry theirs as a resource instead, written from the same
// table by write_property_list on the build machine.
#include "resources/property_list_builder.h"

#ifndef ZEVRA_MODULE_ID
#error "ZEVRA_MODULE_ID names the module (Depth, White, Alpha or Black)"
#endif

namespace zevra {
namespace {

constexpr Processor kProcessor = sizeof(void*) == 8 ? Processor::X86_64 : Processor::X86;
constexpr PropertyListBuffer kList = BuildPropertyList(Module(ModuleId::ZEVRA_MODULE_ID), kProcessor);

__attribute__((section(".pipl"), used)) constexpr PropertyListBytes<kList.size> kPropertyList =
    ExactBytes<kList.size>(kList);

}  // namespace
}  // namespace zevra
