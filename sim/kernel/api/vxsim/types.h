/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: basic types. */
#ifndef VXSIM_TYPES_H
#define VXSIM_TYPES_H

#ifdef __cplusplus
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- types ---- */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
/* long long rather than long, so the printf format is %llu even where long is also 64 bits wide. */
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
/* The byte-order types are plain aliases, so the compiler does not notice a missing swap between,
   say, __be16 and u16. */
typedef u16 __le16;
typedef u16 __be16;
typedef u32 __le32;
typedef u32 __be32;
typedef u64 __le64;
typedef u64 __be64;
typedef unsigned int gfp_t;
typedef unsigned short umode_t;
typedef long long __kernel_loff_t;
/* Declared for both languages, unlike dev_t below, which C++ takes from libc, where its width can
   differ. Use this name where C and C++ must agree on the layout. */
typedef u32 __kernel_dev_t;
typedef s64 time64_t;
typedef s64 ktime_t;
typedef u64 phys_addr_t;
typedef u64 resource_size_t;
typedef u32 phandle;
typedef unsigned long irq_hw_number_t;
/* Wrapping the counter in a structure makes plain arithmetic on an atomic_t a compile error, which
   pushes callers to the atomic operations. */
typedef struct { int counter; } atomic_t;
typedef struct { long counter; } atomic_long_t;
typedef struct { s64 counter; } atomic64_t;
typedef struct { int refs; } refcount_t;

#ifndef __cplusplus
/* From here on, C gets from compiler builtins and plain typedefs what C++ gets from the system
   headers included above. */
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

#ifdef __cplusplus
}
#endif
#endif
