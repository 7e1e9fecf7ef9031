/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: tasks. */
#ifndef VXSIM_TASK_H
#define VXSIM_TASK_H

#include <vxsim/errno.h>
#include <vxsim/bits.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- tasks ---- */
#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
/* Equal to TASK_UNINTERRUPTIBLE, so a state value cannot tell the two apart. */
#define TASK_KILLABLE TASK_UNINTERRUPTIBLE
/* The value is 0x0402; it keeps the uninterruptible bit, so a mask test against TASK_NORMAL still
   matches. */
#define TASK_IDLE (TASK_UNINTERRUPTIBLE | 0x0400)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)
#define TASK_COMM_LEN 16
#define NUMA_NO_NODE (-1)
struct task_struct {
	unsigned int __state;
	int pid;
	char comm[TASK_COMM_LEN];
	void *__vx;
};
struct task_struct *get_current(void);
#ifndef __cplusplus
/* Each use expands to a fresh get_current() call. The macro is limited to C, which leaves the
   identifier free in C++. */
#define current get_current()
#endif
void __vx_set_current_state(unsigned int state);
#define set_current_state(state) __vx_set_current_state(state)
int signal_pending(struct task_struct *p);
long schedule_timeout(long timeout);
void msleep(unsigned int msecs);
void usleep_range(unsigned long min, unsigned long max);
int wake_up_process(struct task_struct *p);
bool in_interrupt(void);
bool in_hardirq(void);
bool in_task(void);
int smp_processor_id(void);
/* Lies outside the valid range, which with nr_cpu_ids at 1 is just CPU 0, so it cannot be mistaken
   for a real CPU. */
#define WORK_CPU_UNBOUND 64
#define nr_cpu_ids 1

/* kernel threads */
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...) __printf(4, 5);
#define kthread_create(threadfn, data, namefmt, arg...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##arg)
/* A new thread does not run until woken, hence the wake-up here. It is skipped for an error
   pointer, which is returned as it is, so callers test the result with IS_ERR, not against NULL. */
#define kthread_run(threadfn, data, namefmt, ...) ({ \
	struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
	if (!IS_ERR(__k)) \
		wake_up_process(__k); \
	__k; })
int kthread_stop(struct task_struct *k);
/* The thread function polls this and returns once it is true; kthread_stop waits for that return. */
bool kthread_should_stop(void);

#ifdef __cplusplus
}
#endif
#endif
