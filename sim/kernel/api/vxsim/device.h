/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: driver model. */
#ifndef VXSIM_DEVICE_H
#define VXSIM_DEVICE_H

#include <vxsim/printk.h>
#include <vxsim/module.h>
#include <vxsim/sysfs.h>

#ifdef __cplusplus
extern "C" {
#endif

/* C++ cannot name "struct class"; the board side sees it under another tag. */
#ifdef __cplusplus
#define __VX_CLASS __vx_class
#else
#define __VX_CLASS class
#endif

/* ---- driver model ---- */
struct device;
/* Declared but not defined here, so code using this header alone can only pass pointers to it. */
struct device_node;
struct fwnode_handle;
/* The strings are stored inside each entry, so a match table can be a constant array. It carries
   no length; by kernel convention an entry left empty ends it. */
struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};
struct bus_type {
	const char *name;
};
typedef struct pm_message {
	int event;
} pm_message_t;
struct device_driver {
	const char *name;
	const struct bus_type *bus;
	struct module *owner;
	const char *mod_name;
	bool suppress_bind_attrs;
	int probe_type;
	const struct of_device_id *of_match_table;
	const void *acpi_match_table;
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	const void *pm;
	void *__vx;
};
/* Zero is the default, so a driver that leaves probe_type unset gets this strategy. */
#define PROBE_DEFAULT_STRATEGY 0
#define PROBE_PREFER_ASYNCHRONOUS 1
#define PROBE_FORCE_SYNCHRONOUS 2
struct device {
	struct kobject kobj;
	struct device *parent;
	const char *init_name;
	const struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;
	void *driver_data;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	__kernel_dev_t devt;
	/* The trailing underscore keeps the field name clear of the C++ keyword. */
	const struct __VX_CLASS *class_;
	void (*release)(struct device *dev);
	void *__vx;
};
const char *dev_name(const struct device *dev);
const char *dev_driver_string(const struct device *dev);
/* Marked: a driver may publish its data after the device can call it (and check for NULL). */
static inline void *dev_get_drvdata(const struct device *dev) { return READ_ONCE(dev->driver_data); }
/* Pairs with the READ_ONCE in dev_get_drvdata: the pointer is stored in one access, but nothing
   orders the writes made to the data before it. */
static inline void dev_set_drvdata(struct device *dev, void *data) { WRITE_ONCE(dev->driver_data, data); }
void put_device(struct device *dev);
void driver_unregister(struct device_driver *drv);

/* device-managed resources: released after remove or a failed probe */
typedef void (*dr_release_t)(struct device *dev, void *res);
/* The memory goes away with the driver binding, so callers do not free it themselves, and nothing
   that can outlive remove may keep a pointer into it. */
void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp);
int devm_add_action(struct device *dev, void (*action)(void *), void *data);
/* The entry is looked up by action and data together, so pass the same pair that was given to
   devm_add_action. */
void devm_remove_action(struct device *dev, void (*action)(void *), void *data);

/* device messages: "<driver> <device>: " as the kernel prints them */
#ifndef dev_fmt
#define dev_fmt(fmt) fmt
#endif
void _dev_err(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_warn(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_info(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void dev_printk(const char *level, const struct device *dev, const char *fmt, ...) __printf(3, 4);
/* dev_fmt is expanded where the message is used, so a source file can define its own prefix before
   including this header. The ## drops the comma when there are no arguments. */
#define dev_err(dev, fmt, ...) _dev_err(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, dev_fmt(fmt), ##__VA_ARGS__)
#ifdef DEBUG
#define dev_dbg(dev, fmt, ...) dev_printk(KERN_DEBUG, dev, dev_fmt(fmt), ##__VA_ARGS__)
#else
/* The dead call keeps the format and arguments checked by the compiler, but they are not
   evaluated, so an argument with side effects acts only in DEBUG builds. */
#define dev_dbg(dev, fmt, ...) ({ if (0) dev_printk(KERN_DEBUG, dev, dev_fmt(fmt), ##__VA_ARGS__); })
#endif
#define dev_vdbg dev_dbg
/* Plain aliases: the ratelimited and once forms print on every call. */
#define dev_err_ratelimited dev_err
#define dev_warn_ratelimited dev_warn
#define dev_info_ratelimited dev_info
#define dev_err_once dev_err
#define dev_warn_once dev_warn
#define dev_info_once dev_info

#ifdef __cplusplus
}
#endif
#endif
