// The race detector's view of the emulation (the ThreadSanitizer build,
// VX_TSAN): each context is a fiber of its own, and the kernel's ordering
// (locks, wake-ups, hand-over of work, timers and threads) is told to it as
// acquire and release on the object that orders. The emulation itself is not
// instrumented: only the modules' own accesses, and the ones marked here for
// them (a kfifo's bytes and indices), are checked. Without VX_TSAN every
// call is empty.
#pragma once

#include <cstddef>

#ifdef VX_TSAN
extern "C" {
void *__tsan_get_current_fiber(void);
void *__tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void *fiber);
void __tsan_switch_to_fiber(void *fiber, unsigned flags);
void __tsan_set_fiber_name(void *fiber, const char *name);
void __tsan_acquire(void *addr);
void __tsan_release(void *addr);
void __tsan_func_entry(void *call_pc);
void __tsan_func_exit(void);
void __tsan_read_range(void *addr, unsigned long size);
void __tsan_write_range(void *addr, unsigned long size);
}
#endif

namespace simk::race {

#ifdef VX_TSAN
constexpr bool kOn = true;
// A switch itself orders nothing: only what the kernel would order does.
constexpr unsigned kNoSync = 1;
inline void acquire(const volatile void *o)
{
    __tsan_acquire(const_cast<void *>(o));
}
inline void release(const volatile void *o)
{
    __tsan_release(const_cast<void *>(o));
}
inline void *fiber_current()
{
    return __tsan_get_current_fiber();
}
inline void *fiber_create(const char *name)
{
    void *f = __tsan_create_fiber(0);
    __tsan_set_fiber_name(f, name);
    return f;
}
inline void fiber_destroy(void *f)
{
    if (f)
        __tsan_destroy_fiber(f);
}
inline void fiber_switch(void *f)
{
    if (f)
        __tsan_switch_to_fiber(f, kNoSync);
}
// Accesses made by the emulation on a module's behalf, reported at the
// module's call (caller: its return address).
struct Frame {
    explicit Frame(const void *caller) { __tsan_func_entry(const_cast<void *>(caller)); }
    ~Frame() { __tsan_func_exit(); }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
};
// Memory no longer mapped whose next mapping starts afresh (an unloaded
// module's): mapped once more and unmapped, through the detector.
void forget(void *p, size_t n);
inline void read(const volatile void *p, size_t n)
{
    if (n)
        __tsan_read_range(const_cast<void *>(p), n);
}
inline void write(const volatile void *p, size_t n)
{
    if (n)
        __tsan_write_range(const_cast<void *>(p), n);
}
#else
constexpr bool kOn = false;
inline void acquire(const volatile void *) {}
inline void release(const volatile void *) {}
inline void *fiber_current()
{
    return nullptr;
}
inline void *fiber_create(const char *)
{
    return nullptr;
}
inline void fiber_destroy(void *) {}
inline void fiber_switch(void *) {}
struct Frame {
    explicit Frame(const void *) {}
};
inline void forget(void *, size_t) {}
inline void read(const volatile void *, size_t) {}
inline void write(const volatile void *, size_t) {}
#endif

}  // namespace simk::race
