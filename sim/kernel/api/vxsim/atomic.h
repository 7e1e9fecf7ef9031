/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: atomics. */
#ifndef VXSIM_ATOMIC_H
#define VXSIM_ATOMIC_H

#include <vxsim/bits.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- atomics (one CPU, but contexts are host threads: keep them atomic) ---- */
/* Kernel C passes __vx_kcall() at each atomic: a point where the interleaving
 * mode may switch contexts, and where a livelock is counted. */
void __vx_kcall(void);
#ifdef __cplusplus
/* C++ gets the bare expression, so an atomic used from C++ is neither a switch point nor counted. */
#define __VX_KC(x) (x)
#else
/* The comma makes the call come first and x second, so a switch can fall before the operation
   while the macro still yields the value of x. */
#define __VX_KC(x) (__vx_kcall(), (x))
#endif
#define ATOMIC_INIT(i) { (i) }
#define atomic_read(v) __VX_KC(__atomic_load_n(&(v)->counter, __ATOMIC_SEQ_CST))
#define atomic_set(v, i) __VX_KC(__atomic_store_n(&(v)->counter, (i), __ATOMIC_SEQ_CST))
/* The void cast drops the new value, so code that needs the result has to use atomic_add_return. */
#define atomic_add(i, v) __VX_KC(((void)__atomic_add_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST)))
#define atomic_sub(i, v) __VX_KC(((void)__atomic_sub_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST)))
#define atomic_inc(v) atomic_add(1, v)
#define atomic_dec(v) atomic_sub(1, v)
/* Yields the value after the addition: a counter of 5 with i = 3 gives 8. */
#define atomic_add_return(i, v) __VX_KC(__atomic_add_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST))
#define atomic_sub_return(i, v) __VX_KC(__atomic_sub_fetch(&(v)->counter, (i), __ATOMIC_SEQ_CST))
#define atomic_inc_return(v) atomic_add_return(1, v)
#define atomic_dec_return(v) atomic_sub_return(1, v)
#define atomic_xchg(v, n) __VX_KC(__atomic_exchange_n(&(v)->counter, (n), __ATOMIC_SEQ_CST))
/* A failed exchange makes the builtin copy the current counter into __o, and a successful one
   leaves __o alone, so the result is the old value either way. With o = 5 and n = 7, a counter of
   5 becomes 7 and yields 5; a counter of 6 stays and yields 6. */
#define atomic_cmpxchg(v, o, n) ({ __typeof__((v)->counter) __o = (o); (void)__VX_KC(0); \
	__atomic_compare_exchange_n(&(v)->counter, &__o, (n), 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); __o; })
/* The macros work on the member named counter whatever its width, so one set serves the int, long
   and 64-bit types. */
#define atomic_long_read atomic_read
#define atomic_long_set atomic_set
#define atomic_long_inc atomic_inc
#define atomic_long_dec atomic_dec
#define atomic_long_add atomic_add
#define atomic_long_sub atomic_sub
#define atomic_long_inc_return atomic_inc_return
#define atomic_long_dec_return atomic_dec_return
#define atomic_long_xchg atomic_xchg
#define atomic_long_cmpxchg atomic_cmpxchg
#define atomic64_read atomic_read
#define atomic64_set atomic_set
#define atomic64_inc atomic_inc
#define atomic64_dec atomic_dec
#define atomic64_add atomic_add
#define atomic64_sub atomic_sub
#define atomic64_add_return atomic_add_return
#define atomic64_inc_return atomic_inc_return
#define atomic64_xchg atomic_xchg
#define xchg(ptr, v) __VX_KC(__atomic_exchange_n((ptr), (v), __ATOMIC_SEQ_CST))
#define set_bit(nr, addr) __VX_KC(((void)__atomic_fetch_or((unsigned long *)(addr) + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST)))
#define clear_bit(nr, addr) __VX_KC(((void)__atomic_fetch_and((unsigned long *)(addr) + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_SEQ_CST)))
#define test_bit(nr, addr) __VX_KC(((__atomic_load_n((const unsigned long *)(addr) + BIT_WORD(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0))
/* Yields whether the bit was set beforehand, so of several racing callers just one sees 0. */
#define test_and_set_bit(nr, addr) __VX_KC(((__atomic_fetch_or((unsigned long *)(addr) + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr)) != 0))
/* The double-underscore names are full atomics here as well, though in the kernel they are the
   non-atomic forms. */
#define __set_bit set_bit
#define __clear_bit clear_bit

struct kref {
	refcount_t refcount;
};

#ifdef __cplusplus
}
#endif
#endif
