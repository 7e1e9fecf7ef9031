/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: PHY devices. */
#ifndef VXSIM_PHY_H
#define VXSIM_PHY_H

#include <vxsim/mutex.h>
#include <vxsim/of.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- PHY devices ---- */
struct mii_bus {
	const char *name;
	char id[61];
	void *priv;
	struct device dev;
};
struct mdio_device {
	/* The device sits inside mdio_device, which sits inside phy_device, so the PHY's struct device
	   is reached as mdio.dev. */
	struct device dev;
	struct mii_bus *bus;
	char modalias[32];
	int addr;
	int flags;
};
struct net_device {
	char name[16];
	void *__vx;
};
struct mii_timestamper;
struct phy_driver {
	u32 phy_id;
	const char *name;
	/* Bits that are 0 here are ignored when a driver is matched to a PHY: 0xfffffff0 accepts 16
	   values of the last four bits. */
	u32 phy_id_mask;
	u32 flags;
};
struct phy_device {
	struct mdio_device mdio;
	const struct phy_driver *drv;
	u32 phy_id;
	int speed;
	int duplex;
	int link;
	int irq;
	bool is_internal;
	void *priv;
	struct net_device *attached_dev;
	struct mii_timestamper *mii_ts;
	struct mutex lock;
	void *__vx;
};
/* The ## before args drops the comma when the format has no arguments. */
#define phydev_err(_phydev, format, args...) dev_err(&(_phydev)->mdio.dev, format, ##args)
struct phy_device *of_phy_find_device(struct device_node *phy_np);

#ifdef __cplusplus
}
#endif
#endif
