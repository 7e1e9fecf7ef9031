// SPDX-License-Identifier: GPL-2.0+
/*
 * Test module: subscribes notifier blocks to the PHY clock hooks, records
 * every capture it is handed, and plays the driver's side of a capture.
 */

#include <linux/delay.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/timekeeping.h>
#include <linux/vxpps.h>

#include "vxpps_rec.h"

#define REC_SUBS	16

static struct notifier_block rec_nb[REC_BLOCKS];
static int rec_result[REC_BLOCKS];
static unsigned int rec_sleep_ms[REC_BLOCKS];
static struct rec_entry rec_log[REC_MAX];
static int rec_count;
static s64 rec_unreg_ns;

/* Subscriptions made, so that unloading leaves none behind. */
static struct {
	struct phy_device *phydev;
	int block;
} rec_subs[REC_SUBS];
static int rec_nsubs;

/* A PHY that no driver ever attached. */
static struct phy_device rec_phantom;

static int rec_cb(struct notifier_block *nb, unsigned long action, void *data)
{
	int block = nb - rec_nb;
	struct rec_entry *e;

	if (rec_sleep_ms[block])
		msleep(rec_sleep_ms[block]);
	if (rec_count < REC_MAX) {
		e = &rec_log[rec_count++];
		e->block = block;
		e->event = *(struct vxpps_event *)data;
		e->end_ns = ktime_get_ns();
	}
	return rec_result[block];
}

/* block < 0 stands for a null notifier block. */
int rec_register(struct phy_device *phydev, int block)
{
	int ret = vxpps_register(phydev, block < 0 ? NULL : &rec_nb[block]);

	if (!ret && rec_nsubs < REC_SUBS) {
		rec_subs[rec_nsubs].phydev = phydev;
		rec_subs[rec_nsubs++].block = block;
	}
	return ret;
}

int rec_unregister(struct phy_device *phydev, int block)
{
	int ret = vxpps_unregister(phydev, &rec_nb[block]);
	int i;

	rec_unreg_ns = ktime_get_ns();
	for (i = 0; i < rec_nsubs; i++) {
		if (rec_subs[i].phydev == phydev && rec_subs[i].block == block)
			rec_subs[i--] = rec_subs[--rec_nsubs];
	}
	return ret;
}

s64 rec_unregister_time(void)
{
	return rec_unreg_ns;
}

void rec_set(int block, int result, unsigned int sleep_ms)
{
	rec_result[block] = result;
	rec_sleep_ms[block] = sleep_ms;
}

int rec_count_get(void)
{
	return rec_count;
}

const struct rec_entry *rec_get(int i)
{
	return i < rec_count ? &rec_log[i] : NULL;
}

void rec_clear(void)
{
	rec_count = 0;
}

struct phy_device *rec_phantom_phy(void)
{
	return &rec_phantom;
}

/* The driver's side of one capture: threaded interrupt, PHY lock held. */
int rec_deliver(struct phy_device *phydev, s32 sec, s32 nsec)
{
	int ret;

	mutex_lock(&phydev->lock);
	ret = vxpps_deliver(phydev, sec, nsec);
	mutex_unlock(&phydev->lock);
	return ret;
}

static int __init rec_init(void)
{
	int i;

	for (i = 0; i < REC_BLOCKS; i++)
		rec_nb[i].notifier_call = rec_cb;
	return 0;
}

static void __exit rec_exit(void)
{
	while (rec_nsubs)
		rec_unregister(rec_subs[0].phydev, rec_subs[0].block);
}

module_init(rec_init);
module_exit(rec_exit);
MODULE_LICENSE("GPL");
