/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: serial device bus. */
#ifndef VXSIM_SERDEV_H
#define VXSIM_SERDEV_H

#include <vxsim/mutex.h>
#include <vxsim/completion.h>
#include <vxsim/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- serial device bus ---- */
struct serdev_device;
struct serdev_controller;
struct serdev_device_ops {
	int (*receive_buf)(struct serdev_device *, const unsigned char *, size_t);
	void (*write_wakeup)(struct serdev_device *);
};
struct serdev_device {
	struct device dev;
	int nr;
	struct serdev_controller *ctrl;
	const struct serdev_device_ops *ops;
	struct completion write_comp;
	struct mutex write_lock;
};
struct serdev_device_driver {
	struct device_driver driver;
	int (*probe)(struct serdev_device *);
	void (*remove)(struct serdev_device *);
};
/* The ops pointer is untyped here, so code that reads it must first cast it to the right table
   type. */
struct serdev_controller {
	struct device dev;
	unsigned int nr;
	struct serdev_device *serdev;
	const void *ops;
	void *__vx;
};
/* SERDEV_PARITY_NONE is 0, so zeroed storage reads as no parity; even and odd follow as 1 and 2. */
enum serdev_parity {
	SERDEV_PARITY_NONE,
	SERDEV_PARITY_EVEN,
	SERDEV_PARITY_ODD,
};
/* Steps back from an embedded struct device to the serdev_device around it. The argument must
   point at the dev member of a serdev_device; a controller's dev would compile too but give a
   bogus pointer. */
#define to_serdev_device(d) container_of(d, struct serdev_device, dev)
/* Driver data is kept in the embedded dev, so dev_get_drvdata() on that device reads the same
   slot. */
static inline void *serdev_device_get_drvdata(const struct serdev_device *serdev)
{
	return dev_get_drvdata(&serdev->dev);
}
static inline void serdev_device_set_drvdata(struct serdev_device *serdev, void *data)
{
	dev_set_drvdata(&serdev->dev, data);
}
/* Only the pointer is stored, so the ops table must stay valid for as long as the device may use
   it. */
static inline void serdev_device_set_client_ops(struct serdev_device *serdev,
						const struct serdev_device_ops *ops)
{
	serdev->ops = ops;
}
int __serdev_device_driver_register(struct serdev_device_driver *sdrv, struct module *owner);
/* A macro rather than a function, so that THIS_MODULE expands in the calling driver and names that
   module as owner. */
#define serdev_device_driver_register(sdrv) __serdev_device_driver_register(sdrv, THIS_MODULE)
/* Null is accepted and does nothing. */
static inline void serdev_device_driver_unregister(struct serdev_device_driver *sdrv)
{
	if (sdrv)
		driver_unregister(&sdrv->driver);
}
/* The register name is passed without parentheses, so that function-like macro expands only once
   module_driver() applies it to an argument. */
#define module_serdev_device_driver(__serdev_device_driver) \
	module_driver(__serdev_device_driver, serdev_device_driver_register, \
		      serdev_device_driver_unregister)
int serdev_device_open(struct serdev_device *serdev);
void serdev_device_close(struct serdev_device *serdev);
int devm_serdev_device_open(struct device *dev, struct serdev_device *serdev);
unsigned int serdev_device_set_baudrate(struct serdev_device *serdev, unsigned int speed);
void serdev_device_set_flow_control(struct serdev_device *serdev, bool enable);
int serdev_device_write(struct serdev_device *serdev, const unsigned char *buf, size_t count,
			long timeout);
void serdev_device_write_wakeup(struct serdev_device *serdev);

#ifdef __cplusplus
}
#endif
#endif
