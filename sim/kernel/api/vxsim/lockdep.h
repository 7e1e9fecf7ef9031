/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: lock assertions. */
#ifndef VXSIM_LOCKDEP_H
#define VXSIM_LOCKDEP_H

#include <vxsim/spinlock.h>
#include <vxsim/mutex.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- lock assertions: a violation when the running context does not hold the lock ---- */
void __vx_assert_spin_held(spinlock_t *lock, const char *expr);
void __vx_assert_mutex_held(struct mutex *lock, const char *expr);
#ifndef __cplusplus
#define lockdep_assert_held(l) _Generic((l), \
	spinlock_t *: __vx_assert_spin_held, \
	struct mutex *: __vx_assert_mutex_held)((l), #l)
#endif

#ifdef __cplusplus
}
#endif
#endif
