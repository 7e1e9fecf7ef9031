// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: NMEA line FIFO and the stream device /dev/vx_pps.
 *
 * Minimal for now: the FIFO and the device exist and admit one opener;
 * the device does not read or write yet.
 */

#include <linux/atomic.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/kfifo.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/version.h>
#include <linux/wait.h>

#include "vx_pps.h"

#define PPS_FIFO_SIZE	4096	/* a power of two, as kfifo needs */

static struct kfifo pps_fifo;
static spinlock_t pps_fifo_lock;	/* guards pps_fifo */
static wait_queue_head_t pps_fifo_wq;

static int major;
static struct cdev pps_cdev;
static struct class *pps_class;
static struct device *pps_device;
static atomic_t open_count = ATOMIC_INIT(0);

int pps_fifo_init(void)
{
	int ret;

	spin_lock_init(&pps_fifo_lock);
	init_waitqueue_head(&pps_fifo_wq);
	ret = kfifo_alloc(&pps_fifo, PPS_FIFO_SIZE, GFP_KERNEL);
	if (ret)
		pr_err("pps: kfifo_alloc failed: %d\n", ret);
	return ret;
}

void pps_fifo_exit(void)
{
	kfifo_free(&pps_fifo);
}

static int device_open(struct inode *inode, struct file *file)
{
	if (atomic_inc_return(&open_count) > 1) {
		atomic_dec(&open_count);
		return -EBUSY;
	}
	return 0;
}

static int device_release(struct inode *inode, struct file *file)
{
	atomic_dec(&open_count);
	return 0;
}

/* The owner keeps the module loaded while the device is open. */
static const struct file_operations fops = {
	.owner = THIS_MODULE,
	.open = device_open,
	.release = device_release,
};

static struct class *pps_class_create(void)
{
#if KERNEL_VERSION(6, 4, 0) <= LINUX_VERSION_CODE
	return class_create("pps_chardev_class");
#else
	return class_create(THIS_MODULE, "pps_chardev_class");
#endif
}

int chardev_init(void)
{
	dev_t devt;
	int ret;

	ret = alloc_chrdev_region(&devt, 0, 1, "vx_pps");
	if (ret) {
		pr_err("pps chardev: Failed to allocate major number\n");
		return ret;
	}
	major = MAJOR(devt);

	cdev_init(&pps_cdev, &fops);
	ret = cdev_add(&pps_cdev, devt, 1);
	if (ret) {
		pr_err("pps chardev: Failed to add cdev\n");
		goto err_unregister_region;
	}

	pps_class = pps_class_create();
	if (IS_ERR(pps_class)) {
		pr_err("pps chardev: Failed to create class\n");
		ret = PTR_ERR(pps_class);
		goto err_cdev_del;
	}

	pps_device = device_create(pps_class, NULL, devt, NULL, "vx_pps");
	if (IS_ERR(pps_device)) {
		pr_err("pps chardev: Failed to create device\n");
		ret = PTR_ERR(pps_device);
		goto err_class_destroy;
	}
	return 0;

err_class_destroy:
	class_destroy(pps_class);
err_cdev_del:
	cdev_del(&pps_cdev);
err_unregister_region:
	unregister_chrdev_region(devt, 1);
	return ret;
}

void chardev_exit(void)
{
	device_destroy(pps_class, MKDEV(major, 0));
	class_destroy(pps_class);
	cdev_del(&pps_cdev);
	unregister_chrdev_region(MKDEV(major, 0), 1);
	pr_info("pps chardev: Removed\n");
}
