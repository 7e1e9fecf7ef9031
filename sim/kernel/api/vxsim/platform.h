/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: platform bus. */
#ifndef VXSIM_PLATFORM_H
#define VXSIM_PLATFORM_H

#include <vxsim/bits.h>
#include <vxsim/of.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- platform bus ---- */
#define PLATFORM_DEVID_NONE (-1)
#define PLATFORM_DEVID_AUTO (-2)
struct resource {
	resource_size_t start;
	/* The last address inside the range, not one past it: 0x1000 to 0x1fff has size end - start +
	   1 = 0x1000. */
	resource_size_t end;
	const char *name;
	unsigned long flags;
};
#define IORESOURCE_MEM 0x00000200
#define IORESOURCE_IRQ 0x00000400
struct platform_device_id {
	char name[20];
	unsigned long driver_data;
};
struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	struct device dev;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
};
/* Pure pointer arithmetic. It is valid just for a device embedded in a platform_device, and a NULL
   argument does not give NULL. */
#define to_platform_device(x) container_of((x), struct platform_device, dev)
struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	/* The form of remove without a result; a driver fills in one of the two. */
	void (*remove_new)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, pm_message_t state);
	int (*resume)(struct platform_device *);
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
	bool driver_managed_dma;
};
int __platform_driver_register(struct platform_driver *drv, struct module *owner);
/* A macro, so that THIS_MODULE is expanded in the caller and names the driver's own module as
   owner. */
#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)
void platform_driver_unregister(struct platform_driver *drv);
static inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	/* The pointer is kept in the embedded device, so callbacks that get a struct device read the
	   same value with dev_get_drvdata. */
	return dev_get_drvdata(&pdev->dev);
}
static inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}
struct platform_device *of_find_device_by_node(struct device_node *np);

#ifdef __cplusplus
}
#endif
#endif
