// SPDX-License-Identifier: GPL-2.0
/*
 * A message box: a write leaves one message, a read takes it, poll tells
 * when one is there. Built with EMIO_BUG, poll forgets poll_wait. The
 * second minor is the same box without a poll operation.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/minmax.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

// Keeps a single message in box_msg, where a nonzero box_len means one is waiting. Both minors
// share this buffer and box_wq, so a write through either wakes readers of both. A new write
// replaces a message not yet read.
static DECLARE_WAIT_QUEUE_HEAD(box_wq);
static char box_msg[64];
static size_t box_len;
static dev_t box_devt;
static struct cdev box_cdev[2];
static struct class *box_class;

static ssize_t box_read(struct file *f, char __user *buf, size_t n, loff_t *pos)
{
	int ret;

	if (!box_len && (f->f_flags & O_NONBLOCK))
		return -EAGAIN;
	// Sleeps until box_len is nonzero; a signal ends the wait with -ERESTARTSYS and leaves the box
	// untouched.
	ret = wait_event_interruptible(box_wq, box_len);
	if (ret)
		return ret;
	n = min(n, box_len);
	if (copy_to_user(buf, box_msg, n))
		return -EFAULT;
	// Empties the box even after a short read: reading 2 bytes of a 5-byte message discards the
	// other 3. A failed copy returns earlier and keeps the message.
	box_len = 0;
	return n;
}

static ssize_t box_write(struct file *f, const char __user *buf, size_t n, loff_t *pos)
{
	n = min(n, sizeof(box_msg));
	if (copy_from_user(box_msg, buf, n))
		return -EFAULT;
	box_len = n;
	wake_up_interruptible(&box_wq);
	return n;
}

static __poll_t box_poll(struct file *f, poll_table *wait)
{
#ifndef EMIO_BUG
	// This only registers the queue and does not sleep. It comes before the box_len test so that a
	// write landing in between still wakes the poller.
	poll_wait(f, &box_wq, wait);
#endif
	return EPOLLOUT | EPOLLWRNORM | (box_len ? EPOLLIN | EPOLLRDNORM : 0);
}

static const struct file_operations box_fops[2] = {
	{ .owner = THIS_MODULE, .read = box_read, .write = box_write, .poll = box_poll },
	{ .owner = THIS_MODULE, .read = box_read, .write = box_write },
};

static int __init box_init(void)
{
	int i, ret = alloc_chrdev_region(&box_devt, 0, 2, KBUILD_MODNAME);

	if (ret)
		return ret;
	box_class = class_create(KBUILD_MODNAME);
	if (IS_ERR(box_class)) {
		unregister_chrdev_region(box_devt, 2);
		return PTR_ERR(box_class);
	}
	for (i = 0; i < 2; i++) {
		cdev_init(&box_cdev[i], &box_fops[i]);
		cdev_add(&box_cdev[i], box_devt + i, 1);
		device_create(box_class, NULL, box_devt + i, NULL, i ? "box_nopoll" : "box");
	}
	return 0;
}

static void __exit box_exit(void)
{
	int i;

	for (i = 0; i < 2; i++) {
		device_destroy(box_class, box_devt + i);
		cdev_del(&box_cdev[i]);
	}
	class_destroy(box_class);
	unregister_chrdev_region(box_devt, 2);
}

module_init(box_init);
module_exit(box_exit);
MODULE_LICENSE("GPL");
