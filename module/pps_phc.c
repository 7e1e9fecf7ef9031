// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: PHY clock steering. Each PHY's capture of the PPS edge is
 * paired with GNSS time of the same second, and the PHY clock is stepped
 * onto TAI when it is off.
 */

#include <linux/atomic.h>
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/kfifo.h>
#include <linux/kthread.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/timekeeping.h>
#include <linux/vxpps.h>
#include <linux/wait.h>

#include "vx_pps.h"

/* Errors up to this size are believed at once. */
#define PPS_IN_RANGE_NS		1500
/* Smaller errors are left alone: a step costs more than it gains. */
#define PPS_MIN_STEP_NS		60
/* Consecutive larger errors needed before they are believed. */
#define PPS_OOR_STEP_KOUNT	5
/* Lets the PHY's interrupt handling of the edge finish before a step. */
#define PPS_STEP_DELAY_MIN_US	5000
#define PPS_STEP_DELAY_MAX_US	7500

int tai_offset_value = 37;
/* Crossed: port index 0 takes gDelta_eth1, port index 1 gDelta_eth0. */
int gDelta_eth0;
int gDelta_eth1;
bool bManualTimeSet[PPS_PORTS];
/* Consecutive out-of-range errors; each touched only by its port's thread. */
static int oorKount[PPS_PORTS];

/* Advance of each port's clock over system time at a manual set. */
static const long pps_manual_advance_ns[PPS_PORTS] = { 3300000, 1000000 };

/* The mailbox's one stamp: the PHY clock at the edge. */
struct pps_stamp {
	s64 sec;
	s64 nsec;
};

/*
 * Replaces the port's stamp (with none when stamp is NULL) and wakes its
 * thread unless already pending.
 */
static void pps_post(struct pps_phy_info *phy, const struct pps_stamp *stamp)
{
	unsigned long flags;

	spin_lock_irqsave(&phy->lock, flags);
	kfifo_reset(&phy->mailbox);
	if (stamp)
		kfifo_in(&phy->mailbox, (const u8 *)stamp, sizeof(*stamp));
	spin_unlock_irqrestore(&phy->lock, flags);

	/* Orders the poster's writes before the thread's reads. */
	if (!xchg(&phy->pending, 1))
		wake_up_interruptible(&phy->adj_wq);
}

/*
 * Runs in the PHY's threaded interrupt with the hooks' lock held, so it
 * must not subscribe or unsubscribe. Remove unpublishes g_pps before it
 * unsubscribes: a capture in between is dropped here.
 */
int vxpps_cb(struct notifier_block *nb, unsigned long action, void *data)
{
	struct pps_data *pps = READ_ONCE(g_pps);
	struct vxpps_event *event = data;
	struct pps_stamp stamp;

	if (!event || !pps)
		return 0;
	if ((u32)event->port >= PPS_PORTS)
		return 0;
	stamp.sec = event->sec;
	stamp.nsec = event->nsec;
	pps_post(&pps->phy_i[event->port], &stamp);
	return 1;
}

/* Sets the PHY clock to system time plus the TAI offset and its advance. */
static void pps_manual_set(struct pps_phy_info *phy)
{
	struct timespec64 ts;

	ktime_get_real_ts64(&ts);
	ts.tv_sec += READ_ONCE(tai_offset_value);
	ts.tv_nsec += pps_manual_advance_ns[phy->index];
	if (ts.tv_nsec >= NSEC_PER_SEC) {
		ts.tv_sec++;
		ts.tv_nsec -= NSEC_PER_SEC;
	}
	lan8841_ptp_settime64_phy(phy->phydev, &ts);
}

static void pps_step(struct pps_phy_info *phy, s64 delta)
{
	usleep_range(PPS_STEP_DELAY_MIN_US, PPS_STEP_DELAY_MAX_US);
	lan8841_ptp_adjtime_phy(phy->phydev, delta);
}

/*
 * Pairs the stamp with the GNSS record waiting for this port. Neither
 * carries a sequence number: the record names the second of the next
 * edge, and the stamp of that edge is the next to arrive.
 */
static void pps_steer(struct pps_phy_info *phy)
{
	int i = phy->index;
	struct nmea_time_rec rec;
	struct pps_stamp stamp;
	unsigned long flags;
	unsigned int got;
	s64 target, phc_sec, delta;
	int kount;

	spin_lock_irqsave(&phy->lock, flags);
	got = kfifo_out(&phy->mailbox, (u8 *)&stamp, sizeof(stamp));
	spin_unlock_irqrestore(&phy->lock, flags);
	if (got < sizeof(stamp))
		return;
	if (pps_uart_get_time_nowait(&rec, i) || !rec.fix)
		return;

	target = rec.gps_sec + READ_ONCE(tai_offset_value);
	/*
	 * The PHY latches only the low 32 bits of its seconds: the clock's
	 * second is the one with those bits nearest the target. Taken as
	 * delivered (sign-extended) it would be 2^32 s off from 2038 on, and
	 * a far-off target could overflow the nanoseconds.
	 */
	phc_sec = target + (s32)((u32)stamp.sec - (u32)target);
	delta = (target - phc_sec) * NSEC_PER_SEC +
		((s64)rec.gps_nsec - stamp.nsec);
	delta += i == 0 ? READ_ONCE(gDelta_eth1) : READ_ONCE(gDelta_eth0);

	if (abs(delta) <= PPS_IN_RANGE_NS) {
		/* Paired with READ_ONCE() in the control files. */
		WRITE_ONCE(phy->delta, delta);
		oorKount[i] = 0;
		usleep_range(PPS_STEP_DELAY_MIN_US, PPS_STEP_DELAY_MAX_US);
		if (abs(delta) >= PPS_MIN_STEP_NS)
			lan8841_ptp_adjtime_phy(phy->phydev, delta);
		return;
	}

	kount = ++oorKount[i];
	pr_alert("[%d]gps=%lld.%9lld phc=%lld.%9lld delta=%lld kount=%d\n",
		 i, target, (s64)rec.gps_nsec, phc_sec, stamp.nsec, delta,
		 kount);
	if (kount < PPS_OOR_STEP_KOUNT)
		return;
	/* Believed now, and at once while the errors stay this large. */
	WRITE_ONCE(phy->delta, delta);
	pps_step(phy, delta);
}

int pps_adjust_thread(void *data)
{
	struct pps_phy_info *phy = data;

	while (!kthread_should_stop()) {
		if (wait_event_interruptible(phy->adj_wq,
					     kthread_should_stop() ||
					     xchg(&phy->pending, 0)))
			continue;
		if (kthread_should_stop())
			break;
		/* A manual set leaves the mailbox to the next capture. */
		if (READ_ONCE(bManualTimeSet[phy->index])) {
			WRITE_ONCE(bManualTimeSet[phy->index], false);
			pps_manual_set(phy);
			continue;
		}
		pps_steer(phy);
	}
	return 0;
}

/*
 * Any write asks both threads to set their clock from system time.
 * pps_state_lock keeps remove from freeing the mailboxes meanwhile.
 * The mailbox is left empty, not holding a placeholder stamp: a thread
 * that saw the flag before this post serves the set, then wakes again
 * for the post and must find nothing to pair.
 */
ssize_t manualtime_store(struct kobject *kobj, struct kobj_attribute *attr,
			 const char *buf, size_t count)
{
	struct pps_data *pps;
	int i;

	mutex_lock(&pps_state_lock);
	pps = g_pps;
	if (!pps) {
		mutex_unlock(&pps_state_lock);
		pr_alert("g_pps/cap0/cap1 pointer error!!!\n");
		return -ENODEV;
	}
	for (i = 0; i < PPS_PORTS; i++) {
		WRITE_ONCE(bManualTimeSet[i], true);
		pps_post(&pps->phy_i[i], NULL);
	}
	mutex_unlock(&pps_state_lock);
	return count;
}
