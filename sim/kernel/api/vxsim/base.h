/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: basic types, compiler words, errors, bits, lists, printk. */
#ifndef VXSIM_BASE_H
#define VXSIM_BASE_H

#ifdef __cplusplus
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
extern "C" {
#endif

/* ---- types ---- */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
/* This is unsigned long long, a distinct type from unsigned long although both have 64 bits here,
   so formats need %llu and min() of the two draws a warning. */
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;
typedef u8 __u8;
typedef u16 __u16;
typedef u32 __u32;
typedef u64 __u64;
typedef s8 __s8;
typedef s16 __s16;
typedef s32 __s32;
typedef s64 __s64;
/* The byte-order types are plain aliases without __bitwise; they document intent but do not stop a
   mix with host-order values. */
typedef u16 __le16;
typedef u16 __be16;
typedef u32 __le32;
typedef u32 __be32;
typedef u64 __le64;
typedef u64 __be64;
typedef unsigned int gfp_t;
typedef unsigned short umode_t;
typedef long long __kernel_loff_t;
typedef u32 __kernel_dev_t;
typedef s64 time64_t;
typedef s64 ktime_t;
typedef u64 phys_addr_t;
typedef u64 resource_size_t;
typedef u32 phandle;
typedef unsigned long irq_hw_number_t;
/* Wrapping the integer in a struct keeps plain arithmetic off it. The atomic macros reach for a
   member named counter, so refcount_t, whose member is refs, does not compile with them. */
typedef struct { int counter; } atomic_t;
typedef struct { long counter; } atomic_long_t;
typedef struct { s64 counter; } atomic64_t;
typedef struct { int refs; } refcount_t;

#ifndef __cplusplus
/* Kernel C takes no libc headers here and defines these names itself; C++ has them from the
   headers included at the top. */
typedef __SIZE_TYPE__ size_t;
typedef long ssize_t;
typedef long ptrdiff_t;
typedef unsigned long uintptr_t;
typedef int pid_t;
typedef long off_t;
typedef __kernel_loff_t loff_t;
typedef __kernel_dev_t dev_t;
typedef _Bool bool;
enum { false = 0, true = 1 };
#define NULL ((void *)0)
#define offsetof(TYPE, MEMBER) __builtin_offsetof(TYPE, MEMBER)
typedef __builtin_va_list va_list;
#define va_start(v, l) __builtin_va_start(v, l)
#define va_end(v) __builtin_va_end(v)
#define va_arg(v, T) __builtin_va_arg(v, T)
#define va_copy(d, s) __builtin_va_copy(d, s)
#endif

/* ---- compiler words; sparse annotations vanish under gcc ---- */
#ifdef __CHECKER__
#define __user __attribute__((noderef, address_space(__user)))
/* Under sparse the pointer gets its own address space and may not be dereferenced directly, so a
   missing accessor call or a mixed-up pointer is reported. */
#define __iomem __attribute__((noderef, address_space(__iomem)))
#define __force __attribute__((force))
#define __rcu __attribute__((noderef, address_space(__rcu)))
#define __bitwise __attribute__((bitwise))
/* The two numbers are the lock count on entry and on exit: 1,1 is held throughout, 0,1 is taken
   inside and 1,0 is dropped inside. */
#define __must_hold(x) __attribute__((context(x, 1, 1)))
#define __acquires(x) __attribute__((context(x, 0, 1)))
#define __releases(x) __attribute__((context(x, 1, 0)))
#else
#define __user
#define __iomem
#define __force
#define __rcu
#define __bitwise
#define __must_hold(x)
#define __acquires(x)
#define __releases(x)
#endif
#ifndef __printf
/* a is the position of the format and b that of the first argument to check; b = 0 is for va_list
   functions, where only the format string itself can be checked. */
#define __printf(a, b) __attribute__((__format__(printf, a, b)))
#endif
#ifndef __scanf
#define __scanf(a, b) __attribute__((__format__(scanf, a, b)))
#endif
#ifndef __noreturn
#define __noreturn __attribute__((__noreturn__))
#endif
/* Kept apart from unlikely(), which C++ does not get, because IS_ERR_VALUE and WARN_ON below need
   it in both languages. */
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
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#endif
/* Emits no instruction; the memory clobber stops the compiler from keeping memory values in
   registers or moving accesses across this point. */
#define barrier() __asm__ __volatile__("" : : : "memory")
#define smp_mb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
/* The read and write barriers are full fences too, which is stronger than their names ask for. */
#define smp_rmb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_wmb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define mb() smp_mb()
#define rmb() smp_rmb()
#define wmb() smp_wmb()
/* What was written before this store is visible to a thread whose smp_load_acquire reads the
   stored value. */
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
/* The entry and exit hooks keep the detector's own call stack; a function that is not instrumented
   has to call them itself to appear in reports. */
void __tsan_func_entry(void *call_pc);
void __tsan_func_exit(void);
void __tsan_atomic8_store(volatile __u8 *a, __u8 v, int mo);
void __tsan_atomic16_store(volatile __u16 *a, __u16 v, int mo);
void __tsan_atomic32_store(volatile __u32 *a, __u32 v, int mo);
void __tsan_atomic64_store(volatile __u64 *a, __u64 v, int mo);
/* The attribute hides the load from the detector, and noinline keeps the body from being merged
   into an instrumented caller. */
static __attribute__((__no_sanitize_thread__, __noinline__, __unused__)) void
__vx_read_once_size(const volatile void *p, void *res, int size)
{
	switch (size) {
	case 1: *(__u8 *)res = *(const volatile __u8 *)p; break;
	case 2: *(__u16 *)res = *(const volatile __u16 *)p; break;
	case 4: *(__u32 *)res = *(const volatile __u32 *)p; break;
	case 8: *(__u64 *)res = *(const volatile __u64 *)p; break;
	/* Other sizes are copied bytewise in effect, with no promise of a single access, so a
	   concurrent writer may leave a mix of old and new bytes. */
	default: __builtin_memcpy(res, (const void *)p, size); break;
	}
	/* This comes after the load: taken earlier, it would miss a release made between the two, and
	   the data published with the value just read would be reported as a race. */
	__tsan_acquire((void *)p);
}
static __attribute__((__no_sanitize_thread__, __noinline__, __unused__)) void
__vx_write_once_size(volatile void *p, const void *res, int size)
{
	/* The store below is attributed to the line that used WRITE_ONCE, since the caller's return
	   address is pushed by hand. Each entry needs the matching exit at the end, or the detector's
	   stack drifts. */
	__tsan_func_entry(__builtin_return_address(0));
	switch (size) {
	/* The last argument, 0, is the relaxed order, so the store is atomic but publishes nothing
	   written before it. */
	case 1: __tsan_atomic8_store((volatile __u8 *)p, *(const __u8 *)res, 0); break;
	case 2: __tsan_atomic16_store((volatile __u16 *)p, *(const __u16 *)res, 0); break;
	case 4: __tsan_atomic32_store((volatile __u32 *)p, *(const __u32 *)res, 0); break;
	case 8: __tsan_atomic64_store((volatile __u64 *)p, *(const __u64 *)res, 0); break;
	default: __builtin_memcpy((void *)p, res, size); break;
	}
	__tsan_func_exit();
}
/* The helper fills the union through its byte array, so this also works when x is const-qualified
   and __val cannot be assigned. sizeof(x) picks the access width in the helper. */
#define READ_ONCE(x) ({ union { __typeof__(x) __val; char __c[sizeof(x)]; } __u; \
	__vx_read_once_size(&(x), __u.__c, sizeof(x)); __u.__val; })
#define WRITE_ONCE(x, val) do { union { __typeof__(x) __val; char __c[sizeof(x)]; } __u = \
	{ .__val = (val) }; __vx_write_once_size(&(x), __u.__c, sizeof(x)); } while (0)
#else
/* The volatile cast makes the compiler perform the load exactly where it is written, neither
   repeated nor dropped. It gives no ordering between CPUs. */
#define READ_ONCE(x) (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, val) do { *(volatile __typeof__(x) *)&(x) = (val); } while (0)
#endif
#define __stringify_1(x...) #x
/* The extra level expands the argument before # is applied: __stringify(PAGE_SHIFT) gives "12",
   while __stringify_1(PAGE_SHIFT) would give "PAGE_SHIFT". */
#define __stringify(x...) __stringify_1(x)
#define __PASTE_(a, b) a##b
#define __PASTE(a, b) __PASTE_(a, b)
/* __COUNTER__ grows with each expansion, so two uses on one source line still get different names.
   The nested __PASTE is needed to expand it before pasting. */
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)
/* A true condition makes the array size 1 - 2 = -1, which does not compile; a false one gives size
   1 and no code. The condition has to be a compile-time constant. */
#define BUILD_BUG_ON(cond) ((void)sizeof(char[1 - 2 * !!(cond)]))
#define BUILD_BUG_ON_MSG(cond, msg) BUILD_BUG_ON(cond)
#ifndef __cplusplus
/* The text of the expression serves as the message; a message passed by the caller is dropped. */
#define static_assert(expr, ...) _Static_assert(expr, #expr)
#endif
/* Comparing pointers to two different types makes the compiler complain; otherwise the value is 1.
   x appears only inside __typeof__, so its side effects do not happen. */
#define typecheck(type, x) ({ type __dummy; __typeof__(x) __dummy2; (void)(&__dummy == &__dummy2); 1; })

/* ---- limits and units ---- */
#ifndef INT_MAX
#define INT_MAX ((int)(~0U >> 1))
/* Written as a subtraction because 2147483648 does not fit an int, so negating that literal would
   give a wider type. */
#define INT_MIN (-INT_MAX - 1)
#define UINT_MAX (~0U)
#define LONG_MAX ((long)(~0UL >> 1))
#define LONG_MIN (-LONG_MAX - 1)
#define ULONG_MAX (~0UL)
#define LLONG_MAX ((long long)(~0ULL >> 1))
#define LLONG_MIN (-LLONG_MAX - 1)
#define ULLONG_MAX (~0ULL)
#endif
/* The cast cuts ~0U down to 255, and the signed maximum is that shifted right once, 127. The 16-,
   32- and 64-bit limits follow the same pattern. */
#define U8_MAX ((u8)~0U)
#define S8_MAX ((s8)(U8_MAX >> 1))
#define S8_MIN ((s8)(-S8_MAX - 1))
#define U16_MAX ((u16)~0U)
#define S16_MAX ((s16)(U16_MAX >> 1))
#define S16_MIN ((s16)(-S16_MAX - 1))
#define U32_MAX ((u32)~0U)
#define S32_MAX ((s32)(U32_MAX >> 1))
#define S32_MIN ((s32)(-S32_MAX - 1))
#define U64_MAX ((u64)~0ULL)
#define S64_MAX ((s64)(U64_MAX >> 1))
#define S64_MIN ((s64)(-S64_MAX - 1))
#define PAGE_SIZE 4096UL
#define PAGE_SHIFT 12
/* Clears the low 12 bits, giving the start of the page: 0x1234 & PAGE_MASK is 0x1000. */
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define KTIME_MAX ((s64)~((u64)1 << 63))
/* The whole seconds that fit a signed 64-bit nanosecond count: 9223372036, about 292 years. */
#define KTIME_SEC_MAX (KTIME_MAX / NSEC_PER_SEC)
#define TIME64_MAX ((s64)~((u64)1 << 63))

/* ---- errno ---- */
#ifndef EPERM
#define EPERM 1
/* The guard tests EPERM alone, so in C++, where errno.h has defined it, this whole table is
   skipped. The values have to agree with the libc ones, as both languages exchange them. */
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define EIO 5
#define ENXIO 6
#define E2BIG 7
#define ENOEXEC 8
#define EBADF 9
#define ECHILD 10
#define EAGAIN 11
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define EXDEV 18
#define ENODEV 19
#define ENOTDIR 20
#define EISDIR 21
#define EINVAL 22
#define ENFILE 23
#define EMFILE 24
#define ENOTTY 25
#define EFBIG 27
#define ENOSPC 28
#define ESPIPE 29
#define EROFS 30
#define EPIPE 32
#define EDOM 33
#define ERANGE 34
#define EDEADLK 35
#define ENAMETOOLONG 36
#define ENOSYS 38
#define ENOTEMPTY 39
#define ENODATA 61
#define ETIME 62
#define ENOLINK 67
#define EPROTO 71
#define EBADMSG 74
#define EOVERFLOW 75
#define EILSEQ 84
#define ENOTSUP 95
/* The same number as ENOTSUP, so a switch cannot have a case for each. */
#define EOPNOTSUPP 95
#define EADDRINUSE 98
#define ENOBUFS 105
#define ETIMEDOUT 110
#define EALREADY 114
#define EINPROGRESS 115
#define ECANCELED 125
#endif
#ifndef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
#endif
/* These codes lie outside the errno.h guard because libc does not supply them. In the kernel they
   are internal and are not meant to reach user space. */
#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ENOIOCTLCMD 515
#define EPROBE_DEFER 517
/* Not the same as ENOTSUP: this one is 524 and the other is 95, so a test for one misses the
   other. */
#define ENOTSUPP 524

#define MAX_ERRNO 4095
/* Error codes live in the top 4095 values of the address range. -22 becomes 0xffffffffffffffea,
   which is at or above 0xfffffffffffff001 and so counts as an error; NULL does not. */
#define IS_ERR_VALUE(x) __vx_unlikely((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)
/* Expects a negative errno. ERR_PTR(0) is simply NULL, which IS_ERR does not treat as an error. */
static inline void *ERR_PTR(long error) { return (void *)error; }
/* The result is an error code only if IS_ERR holds; for an ordinary pointer it is just the address
   as a number. */
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
static inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR_VALUE((unsigned long)ptr);
}
/* Passes an error pointer on as another pointer type without decoding it; the value stays the same
   and only const is dropped. */
static inline void *ERR_CAST(const void *ptr) { return (void *)ptr; }
/* NULL gives 0 here, just as a valid pointer does, so a caller for whom NULL means failure must
   test for it separately. */
static inline int PTR_ERR_OR_ZERO(const void *ptr) { return IS_ERR(ptr) ? (int)PTR_ERR(ptr) : 0; }

/* ---- bits and arithmetic ---- */
#define BITS_PER_LONG 64
#define BITS_PER_BYTE 8
#define BIT(nr) (1UL << (nr))
#define BIT_ULL(nr) (1ULL << (nr))
/* Together with BIT_WORD this addresses a bit in an array of longs: bit 70 is word 1, mask 1 << 6.
   BIT() has no such wrap, and its shift is undefined from 64 on. */
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
/* The left part clears the bits below l and the right part those above h. GENMASK(7, 4) is ...fff0
   & 0xff = 0xf0. Needs 0 <= l <= h <= 63, or a shift goes out of range. */
#define GENMASK(h, l) (((~0UL) - (1UL << (l)) + 1) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l) (((~0ULL) - (1ULL << (l)) + 1) & (~0ULL >> (63 - (h))))
/* Index of the lowest set bit, 4 for 0xf0. A zero mask gives -1, which the FIELD macros cannot
   shift by, so their mask must be nonzero. */
#define __bf_shf(x) (__builtin_ffsll(x) - 1)
/* Bits that do not fit the field are dropped silently: with mask 0xf0, both 3 and 0x13 give 0x30. */
#define FIELD_PREP(mask, val) (((__typeof__(mask))(val) << __bf_shf(mask)) & (mask))
/* The reverse of FIELD_PREP: mask 0xf0 on 0xab gives 0xa. */
#define FIELD_GET(mask, reg) ((__typeof__(mask))(((reg) & (mask)) >> __bf_shf(mask)))
/* Meant for real arrays only; a pointer, including an array parameter, compiles too but does not
   yield the element count. */
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
/* 10 over 4 is 13 / 4 = 3. The sum n + d - 1 must not overflow, and d is evaluated twice. */
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define DIV_ROUND_UP_ULL(ll, d) div_u64((ll) + (d) - 1, (d))
#define DIV_ROUND_CLOSEST(x, divisor) ({ \
	__typeof__(x) __x = (x); __typeof__(divisor) __d = (divisor); \
	((__x > 0) == (__d > 0)) ? ((__x + (__d / 2)) / __d) : ((__x - (__d / 2)) / __d); })
/* Rounds up to a multiple of a, which must be a power of two: ALIGN(13, 8) is 20 & ~7 = 16.
   Casting a to the type of x keeps the inverted mask as wide as x; a narrower unsigned mask would
   clear the high bits. */
#define ALIGN(x, a) (((x) + ((__typeof__(x))(a) - 1)) & ~((__typeof__(x))(a) - 1))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__(x))(a) - 1)) == 0)
#define lower_32_bits(n) ((u32)((n) & 0xffffffff))
/* Two shifts by 16 instead of one by 32, so that a 32-bit n gives 0 and not an undefined shift. */
#define upper_32_bits(n) ((u32)(((n) >> 16) >> 16))
#define swab16(x) __builtin_bswap16(x)
#define swab32(x) __builtin_bswap32(x)
/* The host is taken to be little-endian: big-endian conversions swap the bytes, in both directions
   alike, while the little-endian ones are only casts. */
#define cpu_to_be16(x) ((__be16)__builtin_bswap16(x))
#define be16_to_cpu(x) ((u16)__builtin_bswap16(x))
#define cpu_to_be32(x) ((__be32)__builtin_bswap32(x))
#define be32_to_cpu(x) ((u32)__builtin_bswap32(x))
#define cpu_to_le16(x) ((__le16)(x))
#define le16_to_cpu(x) ((u16)(x))
#define cpu_to_le32(x) ((__le32)(x))
#define le32_to_cpu(x) ((u32)(x))

#ifndef __cplusplus
/* Each argument is evaluated once, into a local. The otherwise useless pointer comparison makes
   the compiler warn when the types differ, for instance signed against unsigned. */
#define min(x, y) ({ __typeof__(x) _min1 = (x); __typeof__(y) _min2 = (y); \
	(void)(&_min1 == &_min2); _min1 < _min2 ? _min1 : _min2; })
#define max(x, y) ({ __typeof__(x) _max1 = (x); __typeof__(y) _max2 = (y); \
	(void)(&_max1 == &_max2); _max1 > _max2 ? _max1 : _max2; })
/* Both values are converted before they are compared, so the type matters: min_t(u32, -1, 5) is 5,
   because -1 turns into 4294967295. */
#define min_t(type, x, y) ({ type __min1 = (x); type __min2 = (y); __min1 < __min2 ? __min1 : __min2; })
#define max_t(type, x, y) ({ type __max1 = (x); type __max2 = (y); __max1 > __max2 ? __max1 : __max2; })
/* The lower bound is applied first and the upper one last, so if lo exceeds hi the result is hi. */
#define clamp(val, lo, hi) min((__typeof__(val))max(val, lo), hi)
#define clamp_t(type, val, lo, hi) min_t(type, max_t(type, val, lo), hi)
#define clamp_val(val, lo, hi) clamp_t(__typeof__(val), val, lo, hi)
#define min3(x, y, z) min((__typeof__(x))min(x, y), z)
#define max3(x, y, z) max((__typeof__(x))max(x, y), z)
/* a and b are each evaluated twice, so neither may have side effects. */
#define swap(a, b) do { __typeof__(a) __tmp = (a); (a) = (b); (b) = __tmp; } while (0)
#define abs(x) ({ __typeof__(x) __abs_x = (x); __abs_x < 0 ? -__abs_x : __abs_x; })
#endif

/* C division truncates toward zero and the remainder takes the sign of the dividend: -7 by 2 gives
   -3 with remainder -1. A divisor of 0 is not checked in these helpers. */
static inline s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	*remainder = (s32)(dividend % divisor);
	return dividend / divisor;
}
static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	*remainder = (u32)(dividend % divisor);
	return dividend / divisor;
}
static inline s64 div_s64(s64 dividend, s32 divisor) { return dividend / divisor; }
static inline u64 div_u64(u64 dividend, u32 divisor) { return dividend / divisor; }
static inline s64 div64_s64(s64 dividend, s64 divisor) { return dividend / divisor; }
static inline u64 div64_u64(u64 dividend, u64 divisor) { return dividend / divisor; }
static inline u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}
static inline s64 div64_s64_rem(s64 dividend, s64 divisor, s64 *remainder)
{
	*remainder = dividend % divisor;
	return dividend / divisor;
}
#define div64_long(x, y) div64_s64((x), (y))
#define div64_ul(x, y) div64_u64((x), (y))
/* do_div: n becomes the quotient, the remainder is the result */
#define do_div(n, base) ({ u32 __base = (base); u32 __rem = (u32)((n) % __base); \
	(n) = (n) / __base; __rem; })
/* Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 = 0, but 12 & 11 = 8. Zero would
   pass that test and is ruled out first. */
static inline bool is_power_of_2(unsigned long n) { return n != 0 && ((n & (n - 1)) == 0); }
static inline unsigned long __roundup_pow_of_two(unsigned long n)
{
	/* Using n - 1 lets an exact power stay as it is: 8 gives 1 << (64 - 61) = 8, and 9 gives 1 <<
	   (64 - 60) = 16. Values up to 1 return early because clz of 0 is undefined. n must not exceed
	   1 << 63. */
	return n <= 1 ? 1UL : 1UL << (64 - __builtin_clzl(n - 1));
}
#define roundup_pow_of_two(n) __roundup_pow_of_two(n)
static inline unsigned long __rounddown_pow_of_two(unsigned long n)
{
	/* Keeps only the top set bit, so 9 becomes 1 << (63 - 60) = 8. n must not be 0, for which clz
	   is undefined. */
	return 1UL << (63 - __builtin_clzl(n));
}
#define rounddown_pow_of_two(n) __rounddown_pow_of_two(n)
/* Rounds down, so 9 gives 3; 0 gives -1 in place of an undefined clz. n is evaluated twice. */
#define ilog2(n) ((n) ? 63 - __builtin_clzll((u64)(n)) : -1)
/* Counts bits from 1, so that 0 can mean no bit set: 1 gives 1 and 0x80000000 gives 32. The cast
   means only the low 32 bits of x are looked at. */
#define fls(x) ((x) ? 32 - __builtin_clz((unsigned int)(x)) : 0)
#define ffs(x) __builtin_ffs(x)
#define hweight32(x) __builtin_popcount(x)
#define hweight64(x) __builtin_popcountll(x)

/* Steps back from the member to the start of its structure. The cast through void * removes type
   checks, so a ptr that is not really that member gives a wrong address without a warning. */
#define container_of(ptr, type, member) \
	((type *)(void *)((char *)(ptr) - __builtin_offsetof(type, member)))
#define container_of_const(ptr, type, member) container_of(ptr, type, member)
/* The operand of sizeof is not evaluated, so the null pointer is not dereferenced. */
#define sizeof_field(TYPE, MEMBER) sizeof((((TYPE *)0)->MEMBER))

/* ---- lists ---- */
struct list_head {
	/* Lists are circular and the head is a node of the same type. An empty list is a head pointing
	   at itself, so insertion and removal need no null checks. */
	struct list_head *next, *prev;
};
struct hlist_head {
	struct hlist_node *first;
};
struct hlist_node {
	/* pprev holds the address of the pointer that leads here, either the previous node's next or
	   the head's first, so a node can be unlinked without knowing its head. */
	struct hlist_node *next, **pprev;
};
/* Two distinct non-null values left in a removed entry, so that following a stale link stands out
   and shows which of the two was used. */
#define LIST_POISON1 ((struct list_head *)(0x100 + 0xdead000000000000UL))
#define LIST_POISON2 ((struct list_head *)(0x122 + 0xdead000000000000UL))
#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)
static inline void INIT_LIST_HEAD(struct list_head *list)
{
	/* Pairs with the READ_ONCE in list_empty, which may look at the head while another context
	   changes it. */
	WRITE_ONCE(list->next, list);
	list->prev = list;
}
/* prev and next must be neighbours already; entry's old links are overwritten without a look, so
   it must not be on another list. */
static inline void __list_add(struct list_head *entry, struct list_head *prev,
			      struct list_head *next)
{
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	/* Stored last, so the forward link appears only after entry's own links are written. It is not
	   a release store, so concurrent walkers need a lock or other ordering. */
	WRITE_ONCE(prev->next, entry);
}
/* Inserts right after the head, so a forward walk meets the newest entry first, as in a stack. */
static inline void list_add(struct list_head *entry, struct list_head *head)
{
	__list_add(entry, head, head->next);
}
/* The slot before the head is the tail of the circle, so a forward walk meets entries in order of
   insertion, as in a queue. */
static inline void list_add_tail(struct list_head *entry, struct list_head *head)
{
	__list_add(entry, head->prev, head);
}
/* Joins the two neighbours and leaves the removed entry's own pointers stale; the callers poison
   them, reset them or link them again. */
static inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}
static inline void __list_del_entry(struct list_head *entry)
{
	__list_del(entry->prev, entry->next);
}
/* The entry is left poisoned, so list_empty() on it is false and it must not be deleted again. Use
   list_del_init for an entry that will be tested or removed later. */
static inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}
/* The entry ends up pointing at itself, so list_empty() on it is true and removing it once more
   changes nothing. */
static inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}
/* The entry must be linked already, or at least initialised, since it is unlinked through its own
   pointers first. Both lists need the caller's protection. */
static inline void list_move(struct list_head *list, struct list_head *head)
{
	__list_del_entry(list);
	list_add(list, head);
}
static inline void list_move_tail(struct list_head *list, struct list_head *head)
{
	__list_del_entry(list);
	list_add_tail(list, head);
}
/* Also works on an entry, where it tells whether list_del_init or INIT_LIST_HEAD left it unlinked. */
static inline int list_empty(const struct list_head *head)
{
	return READ_ONCE(head->next) == head;
}
static inline int list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}
static inline int list_is_singular(const struct list_head *head)
{
	/* next equals prev for one entry, but also for none, where both are the head; hence the test
	   for empty first. */
	return !list_empty(head) && (head->next == head->prev);
}
#define list_entry(ptr, type, member) container_of(ptr, type, member)
/* Needs a non-empty list: on an empty one next is the head itself, and the result is a bogus
   structure computed around it, not NULL. */
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
/* next is read once, so the test for empty and the returned entry refer to the same node even if
   the list changes in between. */
#define list_first_entry_or_null(ptr, type, member) ({ \
	struct list_head *head__ = (ptr); struct list_head *pos__ = READ_ONCE(head__->next); \
	pos__ != head__ ? list_entry(pos__, type, member) : NULL; })
#define list_next_entry(pos, member) list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_prev_entry(pos, member) list_entry((pos)->member.prev, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&pos->member == (head))
/* The step reads pos->next after the body has run, so the body must not remove or free pos; the
   _safe form is for that. */
#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
/* n is fetched before the body runs, so the body may remove pos. It must not remove n, and this is
   no protection against other contexts. */
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
/* After a full walk pos is not NULL but an address computed from the head, so it must not be used
   as an entry unless the loop was left early. */
#define list_for_each_entry(pos, head, member) \
	for (pos = list_first_entry(head, __typeof__(*pos), member); \
	     !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
#define list_for_each_entry_reverse(pos, head, member) \
	for (pos = list_last_entry(head, __typeof__(*pos), member); \
	     !list_entry_is_head(pos, head, member); pos = list_prev_entry(pos, member))
/* n is read ahead so that pos can be freed in the body. In the last round n is computed from the
   head, and only its address is compared. */
#define list_for_each_entry_safe(pos, n, head, member) \
	for (pos = list_first_entry(head, __typeof__(*pos), member), \
	     n = list_next_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_next_entry(n, member))
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = NULL)
#define HLIST_HEAD_INIT { .first = NULL }
static inline void INIT_HLIST_NODE(struct hlist_node *h)
{
	/* A null pprev marks a node that is on no list, since a linked node has the address of some
	   pointer there. */
	h->next = NULL;
	h->pprev = NULL;
}

/* ---- printk ---- */
#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
/* The level is a prefix joined by string concatenation, so there is no comma after it in a call;
   the message then starts with byte 1 and the digit. */
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

int _printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, __builtin_va_list args) __printf(1, 0);
#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
/* The dead call keeps the format and its arguments checked by the compiler, but they are not
   evaluated at run time. The value is 0. */
#define no_printk(fmt, ...) ({ if (0) _printk(fmt, ##__VA_ARGS__); 0; })
#ifndef pr_fmt
/* Code that wants a prefix defines pr_fmt before including this header; the pr_ macros put it in
   front of the format, at compile time. */
#define pr_fmt(fmt) fmt
#endif
#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warning(fmt, ...) pr_warn(fmt, ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
/* Leaves out pr_fmt, because the text continues a line that already has its prefix. */
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
#ifdef DEBUG
#define pr_debug(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#else
/* Without DEBUG the arguments are not evaluated, so they must not carry side effects that the code
   depends on. */
#define pr_debug(fmt, ...) no_printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#endif
#define pr_devel(fmt, ...) no_printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
/* No limiting takes place: the _ratelimited and _once forms print on each call. */
#define printk_ratelimited(fmt, ...) printk(fmt, ##__VA_ARGS__)
#define pr_err_ratelimited(fmt, ...) pr_err(fmt, ##__VA_ARGS__)
#define pr_warn_ratelimited(fmt, ...) pr_warn(fmt, ##__VA_ARGS__)
#define pr_info_ratelimited(fmt, ...) pr_info(fmt, ##__VA_ARGS__)
#define pr_err_once(fmt, ...) pr_err(fmt, ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) pr_warn(fmt, ##__VA_ARGS__)
#define pr_info_once(fmt, ...) pr_info(fmt, ##__VA_ARGS__)

/* WARN and BUG report a violation to the running test */
void __vx_warn(const char *file, int line, const char *cond);
/* Being noreturn, it lets the compiler treat the code after BUG() as unreachable, so the
   implementation must not come back. */
void __vx_bug(const char *file, int line) __noreturn;
/* cond is evaluated once, and its truth is the value of the macro, so it can stand inside an if
   that handles the failure. The report carries the text of the condition. */
#define WARN_ON(cond) ({ int __ret_warn = !!(cond); \
	if (__vx_unlikely(__ret_warn)) __vx_warn(__FILE__, __LINE__, #cond); __vx_unlikely(__ret_warn); })
/* Reports each time, not just the first. WARN and WARN_ONCE below also drop their message, so its
   arguments are not evaluated. */
#define WARN_ON_ONCE(cond) WARN_ON(cond)
#define WARN(cond, fmt...) WARN_ON(cond)
#define WARN_ONCE(cond, fmt...) WARN_ON(cond)
#define BUG() __vx_bug(__FILE__, __LINE__)
#define BUG_ON(cond) do { if (__vx_unlikely(cond)) BUG(); } while (0)
void dump_stack(void);
#define might_sleep() __vx_might_sleep("might_sleep")
void __vx_might_sleep(const char *call);
void cond_resched(void);

/* ---- strings and number parsing (libc supplies the plain ones) ---- */
#ifndef __cplusplus
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t maxlen);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
char *strcpy(char *dest, const char *src);
char *strncpy(char *dest, const char *src, size_t n);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
char *strpbrk(const char *s, const char *accept);
char *strsep(char **s, const char *delim);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
/* the kernel's own printf and scanf dialects, not the C library's */
#define sprintf __vx_sprintf
/* These renames apply to kernel C only; C++ keeps the libc functions and calls the __vx_ names
   when it wants the kernel's formats. */
#define snprintf __vx_snprintf
#define vsprintf __vx_vsprintf
#define vsnprintf __vx_vsnprintf
#define sscanf __vx_sscanf
#define vsscanf __vx_vsscanf
#endif
int __vx_sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int __vx_snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int __vx_vsprintf(char *buf, const char *fmt, __builtin_va_list args) __printf(2, 0);
int __vx_vsnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args) __printf(3, 0);
int __vx_sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);
int __vx_vsscanf(const char *buf, const char *fmt, __builtin_va_list args) __scanf(2, 0);
/* By the kernel's contract this returns the characters really stored, not the length that was
   wanted: "hello" into 4 bytes gives 3, where snprintf gives 5. That makes it fit for adding up
   offsets into a buffer. */
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vscnprintf(char *buf, size_t size, const char *fmt, __builtin_va_list args) __printf(3, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
char *strnstr(const char *haystack, const char *needle, size_t len);
/* By the kernel's contract the result is terminated if count is not 0, and a cut copy returns
   -E2BIG, so the result must not be added to an offset unchecked. */
long strscpy(char *dest, const char *src, size_t count);
size_t strlcpy(char *dest, const char *src, size_t size);
char *strim(char *s);
char *skip_spaces(const char *str);
int sysfs_streq(const char *a, const char *b);
int match_string(const char *const *array, size_t n, const char *string);
int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
int kstrtoll(const char *s, unsigned int base, long long *res);
int kstrtoul(const char *s, unsigned int base, unsigned long *res);
int kstrtol(const char *s, unsigned int base, long *res);
int kstrtouint(const char *s, unsigned int base, unsigned int *res);
int kstrtoint(const char *s, unsigned int base, int *res);
int kstrtou16(const char *s, unsigned int base, u16 *res);
int kstrtos16(const char *s, unsigned int base, s16 *res);
int kstrtou8(const char *s, unsigned int base, u8 *res);
int kstrtos8(const char *s, unsigned int base, s8 *res);
int kstrtobool(const char *s, bool *res);
/* Needs no cast because u32 is unsigned int; a pointer to another type still draws a warning. */
#define kstrtou32(s, base, res) kstrtouint(s, base, res)
#define kstrtos32(s, base, res) kstrtoint(s, base, res)
/* The cast also admits a 64-bit unsigned long pointer, but it silences the compiler for narrower
   targets too, which would be overrun by the 8-byte store. */
#define kstrtou64(s, base, res) kstrtoull(s, base, (unsigned long long *)(res))
#define kstrtos64(s, base, res) kstrtoll(s, base, (long long *)(res))
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);

/* ---- character classes (libc supplies them to C++) ---- */
#ifndef __cplusplus
static inline int isdigit(int c) { return c >= '0' && c <= '9'; }
static inline int isxdigit(int c)
{
	return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static inline int islower(int c) { return c >= 'a' && c <= 'z'; }
static inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
static inline int isalpha(int c) { return islower(c) || isupper(c); }
static inline int isalnum(int c) { return isalpha(c) || isdigit(c); }
/* The range from tab to carriage return is codes 9 to 13, which takes in newline, vertical tab and
   form feed. */
static inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
/* ASCII only: bytes from 0x80 up are not printable, nor are negative values from a signed char.
   There is no table lookup, so a negative argument indexes nothing. */
static inline int isprint(int c) { return c >= 0x20 && c < 0x7f; }
static inline int ispunct(int c) { return isprint(c) && !isalnum(c) && c != ' '; }
/* The c >= 0 test matters for a signed char: without it bytes from 0x80 up, being negative, would
   count as control characters. */
static inline int iscntrl(int c) { return (c >= 0 && c < 0x20) || c == 0x7f; }
/* Characters other than A to Z come back unchanged, so callers need no isupper test first. */
static inline int tolower(int c) { return isupper(c) ? c - 'A' + 'a' : c; }
static inline int toupper(int c) { return islower(c) ? c - 'a' + 'A' : c; }
#endif

#ifdef __cplusplus
}
#endif
#endif
