/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: wait queues. */
#ifndef VXSIM_WAIT_H
#define VXSIM_WAIT_H

#include <vxsim/list.h>
#include <vxsim/spinlock.h>
#include <vxsim/time.h>
#include <vxsim/task.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- wait queues ---- */
struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;
/* Needs the variable itself, not a pointer, because an empty list head is initialised with its own
   address. */
#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.head) }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)
void __vx_init_waitqueue_head(struct wait_queue_head *wq_head, const char *name);
#define init_waitqueue_head(wq) __vx_init_waitqueue_head((wq), #wq)
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr, void *key);
#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, NULL)
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)
/* An nr of 0 lifts the limit of one that the other two macros pass. The mode leaves out waiters
   sleeping in TASK_UNINTERRUPTIBLE, such as those in wait_event. */
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, NULL)

/* One waiter of the wait_event family; the condition is evaluated in the caller. */
struct __vx_waiter {
	/* The waiter is a local variable of the code that waits, so each exit from the wait loop calls
	   __vx_wait_end before that storage goes away. */
	struct list_head entry;
	void *ctx;
	u64 deadline_ns;
	unsigned int state;
	int woken;
	long timeout;
};
/* Result of __vx_wait_sleep */
#define __VX_WAIT_WOKEN 0
#define __VX_WAIT_TIMEOUT 1
#define __VX_WAIT_SIGNAL 2
/* The wait loop treats this result like a time-out: it ends the wait and tests the condition one
   last time. */
#define __VX_WAIT_ATOMIC 3
void __vx_wait_begin(struct wait_queue_head *wq, struct __vx_waiter *w, long timeout,
		     unsigned int state, const char *call);
int __vx_wait_sleep(struct wait_queue_head *wq, struct __vx_waiter *w);
long __vx_wait_end(struct wait_queue_head *wq, struct __vx_waiter *w);

/* This has to be a macro because condition is evaluated again on each pass, so it should have no
   side effects that matter when repeated. The wait begins before the first test, so that a wake-up
   between test and sleep need not be lost. A plain wake-up just loops back to the test. on_true
   and on_timeout are statements pasted in at the exits, where they can adjust __vx_ret. */
#define ___vx_wait_event(wq_head, condition, timeout, state, call, on_true, on_timeout) ({ \
	long __vx_ret = 0; \
	struct __vx_waiter __vx_w; \
	__vx_wait_begin(&(wq_head), &__vx_w, (timeout), (state), call); \
	for (;;) { \
		int __vx_r; \
		if (condition) { \
			__vx_ret = __vx_wait_end(&(wq_head), &__vx_w); \
			on_true; \
			break; \
		} \
		__vx_r = __vx_wait_sleep(&(wq_head), &__vx_w); \
		/* as in the kernel, a condition come true wins over a signal */ \
		if (__vx_r == __VX_WAIT_SIGNAL && !(condition)) { \
			__vx_wait_end(&(wq_head), &__vx_w); \
			__vx_ret = -ERESTARTSYS; \
			break; \
		} \
		if (__vx_r == __VX_WAIT_TIMEOUT || __vx_r == __VX_WAIT_ATOMIC) { \
			__vx_wait_end(&(wq_head), &__vx_w); \
			__vx_ret = 0; \
			if (condition) \
				__vx_ret = 1; \
			on_timeout; \
			break; \
		} \
	} \
	__vx_ret; })

/* remaining jiffies (at least 1) when the condition came true, 0 on time-out */
#define wait_event_timeout(wq_head, condition, timeout) \
	___vx_wait_event(wq_head, condition, timeout, TASK_UNINTERRUPTIBLE, \
			 "wait_event_timeout", if (__vx_ret < 1) __vx_ret = 1, (void)0)
/* The result has three cases: -ERESTARTSYS after a signal, 0 on time-out, and at least 1 on
   success. A caller must check for a negative value before taking nonzero as success. */
#define wait_event_interruptible_timeout(wq_head, condition, timeout) \
	___vx_wait_event(wq_head, condition, timeout, TASK_INTERRUPTIBLE, \
			 "wait_event_interruptible_timeout", if (__vx_ret < 1) __vx_ret = 1, (void)0)
/* Both pasted statements set the result to 0, so the remaining time is dropped and callers see
   either 0 or -ERESTARTSYS. */
#define wait_event_interruptible(wq_head, condition) ({ int __vx_rc = (int)___vx_wait_event(wq_head, \
	condition, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE, "wait_event_interruptible", \
	__vx_ret = 0, __vx_ret = 0); __vx_rc; })
/* TASK_UNINTERRUPTIBLE and the void cast go together: the caller gets no result to check. */
#define wait_event(wq_head, condition) ((void)___vx_wait_event(wq_head, condition, \
	MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE, "wait_event", __vx_ret = 0, __vx_ret = 0))

#ifdef __cplusplus
}
#endif
#endif
