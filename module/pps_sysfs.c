// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: control and status files in /sys/pps_filter.
 */

#include <linux/ctype.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/math64.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/sysfs.h>
#include <linux/workqueue.h>

#include "vx_pps.h"

static struct kobject *kobj_ref;

/*
 * A number as the kernel's sscanf reads "%d" or "%lld" (white space, an
 * optional minus, digits, anything after them ignored), except that one
 * outside [min, max] is refused where sscanf would wrap it. Returns 1 with
 * *v set, 0 when the text holds no number, or -ERANGE.
 */
static int pps_parse(const char *buf, s64 min, s64 max, s64 *v)
{
	bool neg = false;
	u64 lim, mag = 0;
	unsigned int d;

	buf = skip_spaces(buf);
	if (*buf == '-') {
		neg = true;
		buf++;
	}
	if (!isdigit(*buf))
		return 0;
	lim = neg ? -(u64)min : (u64)max;
	for (; isdigit(*buf); buf++) {
		d = *buf - '0';
		if (mag > (lim - d) / 10)
			return -ERANGE;
		mag = mag * 10 + d;
	}
	*v = neg ? (s64)(0 - mag) : (s64)mag;
	return 1;
}

/*
 * Text without a number leaves the value alone and the write is still
 * taken whole; a number that does not fit changes nothing and fails.
 */
static ssize_t store_int(const char *buf, size_t count, s32 *value)
{
	s64 v;
	int ret = pps_parse(buf, S32_MIN, S32_MAX, &v);

	if (ret < 0)
		return ret;
	if (ret)
		WRITE_ONCE(*value, v);
	return count;
}

static ssize_t show_int(char *buf, s32 value)
{
	return sysfs_emit(buf, "%d\n", value);
}

static ssize_t k1_show(struct kobject *kobj, struct kobj_attribute *attr,
		       char *buf)
{
	s32 k = READ_ONCE(k1_hundred_thou_value);

	return sysfs_emit(buf, "%d (%lld)\n", k, (s64)k * 671);
}

static ssize_t k1_store(struct kobject *kobj, struct kobj_attribute *attr,
			const char *buf, size_t count)
{
	return store_int(buf, count, &k1_hundred_thou_value);
}

static ssize_t k2_show(struct kobject *kobj, struct kobj_attribute *attr,
		       char *buf)
{
	s32 k = READ_ONCE(k2_hundred_thou_value);

	return sysfs_emit(buf, "%d (%lld)\n", k, (s64)k * 671);
}

static ssize_t k2_store(struct kobject *kobj, struct kobj_attribute *attr,
			const char *buf, size_t count)
{
	return store_int(buf, count, &k2_hundred_thou_value);
}

static ssize_t pause_show(struct kobject *kobj, struct kobj_attribute *attr,
			  char *buf)
{
	return show_int(buf, READ_ONCE(filter_pause) ? 1 : 0);
}

/* Odd freezes the loop; even releases it and makes it re-synchronise. */
static ssize_t pause_store(struct kobject *kobj, struct kobj_attribute *attr,
			   const char *buf, size_t count)
{
	s64 v;
	int ret = pps_parse(buf, S32_MIN, S32_MAX, &v);

	if (ret < 0)
		return ret;
	if (ret)
		WRITE_ONCE(filter_pause, v & 1);
	if (!READ_ONCE(filter_pause))
		WRITE_ONCE(initial_calc, true);
	return count;
}

static ssize_t gpsfix_show(struct kobject *kobj, struct kobj_attribute *attr,
			   char *buf)
{
	return show_int(buf, READ_ONCE(gGPSFix));
}

static ssize_t tai_offset_show(struct kobject *kobj,
			       struct kobj_attribute *attr, char *buf)
{
	return show_int(buf, READ_ONCE(tai_offset_value));
}

static ssize_t tai_offset_store(struct kobject *kobj,
				struct kobj_attribute *attr, const char *buf,
				size_t count)
{
	return store_int(buf, count, &tai_offset_value);
}

static ssize_t gpsmode_show(struct kobject *kobj, struct kobj_attribute *attr,
			    char *buf)
{
	return show_int(buf, READ_ONCE(gGPSMode));
}

/* Modes 0 to 6 are sent at the next receive work; others withdraw it. */
static ssize_t gpsmode_store(struct kobject *kobj, struct kobj_attribute *attr,
			     const char *buf, size_t count)
{
	ssize_t ret = store_int(buf, count, &gGPSMode);
	s32 mode;

	if (ret < 0)
		return ret;
	mode = READ_ONCE(gGPSMode);
	/* The mode is in place before the request is seen. */
	smp_store_release(&gSetGPSMode, mode >= 0 && mode <= 6);
	return count;
}

static ssize_t timeknown_show(struct kobject *kobj,
			      struct kobj_attribute *attr, char *buf)
{
	return show_int(buf, READ_ONCE(time_known) ? 1 : 0);
}

static ssize_t holdover_show(struct kobject *kobj, struct kobj_attribute *attr,
			     char *buf)
{
	return show_int(buf, READ_ONCE(holdover_time_sec));
}

static ssize_t holdover_time_show(struct kobject *kobj,
				  struct kobj_attribute *attr, char *buf)
{
	return show_int(buf, READ_ONCE(holdover_setting));
}

static ssize_t holdover_time_store(struct kobject *kobj,
				   struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	return store_int(buf, count, &holdover_setting);
}

/* The running integrator, which is what a restore writes back. */
static ssize_t prvintegfp_show(struct kobject *kobj,
			       struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%lld\n", READ_ONCE(prv_integ_fp));
}

/*
 * Restores a saved integrator: the DAC takes it at once and the next
 * capture re-synchronises on it. pps_state_lock keeps dac_workq from
 * being destroyed under the queueing.
 */
static ssize_t prvintegfp_store(struct kobject *kobj,
				struct kobj_attribute *attr, const char *buf,
				size_t count)
{
	struct workqueue_struct *wq;
	unsigned long flags;
	bool parsed;
	int ret;
	s64 v;

	ret = pps_parse(buf, S64_MIN, S64_MAX, &v);
	if (ret < 0)
		return ret;
	parsed = ret;

	mutex_lock(&pps_state_lock);
	spin_lock_irqsave(&pps_loop_lock, flags);
	if (parsed)
		new_prv_integ_fp = v;
	pps_loop_set_filtered(new_prv_integ_fp);
	initial_calc = true;
	spin_unlock_irqrestore(&pps_loop_lock, flags);
	wq = dac_workq;
	if (wq)
		queue_work(wq, &dac_work);
	mutex_unlock(&pps_state_lock);
	return count;
}

static ssize_t freqcorr_show(struct kobject *kobj, struct kobj_attribute *attr,
			     char *buf)
{
	unsigned long flags;
	bool negative;
	s32 num, dec;

	spin_lock_irqsave(&pps_loop_lock, flags);
	negative = filtered_integ < 0;
	num = integ_num;
	dec = integ_dec;
	spin_unlock_irqrestore(&pps_loop_lock, flags);

	/* Magnitudes as unsigned: the most negative whole part has no s32 abs. */
	return sysfs_emit(buf, "%c%u.%04u\n", negative ? '-' : ' ',
			  num < 0 ? -(u32)num : (u32)num,
			  dec < 0 ? -(u32)dec : (u32)dec);
}

/*
 * Mean change of the integrator per update since the last read, in
 * units of 100 x 2^-26. Every read starts a new interval.
 */
static ssize_t freqcorrdelta_show(struct kobject *kobj,
				  struct kobj_attribute *attr, char *buf)
{
	unsigned long flags;
	s64 v, o;
	s32 n, div;

	spin_lock_irqsave(&pps_loop_lock, flags);
	v = integ_fp;
	o = integ_fp_old;
	integ_fp_old = v;
	n = filt_kount;
	filt_kount = 0;
	spin_unlock_irqrestore(&pps_loop_lock, flags);

	/* The product is formed in 32 bits; it wraps to 0 at n = 2^30. */
	div = (s32)((u32)n * 100);
	if (n <= 0 || !div)
		return sysfs_emit(buf, "none\n");
	return sysfs_emit(buf, "%lld\n", div_s64((s64)((u64)v - (u64)o), div));
}

static ssize_t gps_time_set_show(struct kobject *kobj,
				 struct kobj_attribute *attr, char *buf)
{
	return show_int(buf, READ_ONCE(gps_time_set));
}

/* pps_state_lock keeps the state from being freed while it is read. */
static ssize_t phy_delta_show(char *buf, int port)
{
	struct pps_data *pps;
	ssize_t ret = -ENODEV;

	mutex_lock(&pps_state_lock);
	pps = g_pps;
	if (pps)
		ret = sysfs_emit(buf, "%lld\n", READ_ONCE(pps->phy_i[port].delta));
	mutex_unlock(&pps_state_lock);
	return ret;
}

static ssize_t phy_delta1_show(struct kobject *kobj,
			       struct kobj_attribute *attr, char *buf)
{
	return phy_delta_show(buf, 0);
}

static ssize_t phy_delta2_show(struct kobject *kobj,
			       struct kobj_attribute *attr, char *buf)
{
	return phy_delta_show(buf, 1);
}

static ssize_t delta_eth0_store(struct kobject *kobj,
				struct kobj_attribute *attr, const char *buf,
				size_t count)
{
	return store_int(buf, count, &gDelta_eth0);
}

static ssize_t delta_eth1_store(struct kobject *kobj,
				struct kobj_attribute *attr, const char *buf,
				size_t count)
{
	return store_int(buf, count, &gDelta_eth1);
}

static struct kobj_attribute k1_attr = __ATTR(k1, 0660, k1_show, k1_store);
static struct kobj_attribute k2_attr = __ATTR(k2, 0660, k2_show, k2_store);
static struct kobj_attribute pause_attr =
	__ATTR(pause, 0660, pause_show, pause_store);
static struct kobj_attribute gpsfix_attr =
	__ATTR(gpsfix, 0660, gpsfix_show, NULL);
static struct kobj_attribute tai_offset_attr =
	__ATTR(tai_offset, 0660, tai_offset_show, tai_offset_store);
static struct kobj_attribute gpsmode_attr =
	__ATTR(gpsmode, 0660, gpsmode_show, gpsmode_store);
static struct kobj_attribute timeknown_attr =
	__ATTR(timeknown, 0660, timeknown_show, NULL);
static struct kobj_attribute holdover_attr =
	__ATTR(holdover_time, 0660, holdover_show, NULL);
static struct kobj_attribute holdover_time_attr =
	__ATTR(holdover_setting, 0660, holdover_time_show, holdover_time_store);
static struct kobj_attribute prvintegfp_attr =
	__ATTR(prv_integ_fp, 0660, prvintegfp_show, prvintegfp_store);
static struct kobj_attribute freqcorr_attr =
	__ATTR(freqcorr, 0660, freqcorr_show, NULL);
static struct kobj_attribute freqcorrdelta_attr =
	__ATTR(freqcorrdelta, 0660, freqcorrdelta_show, NULL);
static struct kobj_attribute gps_time_set_attr =
	__ATTR(gps_time_set, 0660, gps_time_set_show, NULL);
static struct kobj_attribute phy_delta1_attr =
	__ATTR(phy_delta1, 0660, phy_delta1_show, NULL);
static struct kobj_attribute phy_delta2_attr =
	__ATTR(phy_delta2, 0660, phy_delta2_show, NULL);
static struct kobj_attribute maualtime_attr =
	__ATTR(manualtime, 0660, NULL, manualtime_store);
static struct kobj_attribute ppsled_attr =
	__ATTR(ppsled, 0660, NULL, ppsled_store);
static struct kobj_attribute deleth0_attr =
	__ATTR(deleth0, 0660, NULL, delta_eth0_store);
static struct kobj_attribute deleth1_attr =
	__ATTR(deleth1, 0660, NULL, delta_eth1_store);

/* Set while the file exists, so removal touches only those. */
static bool k1_ok;
static bool k2_ok;
static bool pause_ok;
static bool gpsfix_ok;
static bool taioffset_ok;
static bool gpsmode_ok;
static bool timeknown_ok;
static bool holdovertime_ok;
static bool holdoverset_ok;
static bool prv_ok;
static bool fc_ok;
static bool fcd_ok;
static bool gpstimeset_ok;
static bool ph1_ok;
static bool ph2_ok;
static bool manualtime_ok;
static bool ppsled_ok;
static bool deleth0_ok;
static bool deleth1_ok;

struct pps_file {
	struct kobj_attribute *attr;
	bool *ok;
	const char *msg;	/* logged when the file cannot be created */
};

/* Creation order. */
static const struct pps_file pps_files[] = {
	{ &k1_attr, &k1_ok, "Cannot create sysfs file k1......\n" },
	{ &k2_attr, &k2_ok, "Cannot create sysfs file k2......\n" },
	{ &pause_attr, &pause_ok, "Cannot create sysfs file pause_attr......\n" },
	{ &gpsfix_attr, &gpsfix_ok, "Cannot create sysfs file gpsfix......\n" },
	{ &tai_offset_attr, &taioffset_ok,
	  "Cannot create sysfs file tai_offset......\n" },
	{ &gpsmode_attr, &gpsmode_ok, "Cannot create sysfs file gpsmode......\n" },
	{ &timeknown_attr, &timeknown_ok,
	  "Cannot create sysfs file timeknown......\n" },
	{ &holdover_attr, &holdovertime_ok,
	  "Cannot create sysfs file holdover......\n" },
	{ &holdover_time_attr, &holdoverset_ok,
	  "Cannot create sysfs file holdover_time......\n" },
	{ &prvintegfp_attr, &prv_ok,
	  "Cannot create sysfs file prvintegfp......\n" },
	{ &freqcorr_attr, &fc_ok, "Cannot create sysfs file freqcorr......\n" },
	{ &freqcorrdelta_attr, &fcd_ok,
	  "Cannot create sysfs file freqcorrdelta......\n" },
	{ &gps_time_set_attr, &gpstimeset_ok,
	  "Cannot create sysfs file gps_time......\n" },
	{ &phy_delta1_attr, &ph1_ok, "Cannot create sysfs file delta1......\n" },
	{ &phy_delta2_attr, &ph2_ok, "Cannot create sysfs file delta2......\n" },
	{ &maualtime_attr, &manualtime_ok,
	  "Cannot create sysfs file manualtime......\n" },
	{ &ppsled_attr, &ppsled_ok, "Cannot create sysfs file ppsled......\n" },
	{ &deleth0_attr, &deleth0_ok,
	  "Cannot create sysfs file delta_eth0......\n" },
	{ &deleth1_attr, &deleth1_ok,
	  "Cannot create sysfs file delta_eth1......\n" },
};

/* Removal order: the creation order with gps_time_set moved to tenth. */
static const u8 pps_remove_order[] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 9, 10, 11, 13, 14, 15, 16, 17, 18,
};
static_assert(ARRAY_SIZE(pps_remove_order) == ARRAY_SIZE(pps_files));

void pps_sysfs_create_filter(void)
{
	unsigned int i;

	kobj_ref = kobject_create_and_add("pps_filter", NULL);
	if (!kobj_ref) {
		pr_err("pps: kobject_create_and_add failed\n");
		return;
	}
	for (i = 0; i < ARRAY_SIZE(pps_files); i++) {
		if (sysfs_create_file(kobj_ref, &pps_files[i].attr->attr))
			pr_info("%s", pps_files[i].msg);
		else
			*pps_files[i].ok = true;
	}
}

void pps_sysfs_remove_filter(void)
{
	const struct pps_file *f;
	unsigned int i;

	if (!kobj_ref)
		return;
	for (i = 0; i < ARRAY_SIZE(pps_remove_order); i++) {
		f = &pps_files[pps_remove_order[i]];
		if (*f->ok) {
			sysfs_remove_file(kobj_ref, &f->attr->attr);
			*f->ok = false;
		}
	}
	pr_info("All sysfs_remove_file call done\n");
	kobject_put(kobj_ref);
	pr_info("kobject_put done\n");
	kobj_ref = NULL;
}
