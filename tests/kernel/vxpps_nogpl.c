// SPDX-License-Identifier: GPL-2.0+
/*
 * Test module: not GPL, and imports every export of the PHY clock hooks,
 * which are all GPL-only: the loader must refuse it.
 */

#include <linux/module.h>
#include <linux/vxpps.h>

/* Global, so that every import stays referenced. */
void *vxpps_nogpl_imports[] = {
	(void *)vxpps_register,
	(void *)vxpps_unregister,
	(void *)vxpps_call_chain,
	(void *)vxpps_attach,
	(void *)vxpps_rearm,
	(void *)vxpps_detach,
	(void *)lan8841_ptp_settime64_phy,
	(void *)lan8841_ptp_adjtime_phy,
	(void *)lan8841_ptp_gettime64_phy,
};

MODULE_LICENSE("Proprietary");
