// SPDX-License-Identifier: GPL-2.0+
/*
 * PPS capture subscriptions and clock accessors for LAN8841 PHY clocks.
 */

#include <linux/device.h>
#include <linux/errno.h>
#include <linux/list.h>
#include <linux/minmax.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/phy.h>
#include <linux/ptp_clock_kernel.h>
#include <linux/slab.h>
#include <linux/vxpps.h>

#define VXPPS_PIN		4
#define VXPPS_EXTTS_FLAGS	(PTP_ENABLE_FEATURE | PTP_RISING_EDGE | \
				 PTP_STRICT_FLAGS)

struct vxpps_sub {
	struct list_head list;
	struct phy_device *phydev;	/* NULL: every PHY */
	struct notifier_block *nb;
};

struct vxpps_clock {
	struct list_head list;
	struct phy_device *phydev;
	struct ptp_clock_info *info;
};

/* Guards vxpps_subs; held while subscribers run. */
static DEFINE_MUTEX(vxpps_lock);
static LIST_HEAD(vxpps_subs);

/* Guards vxpps_clocks and is held across clock operations, so a detach
 * waits for a running accessor. Separate from vxpps_lock so that a
 * subscriber may use the accessors.
 */
static DEFINE_MUTEX(vxpps_clocks_lock);
static LIST_HEAD(vxpps_clocks);

int vxpps_register(struct phy_device *phydev, struct notifier_block *nb)
{
	struct vxpps_sub *sub;

	if (!nb || !nb->notifier_call)
		return -EINVAL;

	sub = kzalloc(sizeof(*sub), GFP_KERNEL);
	if (!sub)
		return -ENOMEM;
	sub->phydev = phydev;
	sub->nb = nb;

	mutex_lock(&vxpps_lock);
	list_add_tail(&sub->list, &vxpps_subs);
	mutex_unlock(&vxpps_lock);
	return 0;
}
EXPORT_SYMBOL_GPL(vxpps_register);

int vxpps_unregister(struct phy_device *phydev, struct notifier_block *nb)
{
	struct vxpps_sub *sub, *tmp;
	int ret = -ENOENT;

	mutex_lock(&vxpps_lock);
	list_for_each_entry_safe(sub, tmp, &vxpps_subs, list) {
		if (sub->nb != nb || sub->phydev != phydev)
			continue;
		list_del(&sub->list);
		kfree(sub);
		ret = 0;
	}
	mutex_unlock(&vxpps_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(vxpps_unregister);

int vxpps_call_chain(struct phy_device *phydev, struct vxpps_event *event)
{
	struct vxpps_sub *sub;
	int ret = 0;

	mutex_lock(&vxpps_lock);
	list_for_each_entry(sub, &vxpps_subs, list) {
		if (sub->phydev && sub->phydev != phydev)
			continue;
		ret = max(ret, sub->nb->notifier_call(sub->nb, 0, event));
	}
	mutex_unlock(&vxpps_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(vxpps_call_chain);

/* Caller holds vxpps_clocks_lock. */
static struct vxpps_clock *vxpps_find(struct phy_device *phydev)
{
	struct vxpps_clock *clk;

	list_for_each_entry(clk, &vxpps_clocks, list)
		if (clk->phydev == phydev)
			return clk;
	return NULL;
}

/* Never index past the clock's pin table. */
static bool vxpps_has_pin(struct ptp_clock_info *info)
{
	return info->pin_config && info->n_pins > VXPPS_PIN && info->enable;
}

/* Caller holds vxpps_clocks_lock. The clock's enable runs without the PTP
 * core's pin mutex, which a driver cannot take.
 */
static void vxpps_enable(struct phy_device *phydev, struct ptp_clock_info *info)
{
	struct ptp_clock_request req = {
		.type = PTP_CLK_REQ_EXTTS,
		.extts.index = 0,
		.extts.flags = VXPPS_EXTTS_FLAGS,
	};
	int ret = info->enable(info, &req, 1);

	if (ret)
		phydev_err(phydev, "failed to enable EXTTS: %d\n", ret);
}

/* Caller holds vxpps_clocks_lock. */
static void vxpps_arm(struct phy_device *phydev, struct ptp_clock_info *info)
{
	if (!vxpps_has_pin(info)) {
		phydev_err(phydev, "failed to enable EXTTS: %d\n", -EOPNOTSUPP);
		return;
	}
	info->pin_config[VXPPS_PIN].func = PTP_PF_EXTTS;
	info->pin_config[VXPPS_PIN].chan = 0;
	vxpps_enable(phydev, info);
}

/* Caller holds vxpps_clocks_lock. */
static void vxpps_forget(struct phy_device *phydev)
{
	struct vxpps_clock *clk = vxpps_find(phydev);

	if (clk) {
		list_del(&clk->list);
		kfree(clk);
	}
}

/* Runs when the PHY driver unbinds, before its clock state is freed. */
static void vxpps_release(void *data)
{
	mutex_lock(&vxpps_clocks_lock);
	vxpps_forget(data);
	mutex_unlock(&vxpps_clocks_lock);
}

/* Caller holds vxpps_clocks_lock. Returns NULL when out of memory. */
static struct vxpps_clock *vxpps_track(struct phy_device *phydev)
{
	struct vxpps_clock *clk = kzalloc(sizeof(*clk), GFP_KERNEL);

	if (!clk)
		return NULL;
	clk->phydev = phydev;
	list_add_tail(&clk->list, &vxpps_clocks);
	if (devm_add_action(&phydev->mdio.dev, vxpps_release, phydev)) {
		vxpps_forget(phydev);
		return NULL;
	}
	return clk;
}

/* Records the PHY's clock and arms pin 4 as external-timestamp channel 0.
 * Attaching an attached PHY updates its clock and arms it again. Without
 * memory for the record the pin is still armed: captures are delivered,
 * only the accessors do not find the clock.
 */
void vxpps_attach(struct phy_device *phydev, struct ptp_clock_info *info)
{
	struct vxpps_clock *clk;

	if (!phydev || !info)
		return;

	mutex_lock(&vxpps_clocks_lock);
	clk = vxpps_find(phydev);
	if (!clk)
		clk = vxpps_track(phydev);
	if (clk)
		clk->info = info;
	vxpps_arm(phydev, info);
	mutex_unlock(&vxpps_clocks_lock);
}
EXPORT_SYMBOL_GPL(vxpps_attach);

/* The PHY's configuration resets its PTP block, which disarms the pin.
 * The pin table belongs to the PTP core once the clock is up: a pin the
 * user gave another function (PTP_PIN_SETFUNC) is left as it is.
 */
void vxpps_rearm(struct phy_device *phydev)
{
	struct ptp_clock_info *info;
	struct vxpps_clock *clk;

	mutex_lock(&vxpps_clocks_lock);
	clk = vxpps_find(phydev);
	info = clk ? clk->info : NULL;
	if (info && !vxpps_has_pin(info))
		phydev_err(phydev, "failed to enable EXTTS: %d\n", -EOPNOTSUPP);
	else if (info && info->pin_config[VXPPS_PIN].func == PTP_PF_EXTTS &&
		 info->pin_config[VXPPS_PIN].chan == 0)
		vxpps_enable(phydev, info);
	mutex_unlock(&vxpps_clocks_lock);
}
EXPORT_SYMBOL_GPL(vxpps_rearm);

void vxpps_detach(struct phy_device *phydev)
{
	mutex_lock(&vxpps_clocks_lock);
	if (vxpps_find(phydev)) {
		vxpps_forget(phydev);
		devm_remove_action(&phydev->mdio.dev, vxpps_release, phydev);
	}
	mutex_unlock(&vxpps_clocks_lock);
}
EXPORT_SYMBOL_GPL(vxpps_detach);

/* A clock operation of an attached PHY, under vxpps_clocks_lock. */
#define VXPPS_CLOCK_OP(phydev, op, ...)					\
({									\
	struct vxpps_clock *clk;					\
	int ret = -ENODEV;						\
									\
	mutex_lock(&vxpps_clocks_lock);					\
	clk = vxpps_find(phydev);					\
	if (clk)							\
		ret = clk->info->op ? clk->info->op(clk->info, __VA_ARGS__) \
				    : -EOPNOTSUPP;			\
	mutex_unlock(&vxpps_clocks_lock);				\
	ret;								\
})

int lan8841_ptp_settime64_phy(struct phy_device *phydev,
			      const struct timespec64 *ts)
{
	if (!phydev || !ts)
		return -EINVAL;
	return VXPPS_CLOCK_OP(phydev, settime64, ts);
}
EXPORT_SYMBOL_GPL(lan8841_ptp_settime64_phy);

int lan8841_ptp_adjtime_phy(struct phy_device *phydev, s64 delta)
{
	if (!phydev)
		return -EINVAL;
	return VXPPS_CLOCK_OP(phydev, adjtime, delta);
}
EXPORT_SYMBOL_GPL(lan8841_ptp_adjtime_phy);

int lan8841_ptp_gettime64_phy(struct phy_device *phydev, struct timespec64 *ts)
{
	if (!phydev || !ts)
		return -EINVAL;
	return VXPPS_CLOCK_OP(phydev, gettime64, ts);
}
EXPORT_SYMBOL_GPL(lan8841_ptp_gettime64_phy);

/* Only reached when built as a module: drop what is left. */
static void __exit vxpps_exit(void)
{
	struct vxpps_clock *clk, *tmp;
	struct vxpps_sub *sub, *stmp;

	mutex_lock(&vxpps_lock);
	list_for_each_entry_safe(sub, stmp, &vxpps_subs, list) {
		list_del(&sub->list);
		kfree(sub);
	}
	mutex_unlock(&vxpps_lock);

	mutex_lock(&vxpps_clocks_lock);
	list_for_each_entry_safe(clk, tmp, &vxpps_clocks, list) {
		devm_remove_action(&clk->phydev->mdio.dev, vxpps_release,
				   clk->phydev);
		list_del(&clk->list);
		kfree(clk);
	}
	mutex_unlock(&vxpps_clocks_lock);
}
module_exit(vxpps_exit);

MODULE_DESCRIPTION("PPS capture hooks for LAN8841 PHY clocks");
MODULE_LICENSE("GPL");
