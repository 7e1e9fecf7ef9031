/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: limits and units. */
#ifndef VXSIM_LIMITS_H
#define VXSIM_LIMITS_H

#include <vxsim/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- limits and units ---- */
#ifndef INT_MAX
#define INT_MAX ((int)(~0U >> 1))
/* Written as -INT_MAX - 1 because the magnitude 2147483648 does not fit an int. This and the rest
   of the group are skipped if INT_MAX is already defined, so that definition's header must bring
   them. */
#define INT_MIN (-INT_MAX - 1)
#define UINT_MAX (~0U)
#define LONG_MAX ((long)(~0UL >> 1))
#define LONG_MIN (-LONG_MAX - 1)
#define ULONG_MAX (~0UL)
#define LLONG_MAX ((long long)(~0ULL >> 1))
#define LLONG_MIN (-LLONG_MAX - 1)
#define ULLONG_MAX (~0ULL)
#endif
/* The cast cuts ~0U to 8 bits, 255; halved it gives S8_MAX 127, and S8_MIN is -128. Because of the
   casts these cannot be used in #if. */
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
/* Clears the low 12 bits: 0x1234 becomes 0x1000. */
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define KTIME_MAX ((s64)~((u64)1 << 63))
/* 9223372036 seconds, about 292 years. */
#define KTIME_SEC_MAX (KTIME_MAX / NSEC_PER_SEC)
#define TIME64_MAX ((s64)~((u64)1 << 63))

#ifdef __cplusplus
}
#endif
#endif
