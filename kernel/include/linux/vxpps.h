/* SPDX-License-Identifier: GPL-2.0+ */
/*
 * PPS capture subscriptions and clock accessors for LAN8841 PHY clocks.
 */
#ifndef _LINUX_VXPPS_H
#define _LINUX_VXPPS_H

#include <linux/notifier.h>
#include <linux/phy.h>
#include <linux/time64.h>
#include <linux/types.h>

struct ptp_clock_info;

/* One captured edge; lives on the capturing handler's stack. */
struct vxpps_event {
	u64 reserved;
	s32 port;
	s64 sec;
	s64 nsec;
};

int vxpps_register(struct phy_device *phydev, struct notifier_block *nb);
int vxpps_unregister(struct phy_device *phydev, struct notifier_block *nb);
int vxpps_call_chain(struct phy_device *phydev, struct vxpps_event *event);

void vxpps_attach(struct phy_device *phydev, struct ptp_clock_info *info);
void vxpps_rearm(struct phy_device *phydev);
void vxpps_detach(struct phy_device *phydev);

int lan8841_ptp_settime64_phy(struct phy_device *phydev,
			      const struct timespec64 *ts);
int lan8841_ptp_adjtime_phy(struct phy_device *phydev, s64 delta);
int lan8841_ptp_gettime64_phy(struct phy_device *phydev,
			      struct timespec64 *ts);

/*
 * Hands one capture to the subscribers. The PHY latches 32 bits of
 * seconds, which are delivered sign-extended. Port 0 is the PHY at MDIO
 * address 1. Called with the PHY's lock held, from its threaded interrupt.
 */
static inline int vxpps_deliver(struct phy_device *phydev, s32 sec, s32 nsec)
{
	struct vxpps_event event = {
		.reserved = 0,
		.port = phydev->mdio.addr == 1 ? 0 : 1,
		.sec = sec,
		.nsec = nsec,
	};

	return vxpps_call_chain(phydev, &event);
}

#endif /* _LINUX_VXPPS_H */
