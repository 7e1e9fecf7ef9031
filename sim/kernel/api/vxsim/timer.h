/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: timers. */
#ifndef VXSIM_TIMER_H
#define VXSIM_TIMER_H

#include <vxsim/list.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- timers (run in softirq context) ---- */
struct timer_list {
	struct hlist_node entry;
	/* An absolute jiffies value, not a delay: a timer due in one second is set to jiffies + HZ. */
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
	u64 __vx_ev;
};
#define TIMER_DEFERRABLE 0x00080000
#define TIMER_PINNED 0x00100000
#define TIMER_IRQSAFE 0x00200000
void timer_setup(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags);
/* var appears only inside __typeof__ and is not evaluated, so it can be the very pointer being
   initialised from this macro. */
#define from_timer(var, callback_timer, timer_fieldname) \
	container_of(callback_timer, __typeof__(*var), timer_fieldname)
int mod_timer(struct timer_list *timer, unsigned long expires);
int timer_pending(const struct timer_list *timer);
int del_timer(struct timer_list *timer);
/* Waits for a running callback to finish, so calling it from that callback would deadlock. */
int del_timer_sync(struct timer_list *timer);

#ifdef __cplusplus
}
#endif
#endif
