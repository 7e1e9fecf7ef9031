/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: bits and arithmetic. */
#ifndef VXSIM_BITS_H
#define VXSIM_BITS_H

#include <vxsim/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- bits and arithmetic ---- */
#define BITS_PER_LONG 64
#define BITS_PER_BYTE 8
#define BIT(nr) (1UL << (nr))
/* Pairs with BIT_WORD for bitmaps of several longs: bit 70 is in word 70 / 64 = 1, under mask 1UL
   << 6. */
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
/* Both ends are included: for GENMASK(7, 4) the subtraction leaves all bits from 4 up, and ~0UL >>
   56 cuts that to 0xf0. */
#define GENMASK(h, l) (((~0UL) - (1UL << (l)) + 1) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))

#ifndef __cplusplus
/* Each argument is evaluated once. The discarded pointer comparison makes the compiler warn when x
   and y differ in type. */
#define min(x, y) ({ __typeof__(x) _min1 = (x); __typeof__(y) _min2 = (y); \
	(void)(&_min1 == &_min2); _min1 < _min2 ? _min1 : _min2; })
#define max(x, y) ({ __typeof__(x) _max1 = (x); __typeof__(y) _max2 = (y); \
	(void)(&_max1 == &_max2); _max1 > _max2 ? _max1 : _max2; })
#define min_t(type, x, y) ({ type __min1 = (x); type __min2 = (y); __min1 < __min2 ? __min1 : __min2; })
#define clamp(val, lo, hi) min((__typeof__(val))max(val, lo), hi)
#define min3(x, y, z) min((__typeof__(x))min(x, y), z)
#define swap(a, b) do { __typeof__(a) __tmp = (a); (a) = (b); (b) = __tmp; } while (0)
#define abs(x) ({ __typeof__(x) __abs_x = (x); __abs_x < 0 ? -__abs_x : __abs_x; })
#endif

static inline s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	*remainder = (s32)(dividend % divisor);
	/* C division truncates toward zero: -7 by 2 gives -3, remainder -1. */
	return dividend / divisor;
}
static inline s64 div_s64(s64 dividend, s32 divisor) { return dividend / divisor; }
static inline s64 div64_s64(s64 dividend, s64 divisor) { return dividend / divisor; }
static inline bool is_power_of_2(unsigned long n) { return n != 0 && ((n & (n - 1)) == 0); }
static inline unsigned long __roundup_pow_of_two(unsigned long n)
{
	/* Subtracting 1 first keeps exact powers: 8 gives 64 - 61 = 3, so 8, while 9 gives 16. The n
	   <= 1 case avoids __builtin_clzl(0), which is undefined. */
	return n <= 1 ? 1UL : 1UL << (64 - __builtin_clzl(n - 1));
}
#define roundup_pow_of_two(n) __roundup_pow_of_two(n)
static inline unsigned long __rounddown_pow_of_two(unsigned long n)
{
	/* n must not be 0, as __builtin_clzl(0) is undefined. */
	return 1UL << (63 - __builtin_clzl(n));
}
#define rounddown_pow_of_two(n) __rounddown_pow_of_two(n)

#define container_of(ptr, type, member) \
	((type *)(void *)((char *)(ptr) - __builtin_offsetof(type, member)))

#ifdef __cplusplus
}
#endif
#endif
