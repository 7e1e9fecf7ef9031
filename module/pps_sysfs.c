// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: control and status files in /sys/pps_filter.
 *
 * Minimal for now: the directory with the per-port clock errors only.
 */

#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>

#include "vx_pps.h"

static struct kobject *kobj_ref;

static ssize_t phy_delta_show(char *buf, int port)
{
	struct pps_data *pps;
	ssize_t ret = -ENODEV;

	mutex_lock(&pps_state_lock);
	pps = g_pps;
	if (pps)
		ret = sysfs_emit(buf, "%lld\n", pps->phy_i[port].delta);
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

static struct kobj_attribute phy_delta1_attr =
	__ATTR(phy_delta1, 0660, phy_delta1_show, NULL);
static struct kobj_attribute phy_delta2_attr =
	__ATTR(phy_delta2, 0660, phy_delta2_show, NULL);

static bool ph1_ok;
static bool ph2_ok;

/* Creation order; removal walks the same table. */
static const struct {
	struct kobj_attribute *attr;
	bool *ok;
	const char *msg;
} pps_files[] = {
	{ &phy_delta1_attr, &ph1_ok, "Cannot create sysfs file delta1......\n" },
	{ &phy_delta2_attr, &ph2_ok, "Cannot create sysfs file delta2......\n" },
};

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
	unsigned int i;

	if (!kobj_ref)
		return;
	for (i = 0; i < ARRAY_SIZE(pps_files); i++) {
		if (*pps_files[i].ok) {
			sysfs_remove_file(kobj_ref, &pps_files[i].attr->attr);
			*pps_files[i].ok = false;
		}
	}
	pr_info("All sysfs_remove_file call done\n");
	kobject_put(kobj_ref);
	pr_info("kobject_put done\n");
	kobj_ref = NULL;
}
