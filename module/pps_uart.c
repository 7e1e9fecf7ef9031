// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: GNSS receiver UART link.
 *
 * Minimal for now: the serdev driver is registered and binds the
 * receiver's port without opening it.
 */

#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/serdev.h>

#include "vx_pps.h"

s32 gGPSMode;
bool gSetGPSMode;

/* Minimal: the link is not run yet. */
static int pps_uart_probe(struct serdev_device *serdev)
{
	return 0;
}

static void pps_uart_remove(struct serdev_device *serdev)
{
}

static const struct of_device_id pps_uart_of_match[] = {
	{ .compatible = "veltrosa,pps-uart" },
	{ }
};

static struct serdev_device_driver pps_uart_driver = {
	.probe = pps_uart_probe,
	.remove = pps_uart_remove,
	.driver = {
		.name = "pps-uart-serdev",
		.of_match_table = pps_uart_of_match,
	},
};

int pps_uart_init(void)
{
	int ret = __serdev_device_driver_register(&pps_uart_driver,
						  THIS_MODULE);

	if (ret) {
		pr_err("pps-uart: driver register code: %d\n", ret);
		return ret;
	}
	pr_info("pps-uart: Initialized successfully\n");
	return 0;
}

void pps_uart_exit(void)
{
	driver_unregister(&pps_uart_driver.driver);
	pr_info("pps-uart: UART driver unloaded\n");
}
