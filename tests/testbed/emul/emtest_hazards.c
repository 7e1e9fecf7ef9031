// SPDX-License-Identifier: GPL-2.0
/*
 * Classic concurrency bugs of a driver, each beside its fix: the kernel
 * emulation must report every one and stay silent on the fixed variant.
 * `fixed` picks the variant at run time.
 */
#include <linux/interrupt.h>
#include <linux/kfifo.h>
#include <linux/kobject.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/sysfs.h>
#include <linux/timekeeping.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

/* ---- teardown against a running interrupt handler ---- */
struct hz_state {
	DECLARE_KFIFO_PTR(fifo, u8);
};
static struct hz_state hz_st;
static struct hz_state *hz_live;
static unsigned int hz_irq;

static irqreturn_t hz_handler(int irq, void *dev)
{
	struct hz_state *st = READ_ONCE(hz_live);
	u8 b = 1;

	if (!st)
		return IRQ_NONE;
	ktime_get();	/* any kernel call between reading and using the state */
	kfifo_in(&st->fifo, &b, 1);
	return IRQ_HANDLED;
}

int hz_irq_setup(unsigned int irq)
{
	int ret = kfifo_alloc(&hz_st.fifo, 16, GFP_KERNEL);

	if (ret)
		return ret;
	hz_irq = irq;
	WRITE_ONCE(hz_live, &hz_st);
	return request_irq(irq, hz_handler, 0, "hazard", NULL);
}

static DEFINE_MUTEX(hz_state_lock);

void hz_irq_teardown(int fixed)
{
	struct hz_state *st;

	mutex_lock(&hz_state_lock);
	st = hz_live;
	WRITE_ONCE(hz_live, NULL);
	mutex_unlock(&hz_state_lock);
	if (fixed)
		synchronize_irq(hz_irq);
	kfifo_free(&st->fifo);
}

void hz_irq_free(void)
{
	free_irq(hz_irq, NULL);
}

/* ---- lock order: A then B here, B then A in a work item ---- */
static DEFINE_MUTEX(hz_a);
static DEFINE_MUTEX(hz_b);
static int hz_fixed;

void hz_take_ab(void)
{
	mutex_lock(&hz_a);
	mutex_lock(&hz_b);
	mutex_unlock(&hz_b);
	mutex_unlock(&hz_a);
}

static void hz_ba_fn(struct work_struct *work)
{
	struct mutex *first = hz_fixed ? &hz_a : &hz_b;
	struct mutex *second = hz_fixed ? &hz_b : &hz_a;

	mutex_lock(first);
	mutex_lock(second);
	mutex_unlock(second);
	mutex_unlock(first);
}
static DECLARE_WORK(hz_ba_work, hz_ba_fn);

void hz_take_ba_in_work(int fixed)
{
	hz_fixed = fixed;
	schedule_work(&hz_ba_work);
	flush_work(&hz_ba_work);
}

/* ---- a spinlock the interrupt handler takes ---- */
static DEFINE_SPINLOCK(hz_count_lock);
static int hz_count;

static irqreturn_t hz_count_handler(int irq, void *dev)
{
	spin_lock(&hz_count_lock);
	hz_count++;
	spin_unlock(&hz_count_lock);
	return IRQ_HANDLED;
}

int hz_count_setup(unsigned int irq)
{
	hz_irq = irq;
	return request_irq(irq, hz_count_handler, 0, "hazard-count", NULL);
}

int hz_count_read(int fixed)
{
	unsigned long flags;
	int n;

	if (fixed) {
		spin_lock_irqsave(&hz_count_lock, flags);
		n = hz_count;
		spin_unlock_irqrestore(&hz_count_lock, flags);
	} else {
		spin_lock(&hz_count_lock);
		n = hz_count;
		spin_unlock(&hz_count_lock);
	}
	return n;
}

/* ---- a control file that returns with its mutex held on an error ---- */
static DEFINE_MUTEX(hz_cfg_lock);
static struct kobject *hz_kobj;
static int hz_cfg;

static ssize_t cfg_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			 size_t count)
{
	int v;

	mutex_lock(&hz_cfg_lock);
	if (kstrtoint(buf, 10, &v)) {
		if (hz_fixed)
			mutex_unlock(&hz_cfg_lock);
		return -EINVAL;
	}
	hz_cfg = v;
	mutex_unlock(&hz_cfg_lock);
	return count;
}
static struct kobj_attribute hz_cfg_attr = __ATTR_WO(cfg);

int hz_sysfs_setup(int fixed)
{
	hz_fixed = fixed;
	hz_kobj = kobject_create_and_add("hazards", kernel_kobj);
	if (!hz_kobj)
		return -ENOMEM;
	return sysfs_create_file(hz_kobj, &hz_cfg_attr.attr);
}

void hz_sysfs_remove(void)
{
	sysfs_remove_file(hz_kobj, &hz_cfg_attr.attr);
	kobject_put(hz_kobj);
	if (mutex_is_locked(&hz_cfg_lock))
		mutex_unlock(&hz_cfg_lock);
}

/* ---- a work item that queues itself again at once ---- */
static int hz_spins;
static void hz_spin_fn(struct work_struct *work);
static DECLARE_WORK(hz_spin_work, hz_spin_fn);

static void hz_spin_fn(struct work_struct *work)
{
	if (!hz_fixed || ++hz_spins < 3)
		schedule_work(&hz_spin_work);
}

void hz_spin_start(int fixed)
{
	hz_fixed = fixed;
	hz_spins = 0;
	schedule_work(&hz_spin_work);
}

/* ---- a thread whose interruptible wait ignores kthread_should_stop() ---- */
static DECLARE_WAIT_QUEUE_HEAD(hz_wq);
static int hz_never;

static int hz_deaf_fn(void *data)
{
	for (;;) {
		if (hz_fixed && kthread_should_stop())
			return 0;
		if (wait_event_interruptible(hz_wq, hz_never || (hz_fixed && kthread_should_stop())))
			continue;
	}
}

int hz_deaf_run(int fixed)
{
	struct task_struct *t;

	hz_fixed = fixed;
	t = kthread_run(hz_deaf_fn, NULL, "hz-deaf");
	if (IS_ERR(t))
		return PTR_ERR(t);
	msleep(10);
	return kthread_stop(t);
}

/* ---- a thread that sleeps holding the mutex the caller wants ---- */
static DEFINE_MUTEX(hz_res_lock);
static DECLARE_WAIT_QUEUE_HEAD(hz_hold_wq);
static int hz_release;

static int hz_holder_fn(void *data)
{
	mutex_lock(&hz_res_lock);
	if (hz_fixed)
		mutex_unlock(&hz_res_lock);
	wait_event(hz_hold_wq, hz_release);
	if (!hz_fixed)
		mutex_unlock(&hz_res_lock);
	return 0;
}

int hz_holder_start(int fixed)
{
	struct task_struct *t;

	hz_fixed = fixed;
	hz_release = 0;
	t = kthread_run(hz_holder_fn, NULL, "hz-holder");
	return PTR_ERR_OR_ZERO(t);
}

int hz_holder_wait(void)
{
	mutex_lock(&hz_res_lock);
	mutex_unlock(&hz_res_lock);
	return 0;
}

void hz_holder_release(void)
{
	hz_release = 1;
	wake_up(&hz_hold_wq);
}

/* ---- two threads whose interleaving shows in the log ---- */
static int hz_talk_fn(void *data)
{
	int i;

	for (i = 0; i < 4; i++)
		pr_info("%s%d\n", (const char *)data, i);
	return 0;
}

void hz_talk(void)
{
	kthread_run(hz_talk_fn, "a", "hz-a");
	kthread_run(hz_talk_fn, "b", "hz-b");
}

static int __init hz_init(void)
{
	return 0;
}

static void __exit hz_exit(void)
{
}

module_init(hz_init);
module_exit(hz_exit);
MODULE_LICENSE("GPL");
