/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: spinlocks and interrupt masking. */
#ifndef VXSIM_SPINLOCK_H
#define VXSIM_SPINLOCK_H

#include <vxsim/printk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- spinlocks: checked for balance; sleeping while one is held is a violation ---- */
typedef struct spinlock {
	int locked;
	const char *name;
	void *__vx_owner;
} spinlock_t;
typedef spinlock_t raw_spinlock_t;
/* Positional: 0 goes to locked and the stringized name to name, while __vx_owner is left null.
   Reordering the struct members would break this. */
#define __SPIN_LOCK_UNLOCKED(lockname) { 0, #lockname }
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
void __vx_spin_lock_init(spinlock_t *lock, const char *name);
void spin_lock(spinlock_t *lock);
void spin_unlock(spinlock_t *lock);
int spin_trylock(spinlock_t *lock);
void spin_lock_irq(spinlock_t *lock);
void spin_unlock_irq(spinlock_t *lock);
void spin_lock_bh(spinlock_t *lock);
void spin_unlock_bh(spinlock_t *lock);
unsigned long __vx_spin_lock_irqsave(spinlock_t *lock);
void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
int spin_is_locked(spinlock_t *lock);
/* Stringizes the argument as written, so spin_lock_init(&p->lock) records the name "&p->lock". */
#define spin_lock_init(lock) __vx_spin_lock_init((lock), #lock)
/* A macro because it assigns to the caller's flags variable, which must be an lvalue and be handed
   back to spin_unlock_irqrestore(). The do/while wrapper keeps it a single statement under an
   unbraced if. */
#define spin_lock_irqsave(lock, flags) do { (flags) = __vx_spin_lock_irqsave(lock); } while (0)
#define raw_spin_lock_irqsave spin_lock_irqsave
#define raw_spin_unlock_irqrestore spin_unlock_irqrestore
#define raw_spin_lock spin_lock
#define raw_spin_unlock spin_unlock

#ifdef __cplusplus
}
#endif
#endif
