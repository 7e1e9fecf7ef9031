/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: workqueues. */
#ifndef VXSIM_WORKQUEUE_H
#define VXSIM_WORKQUEUE_H

#include <vxsim/atomic.h>
#include <vxsim/task.h>
#include <vxsim/timer.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- workqueues ---- */
struct work_struct;
struct workqueue_struct;
/* The handler receives only the work pointer, so its data is reached by embedding the work_struct
   in a larger structure and using container_of. */
typedef void (*work_func_t)(struct work_struct *work);
struct work_struct {
	atomic_long_t data;
	struct list_head entry;
	work_func_t func;
	void *__vx_wq;
	void *__vx_running;
};
struct delayed_work {
	/* A delayed work's handler is passed the address of this member, not of the delayed_work, so
	   container_of has to name the path through work. */
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq;
	int cpu;
};
/* The values are positional and must follow the field order of work_struct. n must be the object
   being defined, since its list entry points to itself. */
#define __WORK_INITIALIZER(n, f) { { 0 }, LIST_HEAD_INIT((n).entry), (f), NULL, NULL }
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
void __vx_init_work(struct work_struct *work, work_func_t func);
void __vx_init_delayed_work(struct delayed_work *dwork, work_func_t func);
#define INIT_WORK(_work, _func) __vx_init_work((_work), (_func))
#define INIT_DELAYED_WORK(_work, _func) __vx_init_delayed_work((_work), (_func))
/* Passing (n).work makes the list entry point inside the delayed_work. The second brace group
   follows the field order of timer_list, so a change there must be repeated here. */
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = { __WORK_INITIALIZER((n).work, (f)), \
	{ { NULL, NULL }, 0, NULL, 0, 0 }, NULL, 0 }

enum {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,
	__WQ_DESTROYING = 1 << 15,
	__WQ_DRAINING = 1 << 16,
	__WQ_ORDERED = 1 << 17,
	__WQ_LEGACY = 1 << 18,
	__WQ_ORDERED_EXPLICIT = 1 << 19,
	/* This and the next value, 512 and 256, are limits for max_active, not flag bits, although
	   they share the enum. */
	WQ_MAX_ACTIVE = 512,
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
};
extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
/* max_active sits between the flags and the format's arguments, which is why the attribute counts
   them from parameter 4. */
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
	__printf(1, 4);
/* A max_active of 1 lets one item run at a time. The parentheses keep a compound flags expression
   intact when it is combined with the others. */
#define alloc_ordered_workqueue(fmt, flags, args...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##args)
void destroy_workqueue(struct workqueue_struct *wq);
void flush_workqueue(struct workqueue_struct *wq);
/* By the kernel's contract this returns false when the work is already pending, in which case it
   is not queued twice. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *work,
			   unsigned long delay);
static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	/* The delay is in jiffies, so with HZ at 250 one second is 250; msecs_to_jiffies converts from
	   milliseconds. */
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
/* system_wq is shared with other users, so slow handlers are better given a queue of their own. */
static inline bool schedule_work(struct work_struct *work) { return queue_work(system_wq, work); }
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
bool cancel_work(struct work_struct *work);
/* Unlike cancel_work, this also waits for a running handler. Calling it from that handler, or
   while holding a lock the handler takes, would deadlock. */
bool cancel_work_sync(struct work_struct *work);
bool flush_work(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
/* Use the waiting form before freeing the structure that holds the work, because
   cancel_delayed_work can return while the handler is still running. */
bool cancel_delayed_work_sync(struct delayed_work *dwork);

#ifdef __cplusplus
}
#endif
#endif
