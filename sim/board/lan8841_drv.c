// SPDX-License-Identifier: GPL-2.0+
/*
 * LAN8841 PTP clock driver side for the simulated board: the part of the
 * PHY driver that the PPS capture hooks meet.
 */

#include <linux/err.h>
#include <linux/errno.h>
#include <linux/mutex.h>
#include <linux/phy.h>
#include <linux/ptp_clock_kernel.h>
#include <linux/slab.h>
#include <linux/string.h>

/* Run the hooks' own inline delivery, with the call chain resolved from the
 * loaded hooks module instead of at link time. */
#define vxpps_call_chain vx_hook_call_chain
#include <linux/vxpps.h>
#undef vxpps_call_chain

#include "lan8841_drv.h"

static vx_call_chain_fn hook_call_chain;

int vx_hook_call_chain(struct phy_device *phydev, struct vxpps_event *event)
{
	return hook_call_chain ? hook_call_chain(phydev, event) : 0;
}

struct vx_lan8841 {
	struct ptp_clock_info info;
	struct ptp_pin_desc pins[VX_LAN8841_PINS];
	struct {
		bool on;
		unsigned int flags;
	} extts[VX_LAN8841_PINS];
	struct phy_device *phydev;
	struct ptp_clock *clock;
	struct vx_lan8841_clock clk;
	/* Serialises the PTP unit's MDIO sequences; they sleep. */
	struct mutex ptp_lock;
};

#define to_lan(i) container_of(i, struct vx_lan8841, info)

static int lan8841_settime64(struct ptp_clock_info *info, const struct timespec64 *ts)
{
	struct vx_lan8841 *lan = to_lan(info);

	mutex_lock(&lan->ptp_lock);
	lan->clk.set(lan->clk.ctx, ts->tv_sec, ts->tv_nsec);
	mutex_unlock(&lan->ptp_lock);
	return 0;
}

static int lan8841_adjtime(struct ptp_clock_info *info, s64 delta)
{
	struct vx_lan8841 *lan = to_lan(info);

	mutex_lock(&lan->ptp_lock);
	lan->clk.step(lan->clk.ctx, delta);
	mutex_unlock(&lan->ptp_lock);
	return 0;
}

static int lan8841_gettime64(struct ptp_clock_info *info, struct timespec64 *ts)
{
	struct vx_lan8841 *lan = to_lan(info);

	mutex_lock(&lan->ptp_lock);
	*ts = ns_to_timespec64(lan->clk.get(lan->clk.ctx));
	mutex_unlock(&lan->ptp_lock);
	return 0;
}

static int lan8841_verify(struct ptp_clock_info *info, unsigned int pin,
			  enum ptp_pin_function func, unsigned int chan)
{
	(void)info;
	(void)chan;
	if (pin >= VX_LAN8841_PINS)
		return -EINVAL;
	return func == PTP_PF_NONE || func == PTP_PF_EXTTS ? 0 : -EOPNOTSUPP;
}

static int lan8841_enable(struct ptp_clock_info *info, struct ptp_clock_request *rq, int on)
{
	struct vx_lan8841 *lan = to_lan(info);
	unsigned int idx = rq->extts.index;
	int pin;

	if (lan->clk.enable) {
		int err = lan->clk.enable(lan->clk.ctx, rq->type, idx, rq->extts.flags, on);

		if (err)
			return err;
	}
	if (rq->type != PTP_CLK_REQ_EXTTS)
		return -EOPNOTSUPP;
	if (idx >= VX_LAN8841_PINS)
		return -EINVAL;
	if (rq->extts.flags & ~(PTP_ENABLE_FEATURE | PTP_EXTTS_EDGES | PTP_STRICT_FLAGS))
		return -EOPNOTSUPP;
	for (pin = 0; pin < VX_LAN8841_PINS; pin++)
		if (lan->pins[pin].func == PTP_PF_EXTTS && lan->pins[pin].chan == idx)
			break;
	if (pin == VX_LAN8841_PINS)
		return -EINVAL;
	/* The unit's capture setup is an MDIO sequence, as the clock's others. */
	mutex_lock(&lan->ptp_lock);
	lan->extts[idx].on = on;
	lan->extts[idx].flags = rq->extts.flags;
	mutex_unlock(&lan->ptp_lock);
	return 0;
}

/* The pin table is the PTP core's and outlives the reset, as in 6.6. */
void vx_lan8841_reset_ptp(struct vx_lan8841 *lan)
{
	int i;

	for (i = 0; i < VX_LAN8841_PINS; i++) {
		lan->extts[i].on = false;
		lan->extts[i].flags = 0;
	}
}

struct vx_lan8841 *vx_lan8841_probe(struct phy_device *phydev,
				    const struct vx_lan8841_clock *clock)
{
	struct vx_lan8841 *lan = kzalloc(sizeof(*lan), GFP_KERNEL);
	struct ptp_clock *ptp;
	int i;

	if (!lan)
		return NULL;
	lan->phydev = phydev;
	lan->clk = *clock;
	mutex_init(&lan->ptp_lock);
	snprintf(lan->info.name, sizeof(lan->info.name), "lan8841 ptp");
	lan->info.max_adj = 31249999;
	lan->info.n_ext_ts = VX_LAN8841_PINS;
	lan->info.n_pins = VX_LAN8841_PINS;
	lan->info.pin_config = lan->pins;
	lan->info.adjtime = lan8841_adjtime;
	lan->info.gettime64 = lan8841_gettime64;
	lan->info.settime64 = lan8841_settime64;
	lan->info.enable = lan8841_enable;
	lan->info.verify = lan8841_verify;
	for (i = 0; i < VX_LAN8841_PINS; i++) {
		snprintf(lan->pins[i].name, sizeof(lan->pins[i].name), "GPIO%d", i);
		lan->pins[i].index = i;
	}
	ptp = ptp_clock_register(&lan->info, &phydev->mdio.dev);
	lan->clock = IS_ERR(ptp) ? NULL : ptp;
	phydev->priv = lan;
	return lan;
}

void vx_lan8841_remove(struct vx_lan8841 *lan)
{
	if (!lan)
		return;
	if (lan->clock)
		ptp_clock_unregister(lan->clock);
	lan->phydev->priv = NULL;
	mutex_destroy(&lan->ptp_lock);
	kfree(lan);
}

struct ptp_clock_info *vx_lan8841_info(struct vx_lan8841 *lan)
{
	return &lan->info;
}

int vx_lan8841_clock_index(struct vx_lan8841 *lan)
{
	return lan->clock ? ptp_clock_index(lan->clock) : -1;
}

int vx_lan8841_mdio_addr(struct vx_lan8841 *lan)
{
	return lan->phydev->mdio.addr;
}

int vx_lan8841_pps_channel(struct vx_lan8841 *lan)
{
	const struct ptp_pin_desc *p = &lan->pins[VX_LAN8841_PPS_PIN];
	unsigned int flags;

	if (p->func != PTP_PF_EXTTS || p->chan >= VX_LAN8841_PINS || !lan->extts[p->chan].on)
		return -1;
	flags = lan->extts[p->chan].flags;
	/* No edge named means rising, as the PTP core's default. */
	if (!(flags & PTP_RISING_EDGE) && (flags & PTP_FALLING_EDGE))
		return -1;
	return p->chan;
}

void vx_lan8841_pin(struct vx_lan8841 *lan, int pin, unsigned int *func, unsigned int *chan)
{
	*func = lan->pins[pin].func;
	*chan = lan->pins[pin].chan;
}

int vx_lan8841_drop_op(struct vx_lan8841 *lan, const char *op)
{
	if (!strcmp(op, "settime64"))
		lan->info.settime64 = NULL;
	else if (!strcmp(op, "adjtime"))
		lan->info.adjtime = NULL;
	else if (!strcmp(op, "gettime64"))
		lan->info.gettime64 = NULL;
	else if (!strcmp(op, "enable"))
		lan->info.enable = NULL;
	else if (!strcmp(op, "verify"))
		lan->info.verify = NULL;
	else
		return -EINVAL;
	return 0;
}

/* The PHY library marks the PHY down under its lock when the driver unbinds.
 * 6.6 leaves the interrupt to the MAC, which frees it at disconnect before
 * the PHY goes; the board stands for that: no capture reaches the driver
 * after.
 */
void vx_lan8841_down(struct vx_lan8841 *lan)
{
	struct phy_device *phydev = lan->phydev;

	mutex_lock(&phydev->lock);
	phydev->priv = NULL;
	mutex_unlock(&phydev->lock);
}

/* The PHY library holds phydev->lock around its threaded handler. -ENODEV:
 * the driver was unbound, the capture is dropped.
 */
int vx_lan8841_capture(struct phy_device *phydev, int channel, unsigned int sec32,
		       unsigned int nsec, vx_call_chain_fn call_chain)
{
	struct ptp_clock_event ev = { 0 };
	struct vx_lan8841 *lan;
	int delivered = 0;

	mutex_lock(&phydev->lock);
	lan = phydev->priv;
	if (!lan) {
		mutex_unlock(&phydev->lock);
		return -ENODEV;
	}
	if (channel == 0 && call_chain) {
		hook_call_chain = call_chain;
		vxpps_deliver(phydev, (s32)sec32, (s32)nsec);
		delivered = 1;
	}
	if (lan->clock) {
		ev.type = PTP_CLOCK_EXTTS;
		ev.index = channel;
		ev.timestamp = (u64)((s64)(s32)sec32 * NSEC_PER_SEC + nsec);
		ptp_clock_event(lan->clock, &ev);
	}
	mutex_unlock(&phydev->lock);
	return delivered;
}
