// A filter module that ends or stalls its own process inside PluginMain, as a
// faulty module may: the White module's property list, and a pass that calls
// exit(0), calls _exit(3), or sleeps a second before leaving the image alone,
// or talks on standard output and takes a second and a half to leave it alone.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/module_binding.h"

#define ZEVRA_ENDING_exit_zero 1
#define ZEVRA_ENDING_exit_three 2
#define ZEVRA_ENDING_sleep 3
#define ZEVRA_ENDING_chatter 4
#define ZEVRA_ENDING_OF(name) ZEVRA_ENDING_OF_(name)
#define ZEVRA_ENDING_OF_(name) ZEVRA_ENDING_##name

namespace zevra {

namespace {

void EndingPass(const ImageBuffers&) {
#if ZEVRA_ENDING_OF(ZEVRA_TEST_ENDING) == ZEVRA_ENDING_exit_zero
    std::exit(0);
#elif ZEVRA_ENDING_OF(ZEVRA_TEST_ENDING) == ZEVRA_ENDING_exit_three
    _exit(3);
#elif ZEVRA_ENDING_OF(ZEVRA_TEST_ENDING) == ZEVRA_ENDING_sleep
    const timespec second = {1, 0};
    nanosleep(&second, nullptr);
#elif ZEVRA_ENDING_OF(ZEVRA_TEST_ENDING) == ZEVRA_ENDING_chatter
    std::puts("the module talks");
    std::fflush(stdout);
    const timespec while_ = {1, 500000000};
    nanosleep(&while_, nullptr);
#else
#error "ZEVRA_TEST_ENDING is exit_zero, exit_three, sleep or chatter"
#endif
}

}  // namespace

const ModuleBinding kModuleBinding = {"   Ending", EndingPass, nullptr};

}  // namespace zevra
