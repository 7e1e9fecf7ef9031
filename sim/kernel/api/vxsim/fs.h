/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: character devices and files. */
#ifndef VXSIM_FS_H
#define VXSIM_FS_H

#include <vxsim/wait.h>
#include <vxsim/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- character devices and files ---- */
#define MINORBITS 20
/* Twenty one-bits, 0xfffff, so minors run from 0 to 1048575. */
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
/* MKDEV(240, 3) gives 0xf000003, from which MAJOR takes back 240 and MINOR 3. Nothing is masked,
   so a minor above MINORMASK would spill into the major. */
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))
#ifndef O_ACCMODE
/* The access mode is a two-bit number, not a set of flags: O_RDONLY is 0, so mask with O_ACCMODE
   and compare instead of testing a bit. */
#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_NONBLOCK 00004000
#endif
#ifndef O_NDELAY
#define O_NDELAY O_NONBLOCK
#endif
typedef unsigned int fmode_t;
/* Unlike the O_ values, read and write are separate bits here, so a file open for both carries
   0x3. */
#define FMODE_READ ((fmode_t)0x1)
#define FMODE_WRITE ((fmode_t)0x2)
#define FMODE_LSEEK ((fmode_t)0x4)
#define FMODE_PREAD ((fmode_t)0x8)
#define FMODE_PWRITE ((fmode_t)0x10)
#define FMODE_ATOMIC_POS ((fmode_t)0x8000)
#define FMODE_STREAM ((fmode_t)0x200000)
#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif
typedef unsigned int __poll_t;
#define EPOLLIN 0x00000001
#define EPOLLPRI 0x00000002
#define EPOLLOUT 0x00000004
#define EPOLLERR 0x00000008
#define EPOLLHUP 0x00000010
#define EPOLLRDNORM 0x00000040
#define EPOLLRDBAND 0x00000080
#define EPOLLWRNORM 0x00000100
#ifndef POLLIN
#define POLLIN EPOLLIN
#define POLLPRI EPOLLPRI
#define POLLOUT EPOLLOUT
#define POLLERR EPOLLERR
#define POLLHUP EPOLLHUP
#define POLLRDNORM EPOLLRDNORM
#define POLLWRNORM EPOLLWRNORM
#endif
struct cdev;
struct inode {
	umode_t i_mode;
	__kernel_dev_t i_rdev;
	struct cdev *i_cdev;
	void *i_private;
};
struct file_operations;
struct file {
	const struct file_operations *f_op;
	unsigned int f_flags;
	fmode_t f_mode;
	__kernel_loff_t f_pos;
	void *private_data;
	struct inode *f_inode;
};
struct poll_table_struct {
	void (*_qproc)(struct file *, wait_queue_head_t *, struct poll_table_struct *);
	__poll_t _key;
};
typedef struct poll_table_struct poll_table;
/* Only hands the queue to the callback and does not sleep itself. A poll method should call it
   before checking its condition, or a wakeup between the two could be missed. */
static inline void poll_wait(struct file *filp, wait_queue_head_t *wait_address, poll_table *p)
{
	/* With no table or no callback nothing is registered, so a poll method can also be called just
	   to read the current state. */
	if (p && p->_qproc && wait_address)
		p->_qproc(filp, wait_address, p);
}
struct file_operations {
	struct module *owner;
	__kernel_loff_t (*llseek)(struct file *, __kernel_loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, __kernel_loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, __kernel_loff_t *);
	__poll_t (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	/* By kernel convention flush runs at each close of a descriptor, while release runs once, when
	   the last reference to the file is gone. */
	int (*flush)(struct file *, void *id);
	int (*release)(struct inode *, struct file *);
	int (*fasync)(int, struct file *, int);
};
__kernel_loff_t no_llseek(struct file *file, __kernel_loff_t offset, int whence);
int nonseekable_open(struct inode *inode, struct file *filp);
struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list;
	__kernel_dev_t dev;
	unsigned int count;
	void *__vx;
};
int alloc_chrdev_region(__kernel_dev_t *dev, unsigned int baseminor, unsigned int count,
			const char *name);
void unregister_chrdev_region(__kernel_dev_t from, unsigned int count);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
/* The device can be opened as soon as this succeeds, so whatever the open method relies on must be
   set up first. */
int cdev_add(struct cdev *p, __kernel_dev_t dev, unsigned int count);
void cdev_del(struct cdev *p);
/* In C this defines struct class, in C++ the same layout under the other tag; a change to the
   fields reaches both sides. */
struct __VX_CLASS {
	const char *name;
	void *__vx;
};
/* Following the kernel convention, failure comes back as an ERR_PTR value, so test with IS_ERR and
   not for NULL. */
struct __VX_CLASS *class_create(const char *name);
void class_destroy(const struct __VX_CLASS *cls);
struct device *device_create(const struct __VX_CLASS *cls, struct device *parent,
			     __kernel_dev_t devt, void *drvdata, const char *fmt, ...)
	__printf(5, 6);
/* The device is found by class and number, so devt must be the one passed to device_create.
   Destroy the devices before their class. */
void device_destroy(const struct __VX_CLASS *cls, __kernel_dev_t devt);

/* user memory: a pointer the caller did not hand in faults */
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
/* Returns the number of bytes that could not be copied, so 0 means success; callers usually turn
   anything else into -EFAULT. */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);

/* ioctl numbers */
#define _IOC_NRBITS 8
#define _IOC_TYPEBITS 8
/* Fourteen bits limit the encoded argument size to 16383 bytes. The shifts work out to 0, 8, 16
   and 30, which leaves the top two bits of a 32-bit number for the direction. */
#define _IOC_SIZEBITS 14
#define _IOC_NRSHIFT 0
#define _IOC_TYPESHIFT (_IOC_NRSHIFT + _IOC_NRBITS)
#define _IOC_SIZESHIFT (_IOC_TYPESHIFT + _IOC_TYPEBITS)
#define _IOC_DIRSHIFT (_IOC_SIZESHIFT + _IOC_SIZEBITS)
#ifndef _IOC_NONE
#define _IOC_NONE 0U
#define _IOC_WRITE 1U
#define _IOC_READ 2U
/* For example, _IOC(_IOC_READ, 0x56, 2, 8) is 0x80085602. The fields are not masked, so an
   oversized value would run into its neighbour. */
#define _IOC(dir, type, nr, size) (((dir) << _IOC_DIRSHIFT) | ((type) << _IOC_TYPESHIFT) | \
	((nr) << _IOC_NRSHIFT) | ((size) << _IOC_SIZESHIFT))
#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
#endif

#ifdef __cplusplus
}
#endif
#endif
