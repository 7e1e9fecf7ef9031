// The race detector's settings (VX_TSAN), compiled into every program that
// links the emulation: the runtime reads them from the program itself. Only
// the modules are instrumented: the copies the emulation, the board and the
// tests make for themselves through the C library are not checked.
#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "sim.h"

extern "C" {

// After each report: the interleaving seed it came under, to replay it.
void __tsan_on_report(void *)
{
    std::optional<uint64_t> seed = sim::interleave_seed();
    if (!seed)
        return;
    char line[512];
    int n = std::snprintf(line, sizeof line,
                          "vxsim: data race under interleaving seed %llu; replay: %s\n",
                          (unsigned long long)*seed, sim::interleave_replay());
    if (n > 0)
        (void)!write(2, line, std::min(size_t(n), sizeof line - 1));
}

const char *__tsan_default_options()
{
    return "ignore_interceptors_accesses=1 history_size=4";
}

}  // extern "C"
