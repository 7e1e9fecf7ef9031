// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: PHY clock steering.
 *
 * Minimal for now: captures are posted to the port's mailbox and the
 * threads take the hand-over without steering.
 */

#include <linux/atomic.h>
#include <linux/kfifo.h>
#include <linux/kthread.h>
#include <linux/vxpps.h>
#include <linux/wait.h>

#include "vx_pps.h"

int tai_offset_value = 37;
int gDelta_eth0;
int gDelta_eth1;
bool bManualTimeSet[PPS_PORTS];

struct pps_stamp {
	s64 sec;
	s64 nsec;
};

/* Runs in the PHY's threaded interrupt under the hooks' mutex. */
int vxpps_cb(struct notifier_block *nb, unsigned long action, void *data)
{
	struct pps_data *pps = READ_ONCE(g_pps);
	struct vxpps_event *event = data;
	struct pps_stamp stamp;
	struct pps_phy_info *phy;
	unsigned long flags;

	if (!event || !pps)
		return 0;
	if ((u32)event->port >= PPS_PORTS)
		return 0;
	phy = &pps->phy_i[event->port];
	stamp.sec = event->sec;
	stamp.nsec = event->nsec;

	spin_lock_irqsave(&phy->lock, flags);
	kfifo_reset(&phy->mailbox);
	kfifo_in(&phy->mailbox, (u8 *)&stamp, sizeof(stamp));
	spin_unlock_irqrestore(&phy->lock, flags);

	if (!xchg(&phy->pending, 1))
		wake_up_interruptible(&phy->adj_wq);
	return 1;
}

/* Minimal: sleeps until stopped, taking each hand-over. */
int pps_adjust_thread(void *data)
{
	struct pps_phy_info *phy = data;

	while (!kthread_should_stop()) {
		if (wait_event_interruptible(phy->adj_wq,
					     kthread_should_stop() ||
					     xchg(&phy->pending, 0)))
			continue;
	}
	return 0;
}

/* Minimal: manual setting comes with the steering. */
ssize_t manualtime_store(struct kobject *kobj, struct kobj_attribute *attr,
			 const char *buf, size_t count)
{
	return count;
}
