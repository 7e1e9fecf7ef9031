/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: compiler words; sparse annotations vanish under gcc. */
#ifndef VXSIM_COMPILER_H
#define VXSIM_COMPILER_H

#include <vxsim/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- compiler words; sparse annotations vanish under gcc ---- */
#ifdef __CHECKER__
#define __user __attribute__((noderef, address_space(__user)))
#define __iomem __attribute__((noderef, address_space(__iomem)))
#define __force __attribute__((force))
#define __rcu __attribute__((noderef, address_space(__rcu)))
#define __bitwise __attribute__((bitwise))
#else
#define __user
#define __iomem
#define __force
#define __rcu
#define __bitwise
#endif
#ifndef __printf
#define __printf(a, b) __attribute__((__format__(printf, a, b)))
#endif
#ifndef __scanf
#define __scanf(a, b) __attribute__((__format__(scanf, a, b)))
#endif
#ifndef __noreturn
#define __noreturn __attribute__((__noreturn__))
#endif
#define __vx_unlikely(x) __builtin_expect(!!(x), 0)
/* C++ code shares the libc namespace: these words are C-only */
#ifndef __cplusplus
#define __percpu
#define __kernel
#define __safe
#define __init
#define __exit
#define __initdata
#define __exitdata
#define __initconst
#define __ro_after_init
#define __read_mostly
#define __cold __attribute__((__cold__))
#define __always_inline inline __attribute__((__always_inline__))
#define noinline __attribute__((__noinline__))
#define __packed __attribute__((__packed__))
#define __aligned(x) __attribute__((__aligned__(x)))
#define __maybe_unused __attribute__((__unused__))
#define __always_unused __attribute__((__unused__))
#define __used __attribute__((__used__))
#define __must_check __attribute__((__warn_unused_result__))
#define __weak __attribute__((__weak__))
#define __section(s) __attribute__((__section__(s)))
#define fallthrough __attribute__((__fallthrough__))
#endif
#define smp_store_release(p, v) __atomic_store_n(p, v, __ATOMIC_RELEASE)
#define smp_load_acquire(p) __atomic_load_n(p, __ATOMIC_ACQUIRE)
#if defined(__SANITIZE_THREAD__) && !defined(__cplusplus)
/*
 * The race detector's build, with the kernel's KCSAN rules: a marked read
 * races with nothing, so it is made where the detector does not look; it
 * still takes what a release on the same word published (smp_store_release,
 * then READ_ONCE and a dependent load). A marked write is a relaxed atomic
 * store: a plain read of the word races with it, a marked access or an
 * aligned plain write (taken as atomic, tsan_module.c) does not.
 */
void __tsan_acquire(void *addr);
void __tsan_func_entry(void *call_pc);
void __tsan_func_exit(void);
void __tsan_atomic8_store(volatile __u8 *a, __u8 v, int mo);
void __tsan_atomic16_store(volatile __u16 *a, __u16 v, int mo);
void __tsan_atomic32_store(volatile __u32 *a, __u32 v, int mo);
void __tsan_atomic64_store(volatile __u64 *a, __u64 v, int mo);
static __attribute__((__no_sanitize_thread__, __noinline__, __unused__)) void
__vx_read_once_size(const volatile void *p, void *res, int size)
{
	switch (size) {
	case 1: *(__u8 *)res = *(const volatile __u8 *)p; break;
	case 2: *(__u16 *)res = *(const volatile __u16 *)p; break;
	case 4: *(__u32 *)res = *(const volatile __u32 *)p; break;
	case 8: *(__u64 *)res = *(const volatile __u64 *)p; break;
	default: __builtin_memcpy(res, (const void *)p, size); break;
	}
	__tsan_acquire((void *)p);
}
static __attribute__((__no_sanitize_thread__, __noinline__, __unused__)) void
__vx_write_once_size(volatile void *p, const void *res, int size)
{
	__tsan_func_entry(__builtin_return_address(0));
	switch (size) {
	case 1: __tsan_atomic8_store((volatile __u8 *)p, *(const __u8 *)res, 0); break;
	case 2: __tsan_atomic16_store((volatile __u16 *)p, *(const __u16 *)res, 0); break;
	case 4: __tsan_atomic32_store((volatile __u32 *)p, *(const __u32 *)res, 0); break;
	case 8: __tsan_atomic64_store((volatile __u64 *)p, *(const __u64 *)res, 0); break;
	default: __builtin_memcpy((void *)p, res, size); break;
	}
	__tsan_func_exit();
}
#define READ_ONCE(x) ({ union { __typeof__(x) __val; char __c[sizeof(x)]; } __u; \
	__vx_read_once_size(&(x), __u.__c, sizeof(x)); __u.__val; })
#define WRITE_ONCE(x, val) do { union { __typeof__(x) __val; char __c[sizeof(x)]; } __u = \
	{ .__val = (val) }; __vx_write_once_size(&(x), __u.__c, sizeof(x)); } while (0)
#else
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, val) do { *(volatile __typeof__(x) *)&(x) = (val); } while (0)
#endif
#define __stringify_1(x...) #x
#define __stringify(x...) __stringify_1(x)
#define __PASTE_(a, b) a##b
#define __PASTE(a, b) __PASTE_(a, b)
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)
#ifndef __cplusplus
#define static_assert(expr, ...) _Static_assert(expr, #expr)
#endif

#ifdef __cplusplus
}
#endif
#endif
