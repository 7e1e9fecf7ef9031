// SPDX-License-Identifier: GPL-2.0
/* emtest: a small module that exercises the kernel emulation from kernel C. */
#include <linux/cdev.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/kfifo.h>
#include <linux/kobject.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/phy.h>
#include <linux/platform_device.h>
#include <linux/gpio/consumer.h>
#include <linux/i2c.h>
#include <linux/io.h>
#include <linux/pps_kernel.h>
#include <linux/serdev.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/sysfs.h>
#include <linux/uaccess.h>
#include <linux/version.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

/* ---- data whose freshness across loads is checked ---- */
static int load_counter = 5;

// The first call after a fresh load returns 6; a higher number means that the data survived from
// an earlier load.
int emt_bump(void)
{
	return ++load_counter;
}

int emt_exported_fn(int x)
{
	return x * 2;
}
EXPORT_SYMBOL_GPL(emt_exported_fn);

/* ---- kfifo ---- */
static DECLARE_KFIFO_PTR(emt_fifo, u8);
static DEFINE_SPINLOCK(emt_fifo_lock);
static DEFINE_MUTEX(emt_state_mutex);

/* Asserts both locks held, taking those asked for first. */
void emt_assert_held(int spin, int mutex)
{
	unsigned long flags;

	// The mutex goes first because mutex_lock() may sleep, which is not allowed with the spinlock
	// held. Release runs the other way round. A zero argument leaves that lock to the caller.
	if (mutex)
		mutex_lock(&emt_state_mutex);
	if (spin)
		spin_lock_irqsave(&emt_fifo_lock, flags);
	lockdep_assert_held(&emt_fifo_lock);
	lockdep_assert_held(&emt_state_mutex);
	if (spin)
		spin_unlock_irqrestore(&emt_fifo_lock, flags);
	if (mutex)
		mutex_unlock(&emt_state_mutex);
}

// kfifo sizes are powers of two, so a request for 100 gives 128. Returns 0 or a negative errno.
int emt_fifo_alloc(unsigned int size)
{
	return kfifo_alloc(&emt_fifo, size, GFP_KERNEL);
}

void emt_fifo_free(void)
{
	kfifo_free(&emt_fifo);
}

// Returns the number of bytes stored, which is less than n when the fifo fills up.
unsigned int emt_fifo_in(const u8 *buf, unsigned int n)
{
	return kfifo_in_spinlocked(&emt_fifo, buf, n, &emt_fifo_lock);
}

unsigned int emt_fifo_out(u8 *buf, unsigned int n)
{
	return kfifo_out_spinlocked(&emt_fifo, buf, n, &emt_fifo_lock);
}

// Copies without moving the out index, so the same bytes can still be read afterwards.
unsigned int emt_fifo_peek(u8 *buf, unsigned int n)
{
	return kfifo_out_peek(&emt_fifo, buf, n);
}

/* len, avail, size, empty, full */
void emt_fifo_stat(unsigned int *st)
{
	st[0] = kfifo_len(&emt_fifo);
	st[1] = kfifo_avail(&emt_fifo);
	st[2] = kfifo_size(&emt_fifo);
	st[3] = kfifo_is_empty(&emt_fifo);
	st[4] = kfifo_is_full(&emt_fifo);
	// The raw indexes run on without being wrapped to the size, so in - out is the length. The
	// caller's array needs room for seven values.
	st[5] = emt_fifo.kfifo.in;
	st[6] = emt_fifo.kfifo.out;
}

// Drops one byte. The fifo must not be empty, as the out index is moved without a check.
void emt_fifo_skip(void)
{
	kfifo_skip(&emt_fifo);
}

void emt_fifo_reset(void)
{
	kfifo_reset(&emt_fifo);
}

/* ---- workqueues ---- */
static struct workqueue_struct *emt_wq;
static struct work_struct emt_works[3];
static char emt_order[16];
static int emt_order_len;
static int emt_slow_done;
static s64 emt_dwork_ran_ns = -1;

static void emt_work_fn(struct work_struct *work)
{
	// The index comes from the item's place in emt_works, so this function may be used just for
	// elements of that array.
	int i = work - emt_works;

	// Keeps an item busy long enough for others to queue up behind it.
	msleep(10);
	// The last of the 16 bytes stays free for the terminator that emt_wq_order() writes.
	if (emt_order_len < (int)sizeof(emt_order) - 1)
		emt_order[emt_order_len++] = 'A' + i;
}

static void emt_slow_fn(struct work_struct *work)
{
	msleep(100);
	emt_slow_done = 1;
}

static void emt_dwork_fn(struct work_struct *work)
{
	emt_dwork_ran_ns = ktime_get_ns();
}

static DECLARE_WORK(emt_slow_work, emt_slow_fn);
static DECLARE_DELAYED_WORK(emt_dwork, emt_dwork_fn);

int emt_wq_setup(void)
{
	int i;

	// An ordered queue runs one item at a time in the order queued: queueing 2, 0, 1 yields "CAB".
	emt_wq = alloc_ordered_workqueue("emt_ordered", WQ_MEM_RECLAIM);
	if (!emt_wq)
		return -ENOMEM;
	for (i = 0; i < 3; i++)
		INIT_WORK(&emt_works[i], emt_work_fn);
	emt_order_len = 0;
	return 0;
}

// Returns false when the item is already pending. i must be 0 to 2.
bool emt_wq_queue(int i)
{
	return queue_work(emt_wq, &emt_works[i]);
}

// Hands out the static buffer itself, so items that run later change what the pointer shows.
const char *emt_wq_order(void)
{
	emt_order[emt_order_len] = 0;
	return emt_order;
}

// destroy_workqueue() lets queued items finish first, so their letters are in the order buffer
// afterwards.
void emt_wq_destroy(void)
{
	destroy_workqueue(emt_wq);
	emt_wq = NULL;
}

bool emt_slow_queue(void)
{
	return schedule_work(&emt_slow_work);
}

/* returns whether it was pending; *done tells whether it ran to the end */
bool emt_slow_cancel(int *done)
{
	// Waits for a running item. If it had not started, the result is true and *done stays as it
	// was; if it was already running, the result is false and *done is 1.
	bool pending = cancel_work_sync(&emt_slow_work);

	*done = emt_slow_done;
	return pending;
}

/* Items that queue themselves again at the end of each run */
static int emt_again_runs;
static int emt_again_requeued;
static void emt_again_fn(struct work_struct *work);
static DECLARE_WORK(emt_again_work, emt_again_fn);
static DECLARE_DELAYED_WORK(emt_again_dwork, emt_again_fn);

static void emt_again_fn(struct work_struct *work)
{
	msleep(100);
	/* bounded, so a cancel that fails to stop it ends as a failure, not a hang */
	if (++emt_again_runs >= 5)
		return;
	// For the delayed item the work pointer is the one embedded in emt_again_dwork, so a pointer
	// other than emt_again_work means the delayed case.
	if (work == &emt_again_work)
		emt_again_requeued = schedule_work(&emt_again_work);
	else
		emt_again_requeued = schedule_delayed_work(&emt_again_dwork, 0);
}

bool emt_again_queue(int delayed)
{
	emt_again_runs = 0;
	// -1 stands for no re-queue attempted yet; the attempt itself stores 0 or 1.
	emt_again_requeued = -1;
	return delayed ? schedule_delayed_work(&emt_again_dwork, 0) : schedule_work(&emt_again_work);
}

// The sync cancels also stop an item that queues itself again: a re-queue tried while the cancel
// waits is refused and returns false.
void emt_again_cancel(int delayed)
{
	if (delayed)
		cancel_delayed_work_sync(&emt_again_dwork);
	else
		cancel_work_sync(&emt_again_work);
}

/* runs so far, and what the last re-queue returned */
int emt_again_stat(int *requeued)
{
	*requeued = emt_again_requeued;
	return emt_again_runs;
}

bool emt_dwork_queue(unsigned int ms)
{
	return schedule_delayed_work(&emt_dwork, msecs_to_jiffies(ms));
}

// Gives the time at which the delayed item last ran, or -1 if it has not run since the load.
s64 emt_dwork_ran(void)
{
	return emt_dwork_ran_ns;
}

bool emt_dwork_cancel(void)
{
	return cancel_delayed_work_sync(&emt_dwork);
}

// Returns the time that really passed on the kernel clock, in nanoseconds.
s64 emt_msleep(unsigned int ms)
{
	s64 t0 = ktime_get_ns();

	msleep(ms);
	return ktime_get_ns() - t0;
}

/* ---- kernel thread ---- */
static struct task_struct *emt_task;
static DECLARE_WAIT_QUEUE_HEAD(emt_thread_wq);
static int emt_thread_loops;

static int emt_thread_fn(void *data)
{
	while (!kthread_should_stop()) {
		// kthread_should_stop() is part of the condition, so kthread_stop() ends the wait at once
		// instead of after the full second. That last wake-up is counted as a loop too.
		wait_event_interruptible_timeout(emt_thread_wq, kthread_should_stop(), HZ);
		emt_thread_loops++;
	}
	// kthread_stop() passes this value on, which shows that the thread ran to its end.
	return 42;
}

int emt_thread_start(void)
{
	emt_task = kthread_create_on_node(emt_thread_fn, NULL, NUMA_NO_NODE, "emt-%d", 0);
	if (IS_ERR(emt_task))
		return PTR_ERR(emt_task);
	// A created thread does not run until it is woken.
	wake_up_process(emt_task);
	return 0;
}

// Needs a start that returned 0, since emt_task must be a live thread. The loop count is not reset
// between starts.
int emt_thread_stop(int *loops)
{
	int ret = kthread_stop(emt_task);

	*loops = emt_thread_loops;
	emt_task = NULL;
	return ret;
}

/* A thread whose wait does not look at kthread_should_stop() */
static int emt_deaf_fn(void *data)
{
	// The loop count never drops below zero, so the condition cannot come true and nothing but a
	// signal ends this wait.
	int r = wait_event_interruptible(emt_thread_wq, emt_thread_loops < 0);

	return signal_pending(current) ? r : 1;
}

int emt_deaf_thread_stop(void)
{
	struct task_struct *t = kthread_create_on_node(emt_deaf_fn, NULL, NUMA_NO_NODE, "emt-deaf");

	if (IS_ERR(t))
		return PTR_ERR(t);
	wake_up_process(t);
	// Lets the thread reach its wait; one stopped before it first runs would never enter its
	// function.
	msleep(10);
	return kthread_stop(t);
}

/* ---- interruptible waits ---- */
static DECLARE_WAIT_QUEUE_HEAD(emt_wait_wq);
static int emt_flag;

long emt_wait(long timeout)
{
	// Clearing the flag here means a wake sent before this call is forgotten. The result is 0 on
	// timeout, the jiffies left (at least 1) when woken, or negative on a signal.
	emt_flag = 0;
	return wait_event_interruptible_timeout(emt_wait_wq, emt_flag, timeout);
}

int emt_wait_forever(void)
{
	emt_flag = 0;
	return wait_event_interruptible(emt_wait_wq, emt_flag);
}

void emt_wake(void)
{
	// The flag is set before the wake-up, because a woken waiter checks it again and would
	// otherwise go back to sleep.
	emt_flag = 1;
	wake_up_interruptible(&emt_wait_wq);
}

/* ---- misuse, on purpose ---- */
static int emt_irq_sleeps;
static int emt_irq_count;
static int emt_irq_work_count;
static struct work_struct emt_irq_work;

static void emt_irq_work_fn(struct work_struct *work)
{
	usleep_range(100, 200);
	emt_irq_work_count++;
}

static DEFINE_SPINLOCK(emt_irq_lock);

static irqreturn_t emt_irq(int irq, void *dev)
{
	spin_lock(&emt_irq_lock);
	emt_irq_count++;
	spin_unlock(&emt_irq_lock);
	// Sleeping in an interrupt handler is forbidden; this branch provokes the report when the test
	// asks for it.
	if (emt_irq_sleeps)
		msleep(1);
	// Work that may sleep is passed to process context, where emt_irq_work_fn() can use
	// usleep_range().
	schedule_work(&emt_irq_work);
	return IRQ_HANDLED;
}

int emt_irq_setup(unsigned int irq, int sleeps)
{
	emt_irq_sleeps = sleeps;
	// Must be ready before the interrupt is requested, as the handler may run at once and schedule
	// it.
	INIT_WORK(&emt_irq_work, emt_irq_work_fn);
	return request_threaded_irq(irq, emt_irq, NULL, IRQF_TIMER, "emtest", NULL);
}

/* a register write that raises the interrupt, with interrupts off: it waits */
int emt_masked_write(phys_addr_t phys, int *after)
{
	void __iomem *base = ioremap(phys, 4);
	unsigned long flags;
	int inside;

	// The handler takes the same lock, so interrupts must be off here or it would spin on a lock
	// this code holds.
	spin_lock_irqsave(&emt_irq_lock, flags);
	writel(1, base);
	// The raised interrupt is still waiting, so this is the count from before it. Starting from 0,
	// the function returns 0 and *after is 1.
	inside = emt_irq_count;
	spin_unlock_irqrestore(&emt_irq_lock, flags);
	*after = emt_irq_count;
	iounmap(base);
	return inside;
}

/* returns interrupts seen; *works the work items that ran */
int emt_irq_free(unsigned int irq, int *works)
{
	// The interrupt goes first so that nothing can schedule the work again after the cancel. An
	// item cancelled before it ran is not counted in *works.
	free_irq(irq, NULL);
	cancel_work_sync(&emt_irq_work);
	*works = emt_irq_work_count;
	return emt_irq_count;
}

void *emt_leak(void)
{
	return kmalloc(64, GFP_KERNEL);
}

void emt_double_put(const char *name)
{
	// The lookup takes one reference, so the second put below gives back one that is not held.
	struct device_node *np = of_find_node_by_name(NULL, name);

	of_node_put(np);
	of_node_put(np);
}

void emt_double_kfree(void)
{
	void *p = kzalloc(16, GFP_KERNEL);

	kfree(p);
	kfree(p);
}

void emt_unbalanced_lock(void)
{
	spin_lock(&emt_fifo_lock);
}

void emt_unbalanced_restore(void)
{
	// Restores flags that no irqsave stored, on a lock that is not held.
	spin_unlock_irqrestore(&emt_fifo_lock, 0);
}

void emt_sleep_locked(void)
{
	unsigned long flags;

	spin_lock_irqsave(&emt_fifo_lock, flags);
	// The lock is held with interrupts off, where sleeping is not allowed.
	msleep(1);
	spin_unlock_irqrestore(&emt_fifo_lock, flags);
}

int emt_alloc_twice(void)
{
	void *a = kzalloc(32, GFP_KERNEL);
	void *b;

	if (!a)
		return -ENOMEM;
	b = kzalloc(32, GFP_KERNEL);
	// Freed before b is checked, so a failed second allocation leaves nothing behind.
	kfree(a);
	if (!b)
		return -ENOMEM;
	kfree(b);
	return 0;
}

/* ---- sysfs ---- */
static struct kobject *emt_kobj;
static int emt_value = 7;

static ssize_t ro_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", emt_value);
}

static ssize_t wo_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			size_t count)
{
	int v;

	// Base 0 takes decimal, hex and octal, so "0x10" stores 16. Text that does not parse leaves
	// the value alone.
	if (kstrtoint(buf, 0, &v))
		return -EINVAL;
	emt_value = v;
	return count;
}

static ssize_t rw_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", emt_value);
}

static ssize_t rw_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			size_t count)
{
	sscanf(buf, "%d", &emt_value);
	return count;
}

// These macros build the callback's name from the attribute's: ro needs ro_show() and wo needs
// wo_store().
static struct kobj_attribute ro_attr = __ATTR_RO(ro);
static struct kobj_attribute wo_attr = __ATTR_WO(wo);
// Written out in full because the mode is 0660, not the 0644 of __ATTR_RW.
static struct kobj_attribute rw_attr = __ATTR(rw, 0660, rw_show, rw_store);

/* ---- character device ---- */
static dev_t emt_devt;
static struct cdev emt_cdev;
static struct class *emt_class;
static struct device *emt_device;
static DECLARE_WAIT_QUEUE_HEAD(emt_read_wq);
static char emt_msg[32] = "hello\n";
// Stays 0 until the first write, so the initial "hello" text is not readable yet.
static int emt_msg_ready;

static int emt_open(struct inode *inode, struct file *filp)
{
	return nonseekable_open(inode, filp);
}

static int emt_release(struct inode *inode, struct file *filp)
{
	return 0;
}

static ssize_t emt_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos)
{
	size_t n;
	int ret;

	// A non-blocking reader gets -EAGAIN instead of waiting for a write.
	if (!emt_msg_ready && (filp->f_flags & O_NONBLOCK))
		return -EAGAIN;
	ret = wait_event_interruptible(emt_read_wq, emt_msg_ready);
	if (ret)
		return ret;
	// Each read starts at the beginning of the message, as neither the file position nor the ready
	// flag is changed.
	n = min(count, strlen(emt_msg));
	if (copy_to_user(buf, emt_msg, n))
		return -EFAULT;
	return n;
}

static ssize_t emt_write(struct file *filp, const char __user *buf, size_t count, loff_t *ppos)
{
	// At most 31 bytes are taken, which leaves room for the terminator that emt_read()'s strlen()
	// needs. A write of 40 bytes returns 31.
	size_t n = min(count, sizeof(emt_msg) - 1);

	if (copy_from_user(emt_msg, buf, n))
		return -EFAULT;
	emt_msg[n] = 0;
	// Set once the text is complete and before the wake-up, since readers test this flag.
	emt_msg_ready = 1;
	wake_up_interruptible(&emt_read_wq);
	return n;
}

static long emt_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	if (cmd == 0x6B00)
		return 0;
	return -ENOTTY;
}

static const struct file_operations emt_fops = {
	.owner = THIS_MODULE,
	.open = emt_open,
	.release = emt_release,
	.read = emt_read,
	.write = emt_write,
	.unlocked_ioctl = emt_ioctl,
	.llseek = no_llseek,
};

/* ---- I2C, registers, LinuxPPS ---- */
int emt_i2c_write(int bus, unsigned short addr, const char *bytes, int len)
{
	struct i2c_board_info info = { I2C_BOARD_INFO("emtdac", 0) };
	struct i2c_adapter *adap;
	struct i2c_client *client;
	int ret;

	adap = i2c_get_adapter(bus);
	if (!adap)
		return -ENODEV;
	// The board info is built with address 0 and gets the real one here, so one function serves
	// any device on the bus.
	info.addr = addr;
	client = i2c_new_client_device(adap, &info);
	if (IS_ERR(client)) {
		i2c_put_adapter(adap);
		return PTR_ERR(client);
	}
	// Flags of 0 mean a write, so the bytes are just read and the cast drops const without harm.
	// Returns the byte count or a negative errno.
	ret = i2c_transfer_buffer_flags(client, (char *)bytes, len, 0);
	// The client sits on the adapter, so it goes before the adapter reference is given back.
	i2c_unregister_device(client);
	i2c_put_adapter(adap);
	return ret;
}

/* writes v at offset 4, returns what offset 8 reads */
u32 emt_mmio(phys_addr_t phys, u32 v)
{
	void __iomem *base = ioremap(phys, 0x100);
	u32 r;

	if (!base)
		return 0xdeadbeef;
	writel(v, base + 4);
	r = readl(base + 8);
	iounmap(base);
	return r;
}

static struct pps_device *emt_pps;
static struct pps_source_info emt_pps_info = {
	.name = "emt-pps",
	.path = "",
	.mode = PPS_CAPTUREASSERT | PPS_OFFSETASSERT | PPS_TSFMT_TSPEC,
	.owner = THIS_MODULE,
};

int emt_pps_register(void)
{
	emt_pps = pps_register_source(&emt_pps_info, PPS_CAPTUREASSERT);
	if (IS_ERR(emt_pps)) {
		int err = PTR_ERR(emt_pps);

		// Keeps emt_pps either NULL or a registered source, never an error pointer.
		emt_pps = NULL;
		return err;
	}
	return 0;
}

// Stamps the event with the snapshot's real time. A source must be registered first.
void emt_pps_assert(void)
{
	struct pps_event_time ts;
	struct system_time_snapshot snap;

	ktime_get_snapshot(&snap);
	ts.ts_real = ns_to_timespec64(snap.real);
	pps_event(emt_pps, &ts, PPS_CAPTUREASSERT, NULL);
}

void emt_pps_unregister(void)
{
	pps_unregister_source(emt_pps);
	emt_pps = NULL;
}

/* ---- a one-record mailbox used without its lock ---- */
struct emt_rec {
	// emt_box_post() fills all four words with the same value, so a record mixed from two posts
	// can show up as different first and last words.
	u64 word[4];
};
static struct kfifo emt_box;

int emt_box_alloc(void)
{
	return kfifo_alloc(&emt_box, 64, GFP_KERNEL);
}

void emt_box_free(void)
{
	kfifo_free(&emt_box);
}

void emt_box_post(u64 v)
{
	struct emt_rec r = { { v, v, v, v } };

	// Resetting first drops an unread record, so the box holds just the newest one.
	kfifo_reset(&emt_box);
	kfifo_in(&emt_box, &r, sizeof(r));
}

/* 1 and the first and last words of the record taken, or 0 */
int emt_box_take(u64 *first, u64 *last)
{
	struct emt_rec r;

	// A record is 32 bytes; a shorter copy counts as none, and the outputs are left untouched.
	if (kfifo_out(&emt_box, &r, sizeof(r)) != sizeof(r))
		return 0;
	*first = r.word[0];
	*last = r.word[3];
	return 1;
}

/* ---- a serdev client: says hello at 115200 baud and keeps what it hears ---- */
static DECLARE_KFIFO_PTR(emt_rx, u8);
static struct serdev_device *emt_serdev;

int emt_uart_write(const u8 *buf, size_t n, long timeout)
{
	// emt_serdev is set from the end of probe until remove, so outside that span the caller gets
	// -ENODEV.
	return emt_serdev ? serdev_device_write(emt_serdev, buf, n, timeout) : -ENODEV;
}

static int emt_uart_receive(struct serdev_device *serdev, const unsigned char *buf, size_t count)
{
	// Reports how many bytes fitted, which is fewer than count when the fifo is full.
	return kfifo_in(&emt_rx, buf, count);
}

static const struct serdev_device_ops emt_uart_ops = {
	.receive_buf = emt_uart_receive,
	.write_wakeup = serdev_device_write_wakeup,
};

static int emt_uart_probe(struct serdev_device *serdev)
{
	static const unsigned char hello[] = "HELLO\r\n";
	u32 speed = 9600;
	int ret;

	// The fifo exists before the port is opened, because the receive callback writes to it as soon
	// as bytes come in.
	ret = kfifo_alloc(&emt_rx, 256, GFP_KERNEL);
	if (ret)
		return ret;
	serdev_device_set_client_ops(serdev, &emt_uart_ops);
	ret = devm_serdev_device_open(&serdev->dev, serdev);
	if (ret) {
		kfifo_free(&emt_rx);
		return ret;
	}
	// Without the property speed keeps its initial 9600.
	of_property_read_u32(serdev->dev.of_node, "current-speed", &speed);
	serdev_device_set_baudrate(serdev, speed);
	serdev_device_set_flow_control(serdev, of_property_read_bool(serdev->dev.of_node,
								      "hw-flow-control"));
	// Sends 7 bytes, without the terminating NUL, and waits at most a fifth of a second. It goes
	// out before the change of speed below.
	serdev_device_write(serdev, hello, sizeof(hello) - 1, HZ / 5);
	serdev_device_set_baudrate(serdev, 115200);
	dev_warn(&serdev->dev, "now at %u\n", 115200);
	emt_serdev = serdev;
	return 0;
}

static void emt_uart_remove(struct serdev_device *serdev)
{
	emt_serdev = NULL;
	kfifo_free(&emt_rx);
}

unsigned int emt_uart_read(u8 *buf, unsigned int n)
{
	return kfifo_out(&emt_rx, buf, n);
}

static const struct of_device_id emt_uart_of_match[] = {
	{ .compatible = "vx,emtest-uart" },
	{ }
};

static struct serdev_device_driver emt_uart_driver = {
	.probe = emt_uart_probe,
	.remove = emt_uart_remove,
	.driver = {
		.name = "emtest-uart",
		.of_match_table = emt_uart_of_match,
	},
};

/* ---- platform driver: needs the PHY behind "phy-handle" ---- */
struct emt_priv {
	// Holds a reference on the PHY's device from probe until emt_remove() puts it.
	struct phy_device *phy;
	struct gpio_desc *led;
	void *scratch;
};

static int emt_probe(struct platform_device *pdev)
{
	struct device_node *np;
	struct emt_priv *priv;

	priv = devm_kzalloc(&pdev->dev, sizeof(*priv), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->scratch = devm_kzalloc(&pdev->dev, 128, GFP_KERNEL);
	// A missing LED gives NULL, which gpiod_set_value() accepts; an error pointer means that a
	// described LED could not be had.
	priv->led = devm_gpiod_get_optional(&pdev->dev, "led", GPIOD_OUT_LOW);
	if (IS_ERR(priv->led))
		return PTR_ERR(priv->led);
	np = of_parse_phandle(pdev->dev.of_node, "phy-handle", 0);
	if (!np)
		return -ENODEV;
	priv->phy = of_phy_find_device(np);
	// The node was needed just for the lookup, so its reference is dropped on both outcomes.
	of_node_put(np);
	if (!priv->phy)
		return -EPROBE_DEFER;
	// emt_remove() fetches this pointer to find the PHY reference it has to put.
	platform_set_drvdata(pdev, priv);
	gpiod_set_value(priv->led, 1);
	dev_info(&pdev->dev, "bound to PHY at %d\n", priv->phy->mdio.addr);
	return 0;
}

static int emt_remove(struct platform_device *pdev)
{
	struct emt_priv *priv = platform_get_drvdata(pdev);

	put_device(&priv->phy->mdio.dev);
	dev_info(&pdev->dev, "removed\n");
	return 0;
}

static const struct of_device_id emt_of_match[] = {
	{ .compatible = "vx,emtest" },
	{ }
};
MODULE_DEVICE_TABLE(of, emt_of_match);

static struct platform_driver emt_driver = {
	.probe = emt_probe,
	.remove = emt_remove,
	.driver = {
		.name = "emtest",
		.of_match_table = emt_of_match,
	},
};

static int __init emt_init(void)
{
	int ret;

	ret = platform_driver_register(&emt_driver);
	if (ret)
		return ret;
	// With no parent the directory appears at the top of sysfs. A failure here or with a file does
	// not stop the load, so later code checks emt_kobj.
	emt_kobj = kobject_create_and_add("emtest", NULL);
	if (emt_kobj) {
		if (sysfs_create_file(emt_kobj, &ro_attr.attr))
			pr_info("emtest: no ro\n");
		if (sysfs_create_file(emt_kobj, &wo_attr.attr))
			pr_info("emtest: no wo\n");
		if (sysfs_create_file(emt_kobj, &rw_attr.attr))
			pr_info("emtest: no rw\n");
	}
	ret = alloc_chrdev_region(&emt_devt, 0, 1, "emtest");
	if (ret)
		goto err_sysfs;
	cdev_init(&emt_cdev, &emt_fops);
	ret = cdev_add(&emt_cdev, emt_devt, 1);
	if (ret)
		goto err_region;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	// class_create() lost its module argument in Linux 6.4.
	emt_class = class_create("emtest");
#else
	emt_class = class_create(THIS_MODULE, "emtest");
#endif
	if (IS_ERR(emt_class)) {
		ret = PTR_ERR(emt_class);
		goto err_cdev;
	}
	emt_device = device_create(emt_class, NULL, emt_devt, NULL, "emtest");
	if (IS_ERR(emt_device)) {
		ret = PTR_ERR(emt_device);
		goto err_class;
	}
	ret = serdev_device_driver_register(&emt_uart_driver);
	if (ret)
		goto err_device;
	pr_info("emtest: loaded, counter %d\n", load_counter);
	return 0;

err_device:
	// The labels undo the steps of emt_init() in reverse. Each one falls through to the next, so a
	// failure jumps to the label for the last step that worked.
	device_destroy(emt_class, emt_devt);
err_class:
	class_destroy(emt_class);
err_cdev:
	cdev_del(&emt_cdev);
err_region:
	unregister_chrdev_region(emt_devt, 1);
err_sysfs:
	if (emt_kobj) {
		sysfs_remove_file(emt_kobj, &rw_attr.attr);
		sysfs_remove_file(emt_kobj, &wo_attr.attr);
		sysfs_remove_file(emt_kobj, &ro_attr.attr);
		kobject_put(emt_kobj);
	}
	platform_driver_unregister(&emt_driver);
	return ret;
}

// Tears down in the reverse order of emt_init(), so the device goes before its class and the cdev
// before its number region.
static void __exit emt_exit(void)
{
	serdev_device_driver_unregister(&emt_uart_driver);
	device_destroy(emt_class, emt_devt);
	class_destroy(emt_class);
	cdev_del(&emt_cdev);
	unregister_chrdev_region(emt_devt, 1);
	if (emt_kobj) {
		sysfs_remove_file(emt_kobj, &rw_attr.attr);
		sysfs_remove_file(emt_kobj, &wo_attr.attr);
		sysfs_remove_file(emt_kobj, &ro_attr.attr);
		kobject_put(emt_kobj);
	}
	platform_driver_unregister(&emt_driver);
}

module_init(emt_init);
module_exit(emt_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Kernel emulation self-test module");
MODULE_AUTHOR("vx");
MODULE_ALIAS("of:N*T*Cvx,emtest");
