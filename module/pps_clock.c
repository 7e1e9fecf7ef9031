// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: system clock setting and PPS LED.
 *
 * The capture interrupt arms a check when GNSS time for its pulse is
 * pending and lights the LED while the time is known; the check, the
 * clock setting and the LED's switching off run on the system workqueue.
 */

#include <linux/delay.h>
#include <linux/gpio/consumer.h>
#include <linux/timekeeping.h>
#include <linux/workqueue.h>

#include "vx_pps.h"

#define PPS_SET_LIMIT_NS	(50 * NSEC_PER_MSEC)
#define PPS_LED_ON_MS		500

/* Written with the GNSS time's pulse, under gGPSTime.lock. */
struct timespec64 irq_ts;
s32 gps_time_set;
/*
 * The GNSS time of the pulse that irq_ts belongs to: a late check must
 * not take the next second's time, published meanwhile, for its pulse.
 */
static struct timespec64 irq_gps;

/* Consecutive checks that found the system clock too far off. */
static s32 setKount;

/* In the capture interrupt, with the platform driver bound. */
void pps_clock_arm(void)
{
	struct timespec64 now;
	unsigned long flags;

	if (!READ_ONCE(gGPSTime.valid))
		return;
	ktime_get_real_ts64(&now);
	/* The pulse's wall clock goes with the GNSS time it is compared to. */
	spin_lock_irqsave(&gGPSTime.lock, flags);
	irq_ts = now;
	irq_gps.tv_sec = gGPSTime.sec;
	irq_gps.tv_nsec = gGPSTime.nsec;
	gGPSTime.valid = false;
	spin_unlock_irqrestore(&gGPSTime.lock, flags);
	schedule_work(&gps_time_work);
	WRITE_ONCE(gps_time_set, 1);
}

/* In the capture interrupt, with the platform driver bound. */
void pps_clock_led(struct pps_data *pps)
{
	if (!READ_ONCE(time_known))
		return;
	gpiod_set_value(pps->pps_led, 1);
	schedule_work(&gps_ppsled_work);
}

void gps_time_workfn(struct work_struct *work)
{
	struct timespec64 gps, pulse, now, target, ahead;
	unsigned long flags;
	s64 offset;
	int ret;

	spin_lock_irqsave(&gGPSTime.lock, flags);
	gps = irq_gps;
	pulse = irq_ts;
	spin_unlock_irqrestore(&gGPSTime.lock, flags);

	/* GNSS time now: the pulse's time plus what has passed since it. */
	ktime_get_real_ts64(&now);
	target = timespec64_add(gps, timespec64_sub(now, pulse));
	ahead = timespec64_sub(now, target);
	offset = timespec64_to_ns(&ahead);

	if (offset <= PPS_SET_LIMIT_NS && offset >= -PPS_SET_LIMIT_NS) {
		setKount = 0;
		return;
	}
	setKount++;
	if (setKount <= 1)
		return;
	ret = do_settimeofday64(&target);
	if (ret)
		pr_err("Cannot set Linux system clock from GPS: %d. RTC Offset=%lld\n",
		       ret, offset);
	else
		pr_alert("Set Linux system clock from GPS. RTC Offset=%lld\n", offset);
}

void gps_ppsled_workfn(struct work_struct *work)
{
	/* Remove cancels this work before the LED is released. */
	struct pps_data *pps = READ_ONCE(g_pps);

	if (!pps)
		return;
	msleep(PPS_LED_ON_MS);
	gpiod_set_value(pps->pps_led, 0);
}

ssize_t ppsled_store(struct kobject *kobj, struct kobj_attribute *attr,
		     const char *buf, size_t count)
{
	struct pps_data *pps;
	ssize_t ret = -ENODEV;

	mutex_lock(&pps_state_lock);
	pps = g_pps;
	if (pps) {
		gpiod_set_value(pps->pps_led, 1);
		schedule_work(&gps_ppsled_work);
		ret = count;
	}
	mutex_unlock(&pps_state_lock);
	return ret;
}
