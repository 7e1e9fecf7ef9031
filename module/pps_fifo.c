// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: NMEA line FIFO and the stream device /dev/vx_pps.
 */

#include <linux/atomic.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/ioctl.h>
#include <linux/kfifo.h>
#include <linux/minmax.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/version.h>
#include <linux/wait.h>

#include "vx_pps.h"

#define PPS_FIFO_SIZE	4096	/* a power of two, as kfifo needs */
#define PPS_READ_MAX	256
#define PPS_WRITE_MAX	128
#define PPS_IOCTL_NOP	_IO('k', 0)	/* 0x6B00: accepted, no effect */

/* The newest lines, each ending in '\n'; filled whether open or not. */
static struct kfifo pps_fifo;
static spinlock_t pps_fifo_lock;	/* guards pps_fifo; process context only */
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

/*
 * Bytes at the head without a newline of their own (a partly read line,
 * written bytes) go out with the next line.
 */
void pps_fifo_drop_one_line_locked(void)
{
	unsigned char c;

	while (kfifo_get(&pps_fifo, &c))
		if (c == '\n')
			break;
}

void pps_fifo_push_line(const char *line, size_t len)
{
	static const char nl = '\n';

	if (!line || !len)
		return;

	spin_lock(&pps_fifo_lock);
	if (len + 1 > PPS_FIFO_SIZE) {
		kfifo_reset(&pps_fifo);
		line += len - (PPS_FIFO_SIZE - 1);
		len = PPS_FIFO_SIZE - 1;
	} else {
		/* Ends: each drop from a non-empty FIFO frees a byte. */
		while (kfifo_avail(&pps_fifo) < len + 1)
			pps_fifo_drop_one_line_locked();
	}
	/* Line and newline under one hold: no reader sees one without the other. */
	kfifo_in(&pps_fifo, line, len);
	kfifo_in(&pps_fifo, &nl, 1);
	spin_unlock(&pps_fifo_lock);

	wake_up_interruptible(&pps_fifo_wq);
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

/* A read may end inside a line; the next one goes on from there. */
static ssize_t device_read(struct file *file, char __user *buf, size_t count,
			   loff_t *ppos)
{
	char kbuf[PPS_READ_MAX];
	unsigned int n;
	int ret;

	if (kfifo_is_empty(&pps_fifo)) {
		if (file->f_flags & O_NONBLOCK) {
			pr_err("pps chardev: FIFO empty, O_NONBLOCK\n");
			return -EAGAIN;
		}
		ret = wait_event_interruptible(pps_fifo_wq,
					       !kfifo_is_empty(&pps_fifo));
		if (ret) {
			pr_err("pps chardev: wake with ret=%d\n", ret);
			return ret;
		}
	}

	n = min3((size_t)kfifo_len(&pps_fifo), count, (size_t)PPS_READ_MAX);
	if (!n)
		return 0;

	spin_lock(&pps_fifo_lock);
	n = kfifo_out(&pps_fifo, kbuf, n);
	spin_unlock(&pps_fifo_lock);
	if (!n) {
		pr_err("pps chardev: kfifo_out returned %d\n", 0);
		return 0;
	}

	if (copy_to_user(buf, kbuf, n)) {
		pr_err("pps chardev: copy_to_user failed\n");
		return -EFAULT;
	}
	return n;
}

/* Written bytes join the stream as they are; no line is dropped for them. */
static ssize_t device_write(struct file *file, const char __user *buf,
			    size_t count, loff_t *ppos)
{
	char kbuf[PPS_WRITE_MAX];
	size_t len = min_t(size_t, count, PPS_WRITE_MAX);
	unsigned int stored;

	if (!count)
		return 0;
	if (copy_from_user(kbuf, buf, len)) {
		pr_err("pps chardev: copy_from_user failed\n");
		return -EFAULT;
	}

	spin_lock(&pps_fifo_lock);
	stored = kfifo_in(&pps_fifo, kbuf, len);
	spin_unlock(&pps_fifo_lock);
	if (!stored) {
		pr_err("pps chardev: kfifo_in returned %d\n", 0);
		return -ENOSPC;
	}

	wake_up_interruptible(&pps_fifo_wq);
	return stored;
}

static long device_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return cmd == PPS_IOCTL_NOP ? 0 : -ENOTTY;
}

/* The owner keeps the module loaded while the device is open. */
static const struct file_operations fops = {
	.owner = THIS_MODULE,
	.read = device_read,
	.write = device_write,
	.unlocked_ioctl = device_ioctl,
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
