// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: the timing platform driver.
 */

#include <linux/err.h>
#include <linux/gpio/consumer.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mod_devicetable.h>
#include <linux/of.h>
#include <linux/of_mdio.h>
#include <linux/of_platform.h>
#include <linux/phy.h>
#include <linux/platform_device.h>
#include <linux/pps_kernel.h>
#include <linux/string.h>
#include <linux/vxpps.h>

#include "vx_pps.h"

/* Unbound, reclaim-safe, ordered: the kernel's single-threaded queue. */
#define PPS_DAC_WQ_FLAGS	(WQ_UNBOUND | WQ_MEM_RECLAIM | __WQ_ORDERED | \
				 __WQ_ORDERED_EXPLICIT | __WQ_LEGACY)

// Binds the timing node to its resources: an optional LED GPIO, one PHY per port, a mailbox and
// adjust thread per port, a DAC workqueue and a LinuxPPS source. Probe claims the single owner
// slot, builds all this in a private pps_data, and publishes dac_workq and g_pps last, so users of
// those globals meet finished state. Remove goes the other way: it withdraws the globals, waits
// for their users, then stops the producers and frees what they used. pps_state_lock guards the
// owner slot and lets control files use the published pointers without losing them midway.
struct pps_data *g_pps;
struct workqueue_struct *dac_workq;
// Held by the control files for as long as they use g_pps or dac_workq, so taking it in
// pps_unpublish() also waits for them.
DEFINE_MUTEX(pps_state_lock);
/* The device this driver serves; guarded by pps_state_lock. */
static struct device *pps_owner;

struct work_struct dac_work;
struct work_struct gps_time_work;
struct work_struct gps_ppsled_work;

struct notifier_block vxpps_nb = {
	.notifier_call = vxpps_cb,
	.priority = 0,
};

// The index is the port number: entry i leads to the PHY kept in phy_i[i].
static const char * const pps_mac_props[PPS_PORTS] = {
	"port0-mac", "port1-mac",
};

static const char * const pps_thread_names[PPS_PORTS] = {
	"pps0-adj", "pps1-adj",
};

/* Only one timing node is served: the globals are single. */
static int pps_claim(struct device *dev)
{
	int ret = 0;

	mutex_lock(&pps_state_lock);
	// A claim by the present owner succeeds again; a different device gets -EBUSY and leaves the
	// slot as it was.
	if (pps_owner && pps_owner != dev)
		ret = -EBUSY;
	else
		pps_owner = dev;
	mutex_unlock(&pps_state_lock);
	if (ret)
		dev_err(dev, "pps: only one timing device is supported\n");
	return ret;
}

static void pps_unclaim(void)
{
	mutex_lock(&pps_state_lock);
	pps_owner = NULL;
	mutex_unlock(&pps_state_lock);
}

// The platform device comes back with a reference that the caller must drop with put_device().
// NULL means either no phandle or no device created for the node yet.
static struct platform_device *pdev_from_phandle(struct device_node *np,
						 const char *name)
{
	struct device_node *node = of_parse_phandle(np, name, 0);
	struct platform_device *pdev;

	if (!node)
		return NULL;
	pdev = of_find_device_by_node(node);
	of_node_put(node);
	return pdev;
}

static int pps_get_led(struct device *dev, struct pps_data *pps)
{
	// An absent GPIO gives NULL and is no error, while an error pointer fails the probe with its
	// own code, so a deferral is passed on.
	pps->pps_led = devm_gpiod_get_optional(dev, "pps-led", GPIOD_OUT_LOW);
	if (IS_ERR(pps->pps_led)) {
		pr_info("pps: Failed to get pps-led GPIO: %ld\n",
			PTR_ERR(pps->pps_led));
		return PTR_ERR(pps->pps_led);
	}
	if (pps->pps_led)
		pr_info("pps: pps-led GPIO acquired\n");
	else
		pr_info("pps: pps-led-gpios not present in DT\n");
	return 0;
}

/* The PHY behind a MAC's "phy-handle", with a reference, or NULL. */
static struct phy_device *pps_find_phy(struct platform_device *mac)
{
	struct device_node *phy_np;
	struct phy_device *phydev;

	if (!mac || !mac->dev.of_node)
		return NULL;
	phy_np = of_parse_phandle(mac->dev.of_node, "phy-handle", 0);
	if (!phy_np)
		return NULL;
	phydev = of_phy_find_device(phy_np);
	of_node_put(phy_np);
	return phydev;
}

// Clearing each pointer after its put makes a second call harmless, and the NULL test lets it run
// on a partly filled array.
static void pps_put_phys(struct pps_data *pps)
{
	int i;

	for (i = 0; i < PPS_PORTS; i++) {
		if (pps->phy_i[i].phydev) {
			put_device(&pps->phy_i[i].phydev->mdio.dev);
			pps->phy_i[i].phydev = NULL;
		}
	}
}

// Fills both PHY pointers or neither. If port 1's MAC is missing, ret becomes -EPROBE_DEFER, the
// PHY loop does not run, and the reference on port 0's MAC is still dropped below. The MACs are
// needed just for the lookup; the PHY references last until pps_put_phys().
static int pps_find_phys(struct device_node *np, struct pps_data *pps)
{
	struct platform_device *mac[PPS_PORTS];
	int ret = 0;
	int i;

	for (i = 0; i < PPS_PORTS; i++)
		mac[i] = pdev_from_phandle(np, pps_mac_props[i]);
	for (i = 0; i < PPS_PORTS; i++) {
		if (!mac[i])
			ret = -EPROBE_DEFER;
	}
	for (i = 0; i < PPS_PORTS && !ret; i++) {
		pps->phy_i[i].phydev = pps_find_phy(mac[i]);
		if (!pps->phy_i[i].phydev)
			ret = -EPROBE_DEFER;
	}
	for (i = 0; i < PPS_PORTS; i++) {
		if (mac[i])
			put_device(&mac[i]->dev);
	}
	if (ret)
		pps_put_phys(pps);
	return ret;
}

// Also works for ports that were not reached: pps_data starts zeroed, so their kfifo_free() frees
// a NULL buffer.
static void pps_free_mailboxes(struct pps_data *pps)
{
	int i;

	for (i = 0; i < PPS_PORTS; i++)
		kfifo_free(&pps->phy_i[i].mailbox);
}

static int pps_init_ports(struct pps_data *pps)
{
	int i;

	for (i = 0; i < PPS_PORTS; i++) {
		struct pps_phy_info *phy = &pps->phy_i[i];

		spin_lock_init(&phy->lock);
		init_waitqueue_head(&phy->adj_wq);
		phy->pending = 0;
		if (kfifo_alloc(&phy->mailbox, PPS_MAILBOX_SIZE, GFP_KERNEL)) {
			pps_free_mailboxes(pps);
			return -ENOMEM;
		}
		phy->index = i;
		phy->delta = 0;
	}
	return 0;
}

// A thread that cannot be created is skipped without failing the probe; its task stays NULL, which
// pps_remove() tests before stopping it.
static void pps_start_threads(struct pps_data *pps)
{
	struct task_struct *task;
	int i;

	for (i = 0; i < PPS_PORTS; i++) {
		task = kthread_create_on_node(pps_adjust_thread, &pps->phy_i[i],
					      NUMA_NO_NODE, "%s",
					      pps_thread_names[i]);
		if (IS_ERR(task))
			continue;
		wake_up_process(task);
		pps->phy_i[i].task = task;
	}
}

// Failure is logged and tolerated: pps->pps stays NULL, the rest of the driver runs without a
// LinuxPPS source, and remove skips the unregistering.
static void pps_register_pps(struct device *dev, struct pps_data *pps)
{
	struct pps_source_info info = {
		.name = "vx-pps",
		.mode = PPS_CAPTUREASSERT | PPS_OFFSETASSERT | PPS_TSFMT_TSPEC,
	};
	struct pps_device *src;

	strscpy(info.path, dev_name(dev), sizeof(info.path));
	src = pps_register_source(&info, PPS_CAPTUREASSERT);
	/* 6.6 returns an error pointer, older kernels NULL. */
	if (IS_ERR_OR_NULL(src)) {
		dev_err(dev, "pps: failed to register LinuxPPS source: %d\n",
			src ? (int)PTR_ERR(src) : -ENOMEM);
		return;
	}
	pps->pps = src;
	dev_info(dev, "pps: registered LinuxPPS source\n");
}

static int pps_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct workqueue_struct *wq;
	struct pps_data *pps;
	unsigned long flags;
	int ret;

	pr_info("pps:  Starting pps_probe\n");
	// Claimed before anything else because the work items below are globals; a second device would
	// reinitialise them while in use.
	ret = pps_claim(dev);
	if (ret)
		return ret;

	pps = devm_kzalloc(dev, sizeof(*pps), GFP_KERNEL);
	if (!pps) {
		ret = -ENOMEM;
		goto err_unclaim;
	}
	platform_set_drvdata(pdev, pps);

	ret = pps_get_led(dev, pps);
	if (ret)
		goto err_unclaim;

	INIT_WORK(&dac_work, dac_work_func);
	wq = alloc_workqueue("%s", PPS_DAC_WQ_FLAGS, 1, dev_name(dev));
	// Not fatal: dac_workq is then published as NULL, which the control files check before
	// queueing.
	if (!wq)
		pr_info("dac: workqueue creation failed \n");

	ret = pps_find_phys(dev->of_node, pps);
	if (ret)
		goto err_destroy_wq;
	ret = pps_init_ports(pps);
	if (ret)
		goto err_put_phys;

	vxpps_register(pps->phy_i[0].phydev, &vxpps_nb);
	vxpps_register(pps->phy_i[1].phydev, &vxpps_nb);
	pps_start_threads(pps);

	// Initialised before publishing and before remove can cancel them; cancel_work_sync() needs an
	// initialised item.
	INIT_WORK(&gps_time_work, gps_time_workfn);
	INIT_WORK(&gps_ppsled_work, gps_ppsled_workfn);
	spin_lock_irqsave(&gGPSTime.lock, flags);
	gGPSTime.valid = false;
	spin_unlock_irqrestore(&gGPSTime.lock, flags);

	pps_register_pps(dev, pps);

	/* Everything exists: let the interrupt and the control files in. */
	mutex_lock(&pps_state_lock);
	/* Paired with READ_ONCE() in the capture interrupt. */
	smp_store_release(&dac_workq, wq);
	/* Paired with READ_ONCE() in the interrupt and the PHY callback. */
	smp_store_release(&g_pps, pps);
	mutex_unlock(&pps_state_lock);
	return 0;

// The labels undo the steps in reverse. Memory and GPIO are device-managed, so they need no label,
// and nothing after pps_init_ports() can fail the probe.
err_put_phys:
	pps_put_phys(pps);
err_destroy_wq:
	if (wq)
		destroy_workqueue(wq);
err_unclaim:
	pps_unclaim();
	return ret;
}

/*
 * Unpublishes the state and waits for its users: a running capture
 * interrupt and the control files, which stay live across an unbind.
 */
static struct workqueue_struct *pps_unpublish(void)
{
	struct workqueue_struct *wq;

	mutex_lock(&pps_state_lock);
	// Handed back instead of destroyed here, since dac_work may still be queued on it;
	// pps_remove() cancels that first.
	wq = dac_workq;
	WRITE_ONCE(dac_workq, NULL);
	WRITE_ONCE(g_pps, NULL);
	mutex_unlock(&pps_state_lock);
	// An interrupt handler does not take the mutex, so one that read the old pointers must be
	// waited for separately. A negative pps_irq means there is none to wait for.
	if (pps_irq >= 0)
		synchronize_irq(pps_irq);
	return wq;
}

static int pps_remove(struct platform_device *pdev)
{
	struct pps_data *pps = platform_get_drvdata(pdev);
	struct workqueue_struct *wq = pps_unpublish();
	int i;

	// The callbacks go before the threads, mailboxes and PHY references they were set up
	// alongside.
	vxpps_unregister(pps->phy_i[1].phydev, &vxpps_nb);
	vxpps_unregister(pps->phy_i[0].phydev, &vxpps_nb);

	for (i = 0; i < PPS_PORTS; i++) {
		if (pps->phy_i[i].task) {
			// The thread was given this phy_i entry, so it has to end before the mailbox in it is
			// freed.
			kthread_stop(pps->phy_i[i].task);
			pps->phy_i[i].task = NULL;
		}
		kfifo_free(&pps->phy_i[i].mailbox);
	}

	cancel_work_sync(&dac_work);
	if (wq)
		destroy_workqueue(wq);
	cancel_work_sync(&gps_time_work);
	cancel_work_sync(&gps_ppsled_work);
	/* A pulse during the unbind may have lit it with none left to put it out. */
	gpiod_set_value(pps->pps_led, 0);

	if (pps->pps) {
		pps_unregister_source(pps->pps);
		pps->pps = NULL;
	}
	// Dropped after the notifiers were unregistered through these same pointers.
	pps_put_phys(pps);
	// Last, so that another device cannot claim the globals while they are still being taken down.
	pps_unclaim();
	return 0;
}

static const struct of_device_id ppstimer_of_match[] = {
	{ .compatible = "gtop,ppstimer" },
	{ }
};
MODULE_DEVICE_TABLE(of, ppstimer_of_match);

struct platform_driver pps_driver = {
	.probe = pps_probe,
	.remove = pps_remove,
	.driver = {
		.name = "pps",
		.of_match_table = ppstimer_of_match,
	},
};
