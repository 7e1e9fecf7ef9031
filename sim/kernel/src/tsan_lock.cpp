// The race detector's build (VX_TSAN) only. The scheduler's own lock is the
// C library's, unseen by the detector: contexts hand it to one another at
// every switch; seen, it would order every context after every other and
// hide each race. Hidden, these bind only the emulation's own calls.
#include "tsan.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdint>

namespace {
using MutexFn = int (*)(void *);
MutexFn libc(const char *name)
{
    // the next definition after this library: the C library's, not the
    // detector's (which comes first)
    return reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void simk::race::forget(void *p, size_t n)
{
    auto lo = uintptr_t(p) & ~uintptr_t(4095);
    size_t len = (uintptr_t(p) + n - lo + 4095) & ~size_t(4095);
    void *m = mmap(reinterpret_cast<void *>(lo), len, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (m == reinterpret_cast<void *>(lo))
        munmap(m, len);
    else if (m != MAP_FAILED)
        munmap(m, len);
}

extern "C" {
__attribute__((visibility("hidden"))) int pthread_mutex_lock(void *m)
{
    static MutexFn fn = libc("pthread_mutex_lock");
    return fn(m);
}
__attribute__((visibility("hidden"))) int pthread_mutex_trylock(void *m)
{
    static MutexFn fn = libc("pthread_mutex_trylock");
    return fn(m);
}
__attribute__((visibility("hidden"))) int pthread_mutex_unlock(void *m)
{
    static MutexFn fn = libc("pthread_mutex_unlock");
    return fn(m);
}
}
