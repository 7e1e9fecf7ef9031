// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: GNSS-disciplined oscillator and PHY clock steering.
 */

#include <linux/module.h>
#include <linux/vxpps.h>

static struct notifier_block vxpps_nb;

static int __init pps_init(void)
{
	return vxpps_register(NULL, &vxpps_nb) == -EINVAL ? 0 : -EIO;
}

static void __exit pps_exit(void)
{
}

module_init(pps_init);
module_exit(pps_exit);
MODULE_LICENSE("GPL");
