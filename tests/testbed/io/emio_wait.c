// SPDX-License-Identifier: GPL-2.0
/*
 * /dev/waiter: a read waits a tenth of a second for a message. Built with
 * EMIO_BUG, a read that times out returns -ERESTARTSYS as if a signal had
 * come. emio_wait() and emio_sleep() wait with a caller's time-out.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/sched.h>
#include <linux/wait.h>

static DECLARE_WAIT_QUEUE_HEAD(waiter_wq);
static int waiter_ready;
static dev_t waiter_devt;
static struct cdev waiter_cdev;
static struct class *waiter_class;

static ssize_t waiter_read(struct file *f, char __user *buf, size_t n, loff_t *pos)
{
	long ret = wait_event_interruptible_timeout(waiter_wq, waiter_ready, HZ / 10);

	if (ret < 0)
		return ret;
	if (!ret)
#ifdef EMIO_BUG
		return -ERESTARTSYS;
#else
		return -ETIMEDOUT;
#endif
	waiter_ready = 0;
	return 0;
}

long emio_wait(long timeout)
{
	return wait_event_timeout(waiter_wq, waiter_ready, timeout);
}

long emio_sleep(long timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

static const struct file_operations waiter_fops = {
	.owner = THIS_MODULE,
	.read = waiter_read,
};

static int __init waiter_init(void)
{
	int ret = alloc_chrdev_region(&waiter_devt, 0, 1, KBUILD_MODNAME);

	if (ret)
		return ret;
	waiter_class = class_create(KBUILD_MODNAME);
	if (IS_ERR(waiter_class)) {
		unregister_chrdev_region(waiter_devt, 1);
		return PTR_ERR(waiter_class);
	}
	cdev_init(&waiter_cdev, &waiter_fops);
	cdev_add(&waiter_cdev, waiter_devt, 1);
	device_create(waiter_class, NULL, waiter_devt, NULL, "waiter");
	return 0;
}

static void __exit waiter_exit(void)
{
	device_destroy(waiter_class, waiter_devt);
	cdev_del(&waiter_cdev);
	class_destroy(waiter_class);
	unregister_chrdev_region(waiter_devt, 1);
}

module_init(waiter_init);
module_exit(waiter_exit);
MODULE_LICENSE("GPL");
