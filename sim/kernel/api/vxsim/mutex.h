/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: mutexes. */
#ifndef VXSIM_MUTEX_H
#define VXSIM_MUTEX_H

#include <vxsim/list.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- mutexes: sleeping locks, owner checked ---- */
struct mutex {
	void *owner;
	struct list_head wait_list;
	const char *name;
};
/* wait_list has to point at itself, so the macro needs the name of the variable being defined. */
#define __MUTEX_INITIALIZER(lockname) { NULL, LIST_HEAD_INIT(lockname.wait_list), #lockname }
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)
void __vx_mutex_init(struct mutex *lock, const char *name);
/* The name is the argument's text: mutex_init(&d->lock) is called "&d->lock". */
#define mutex_init(m) __vx_mutex_init((m), #m)
void mutex_lock(struct mutex *lock);
/* A nonzero result means the lock was not taken and must not be unlocked. */
int mutex_lock_interruptible(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
void mutex_destroy(struct mutex *lock);

#ifdef __cplusplus
}
#endif
#endif
