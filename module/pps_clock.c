// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: system clock setting and PPS LED.
 *
 * Minimal for now: the work items exist and do nothing.
 */

#include <linux/workqueue.h>

#include "vx_pps.h"

/* Minimal: the system clock is not set yet. */
void gps_time_workfn(struct work_struct *work)
{
}

/* Minimal: the LED is not driven yet. */
void gps_ppsled_workfn(struct work_struct *work)
{
}

struct timespec64 irq_ts;
s32 gps_time_set;

/* Minimal: the LED is not driven yet. */
ssize_t ppsled_store(struct kobject *kobj, struct kobj_attribute *attr,
		     const char *buf, size_t count)
{
	return count;
}
