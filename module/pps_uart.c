// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: GNSS receiver UART link.
 */

#include <linux/jiffies.h>
#include <linux/kfifo.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/serdev.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

#include "vx_pps.h"

// Carries the serial link to the GNSS receiver: bytes from serdev go into a FIFO, a work item cuts
// them into lines and passes those on for parsing, and commands go out through a shared write
// path. One context is published in g_ctx; users outside the receive path take it with
// pps_uart_ctx_get() and must return it with pps_uart_ctx_put(), because removal waits for the
// count to reach zero. A watchdog on its own queue brings the link up again from 9600 baud when it
// is not restarted within five seconds. The receive work also sends satellite mode changes
// requested through gGPSMode and gSetGPSMode.
#define PPS_UART_RX_FIFO_SIZE	8192
#define PPS_UART_MAILBOX_SIZE	2048
#define PPS_UART_RX_CHUNK	256
#define PPS_UART_DEFAULT_BAUD	9600
#define PPS_UART_RUN_BAUD	115200
// HZ / 5 jiffies is 200 ms, the limit for one write.
#define PPS_UART_WRITE_TIMEOUT	(HZ / 5)
#define NMEA_WATCHDOG_TIMEOUT	(5 * HZ)

/* Receiver commands, sent byte for byte, each twice. */
static const char gps_pmtk_baud_115200[] = "$PMTK251,115200*1F\r\n";
static const char gps_pmtk_baud_9600[] = "$PMTK251,9600*17\r\n";
static const char gps_pmtk_1pps_precision[] = "$PMTK256,1*2E\r\n";
/* Indexed by gGPSMode. */
static const char * const gps_pmtk_sats[] = {
	"$PMTK353,1,0,0,0,0*2A\r\n",	/* GPS */
	"$PMTK353,0,1,0,0,0*2A\r\n",	/* GLONASS */
	"$PMTK353,1,1,0,0,0*2B\r\n",	/* GPS, GLONASS */
	"$PMTK353,1,1,1,0,0*2A\r\n",	/* GPS, GLONASS, Galileo */
	"$PMTK353,0,0,0,0,1*2A\r\n",	/* BeiDou */
	"$PMTK353,1,0,0,0,1*2B\r\n",	/* GPS, BeiDou */
	"$PMTK353,1,0,1,0,0*2B\r\n",	/* GPS, Galileo */
};

// Written by the gpsmode control file and read by the receive work once gSetGPSMode is seen set.
s32 gGPSMode;
bool gSetGPSMode;

struct pps_uart_ctx *g_ctx;
/* Guards g_ctx and g_ctx_users; irqs saved, as the exports may run in any context. */
static DEFINE_SPINLOCK(g_ctx_lock);
// Counts the holders between get and put; once g_ctx is NULL it can only fall.
static unsigned int g_ctx_users;
static DECLARE_WAIT_QUEUE_HEAD(g_ctx_idle_wq);

// Probe merely initialises this; the first pps_uart_watchdog_restart() arms it.
static struct delayed_work nmea_receive_work;
static struct workqueue_struct *nmea_receive_workq;

// The pointer is read and the count raised under one lock, so pps_uart_unpublish() either hides
// the context from this caller or waits for it. NULL means no receiver is bound, and then no put
// is due.
struct pps_uart_ctx *pps_uart_ctx_get(void)
{
	struct pps_uart_ctx *ctx;
	unsigned long flags;

	spin_lock_irqsave(&g_ctx_lock, flags);
	ctx = g_ctx;
	if (ctx)
		g_ctx_users++;
	spin_unlock_irqrestore(&g_ctx_lock, flags);
	return ctx;
}

void pps_uart_ctx_put(struct pps_uart_ctx *ctx)
{
	unsigned long flags;
	bool idle;

	spin_lock_irqsave(&g_ctx_lock, flags);
	idle = --g_ctx_users == 0;
	spin_unlock_irqrestore(&g_ctx_lock, flags);
	// Woken after the lock is released; the waiter's condition, pps_uart_ctx_idle(), takes the
	// same lock itself.
	if (idle)
		wake_up(&g_ctx_idle_wq);
}

static bool pps_uart_ctx_idle(void)
{
	unsigned long flags;
	bool idle;

	spin_lock_irqsave(&g_ctx_lock, flags);
	idle = g_ctx_users == 0;
	spin_unlock_irqrestore(&g_ctx_lock, flags);
	return idle;
}

static void pps_uart_publish(struct pps_uart_ctx *ctx)
{
	unsigned long flags;

	spin_lock_irqsave(&g_ctx_lock, flags);
	WRITE_ONCE(g_ctx, ctx);	/* paired with READ_ONCE in the waiters */
	spin_unlock_irqrestore(&g_ctx_lock, flags);
}

/*
 * After this no one reaches ctx through g_ctx: waiters in
 * pps_uart_get_time() see g_ctx changed and leave, the others finish.
 */
static void pps_uart_unpublish(struct pps_uart_ctx *ctx)
{
	unsigned long flags;
	int i;

	spin_lock_irqsave(&g_ctx_lock, flags);
	if (g_ctx == ctx)
		WRITE_ONCE(g_ctx, NULL);
	spin_unlock_irqrestore(&g_ctx_lock, flags);

	// Sleepers in these queues may hold a reference, so they are woken before the wait below,
	// which would otherwise last until they woke by themselves.
	for (i = 0; i < PPS_PORTS; i++)
		wake_up_interruptible_all(&ctx->nmea.wq[i]);
	wait_event(g_ctx_idle_wq, pps_uart_ctx_idle());
}

// May sleep on the mutex and in the write, so it needs process context. With no context published
// the bytes are dropped silently. tx_lock keeps commands from different callers from mixing on the
// wire.
static void pps_uart_write(const char *buf, size_t len)
{
	struct pps_uart_ctx *ctx = pps_uart_ctx_get();

	if (!ctx)
		return;
	if (ctx->serdev) {
		mutex_lock(&ctx->tx_lock);
		serdev_device_write(ctx->serdev, buf, len,
				    PPS_UART_WRITE_TIMEOUT);
		mutex_unlock(&ctx->tx_lock);
	}
	pps_uart_ctx_put(ctx);
}

/* Every command goes out twice in a row; results are not examined. */
static void pps_uart_send_twice(const char *cmd)
{
	size_t len = strlen(cmd);

	pps_uart_write(cmd, len);
	pps_uart_write(cmd, len);
}

/* The port reports the speed it took; any other is worth a warning. */
static void pps_uart_set_baud(u32 speed)
{
	struct pps_uart_ctx *ctx = pps_uart_ctx_get();
	unsigned int set;

	if (!ctx)
		return;
	ctx->baud = speed;
	set = serdev_device_set_baudrate(ctx->serdev, speed);
	if (set != speed)
		pr_warn("pps-uart: set_baudrate(%u) Code: %d\n", speed, set);
	pps_uart_ctx_put(ctx);
}

// Asks the receiver to change speed and leaves the host port as it is; pps_uart_set_baud() does
// that side. Any value but 9600 ends up as 115200, with a warning if it was something else.
void gps_set_baud(int speed)
{
	if (speed == 9600) {
		pps_uart_send_twice(gps_pmtk_baud_9600);
		return;
	}
	if (speed != 115200)
		pr_warn("pps-uart: Invalid Baud Rate Selection, defaulting to 115200\r\n");
	pps_uart_send_twice(gps_pmtk_baud_115200);
}

/* The receiver fell silent: clear the fix and clock it up again. */
static void nmea_receive_func(struct work_struct *work)
{
	WRITE_ONCE(gGPSFix, 0);
	gpsfix_kount = 0;
	last_gps_time = READ_ONCE(gGPSTime.sec);
	missed_inc_kount = 0;
	missed_gga_kount = 0;
	pr_alert("No NMEA strings received in past 5 seconds, resetting.\n");

	// The host drops to 9600 so that a receiver back at that speed can read the command, then
	// follows it to 115200.
	pps_uart_set_baud(9600);
	pps_uart_send_twice(gps_pmtk_baud_115200);
	pps_uart_set_baud(PPS_UART_RUN_BAUD);
	// Queues itself again, so the attempt repeats every five seconds until a restart pushes the
	// deadline back.
	queue_delayed_work(nmea_receive_workq, &nmea_receive_work,
			   NMEA_WATCHDOG_TIMEOUT);
}

void pps_uart_watchdog_restart(void)
{
	// Without a queue, after a failed allocation or after teardown, the watchdog is simply off.
	if (!nmea_receive_workq)
		return;
	// Does not wait for a running handler. Cancelling first is what moves the deadline, since
	// queueing an item already pending changes nothing.
	cancel_delayed_work(&nmea_receive_work);
	queue_delayed_work(nmea_receive_workq, &nmea_receive_work,
			   NMEA_WATCHDOG_TIMEOUT);
}

/* Caller: the receive work. CR and LF end a line; empty lines are none. */
static void pps_uart_cut_lines(struct pps_uart_ctx *ctx, const char *buf,
			       unsigned int n)
{
	// The partial line lives in ctx, so a sentence split over two chunks is joined: "$GP" in one
	// call and "GGA\r" in the next give "$GPGGA".
	unsigned int i;

	for (i = 0; i < n; i++) {
		char c = buf[i];

		if (c != '\r' && c != '\n') {
			// Characters past PPS_UART_LINE_MAX are dropped up to the next line end, so an
			// overlong line is passed on truncated.
			if (ctx->line_len < PPS_UART_LINE_MAX)
				ctx->line[ctx->line_len++] = c;
			continue;
		}
		// For "\r\n" the CR delivers the line and resets the length, and the LF then stops here.
		if (!ctx->line_len)
			continue;
		// No terminator is stored, and the tail of an earlier, longer line may follow in the
		// buffer, so the length goes along.
		pps_fifo_push_line(ctx->line, ctx->line_len);
		pps_nmea_intake(ctx, ctx->line, ctx->line_len);
		ctx->line_len = 0;
	}
}

static void pps_rx_workfn(struct work_struct *work)
{
	struct pps_uart_ctx *ctx = container_of(work, struct pps_uart_ctx,
						rx_work);
	char buf[PPS_UART_RX_CHUNK];
	unsigned int n, done;
	unsigned long flags;
	s32 mode;

	/*
	 * At most one rx_fifo's worth a run: bytes that came meanwhile queued
	 * the work again, so input faster than this work cannot keep it from
	 * the other items of its pool.
	 */
	for (done = 0; done < PPS_UART_RX_FIFO_SIZE; done += n) {
		spin_lock_irqsave(&ctx->rx_lock, flags);
		// Copied out in chunks of at most 256 bytes so the lock is held briefly and parsing runs
		// without it; 32 full chunks reach the 8192 limit.
		n = kfifo_out(&ctx->rx_fifo, buf, sizeof(buf));
		spin_unlock_irqrestore(&ctx->rx_lock, flags);
		if (!n)
			break;
		pps_uart_cut_lines(ctx, buf, n);
	}

	/* Pairs with the gpsmode store's release: the mode is read after. */
	if (!smp_load_acquire(&gSetGPSMode))
		return;
	// Cleared before the mode is read: a store arriving after this sets the flag again and is
	// served by a later run instead of being lost.
	WRITE_ONCE(gSetGPSMode, false);
	mode = READ_ONCE(gGPSMode);
	// The sign is tested first because ARRAY_SIZE is unsigned and a negative mode would compare as
	// huge. The mode may have changed since the request, so the range is checked again here.
	if (mode >= 0 && mode < ARRAY_SIZE(gps_pmtk_sats))
		pps_uart_send_twice(gps_pmtk_sats[mode]);
	pps_uart_send_twice(gps_pmtk_1pps_precision);
}

// Returns how many bytes were taken, and serdev offers the rest again. With room for 60 of 100
// bytes it returns 60. Before probe has set the driver data it takes none.
static int pps_uart_receive(struct serdev_device *serdev,
			    const unsigned char *data, size_t count)
{
	struct pps_uart_ctx *ctx = serdev_device_get_drvdata(serdev);
	unsigned long flags;
	unsigned int n;

	if (!ctx)
		return 0;
	spin_lock_irqsave(&ctx->rx_lock, flags);
	n = kfifo_in(&ctx->rx_fifo, data, count);
	spin_unlock_irqrestore(&ctx->rx_lock, flags);
	if (n)
		schedule_work(&ctx->rx_work);
	return n;
}

static const struct serdev_device_ops pps_uart_ops = {
	.receive_buf = pps_uart_receive,
	.write_wakeup = serdev_device_write_wakeup,
};

static void pps_uart_free_mailboxes(struct pps_uart_ctx *ctx)
{
	int i;

	for (i = 0; i < PPS_PORTS; i++)
		kfifo_free(&ctx->nmea.fifo[i]);
}

static int pps_uart_alloc_mailboxes(struct pps_uart_ctx *ctx)
{
	int i;

	for (i = 0; i < PPS_PORTS; i++) {
		spin_lock_init(&ctx->nmea.lock[i]);
		init_waitqueue_head(&ctx->nmea.wq[i]);
		if (kfifo_alloc(&ctx->nmea.fifo[i], PPS_UART_MAILBOX_SIZE,
				GFP_KERNEL)) {
			// Frees just the ports already done: a failure at i = 1 frees fifo[0], one at i = 0
			// frees nothing.
			while (i--)
				kfifo_free(&ctx->nmea.fifo[i]);
			return -ENOMEM;
		}
	}
	return 0;
}

// The sync cancel also copes with the handler queueing itself again, so the queue is empty when
// destroyed. The NULL left behind turns later restarts into no-ops.
static void pps_uart_destroy_watchdog(void)
{
	cancel_delayed_work_sync(&nmea_receive_work);
	if (nmea_receive_workq) {
		destroy_workqueue(nmea_receive_workq);
		nmea_receive_workq = NULL;
	}
}

static int pps_uart_probe(struct serdev_device *serdev)
{
	struct device_node *np = serdev->dev.of_node;
	struct pps_uart_ctx *ctx;
	unsigned int set;
	u32 speed = 0;
	bool flow;
	int ret;

	// A missing property leaves speed at 0, which selects the default of 9600 below.
	of_property_read_u32(np, "current-speed", &speed);
	flow = of_property_read_bool(np, "hw-flow-control");

	ctx = devm_kzalloc(&serdev->dev, sizeof(*ctx), GFP_KERNEL);
	if (!ctx)
		return -ENOMEM;
	ctx->serdev = serdev;
	ctx->line_len = 0;
	ctx->baud = speed ? speed : PPS_UART_DEFAULT_BAUD;
	ctx->flow = flow;

	if (pps_uart_alloc_mailboxes(ctx))
		return -ENOMEM;
	mutex_init(&ctx->tx_lock);
	spin_lock_init(&ctx->rx_lock);
	INIT_WORK(&ctx->rx_work, pps_rx_workfn);

	INIT_DELAYED_WORK(&nmea_receive_work, nmea_receive_func);
	nmea_receive_workq = alloc_ordered_workqueue("nmea_timeout_mon",
						     WQ_MEM_RECLAIM);
	// Not fatal; the link then runs without its watchdog.
	if (!nmea_receive_workq)
		pr_alert("nmea_receive_workq: workqueue creation failed \n");

	if (kfifo_alloc(&ctx->rx_fifo, PPS_UART_RX_FIFO_SIZE, GFP_KERNEL)) {
		dev_err(&serdev->dev, "kfifo alloc failed\n");
		ret = -ENOMEM;
		goto err_destroy_watchdog;
	}

	// Set before the open, since bytes can arrive as soon as the port is open.
	serdev_device_set_client_ops(serdev, &pps_uart_ops);
	ret = serdev_device_open(serdev);
	if (ret) {
		pr_err("pps-uart: serdev open code: %d\n", ret);
		goto err_free_rx_fifo;
	}
	serdev_device_set_flow_control(serdev, ctx->flow);
	set = serdev_device_set_baudrate(serdev, ctx->baud);
	if (set != ctx->baud)
		pr_warn("pps-uart: set_baudrate(%u) code: %d\n", ctx->baud, set);

	serdev_device_set_drvdata(serdev, ctx);
	// Has to precede the commands below, because pps_uart_write() finds the port through g_ctx.
	pps_uart_publish(ctx);
	pr_info("pps-uart: running @ %u baud (flow=%d)\n", ctx->baud, ctx->flow);

	/* The receiver still talks at its power-up speed. */
	pps_uart_send_twice(gps_pmtk_baud_115200);
	// Follows the command, which had to go out at the old speed to be understood.
	pps_uart_set_baud(PPS_UART_RUN_BAUD);
	return 0;

err_free_rx_fifo:
	kfifo_free(&ctx->rx_fifo);
err_destroy_watchdog:
	pps_uart_destroy_watchdog();
	pps_uart_free_mailboxes(ctx);
	return ret;
}

static void pps_uart_remove(struct serdev_device *serdev)
{
	struct pps_uart_ctx *ctx = serdev_device_get_drvdata(serdev);

	// Each step cuts off the source of the next: no new users or writes, then no received bytes to
	// schedule rx_work, then no work using the FIFOs. Freeing them earlier would leave a running
	// work with released buffers.
	pps_uart_unpublish(ctx);
	serdev_device_close(serdev);
	cancel_work_sync(&ctx->rx_work);
	pps_uart_destroy_watchdog();
	kfifo_free(&ctx->rx_fifo);
	pps_uart_free_mailboxes(ctx);
}

static const struct of_device_id pps_uart_of_match[] = {
	{ .compatible = "veltrosa,pps-uart" },
	{ }
};

static struct serdev_device_driver pps_uart_driver = {
	.probe = pps_uart_probe,
	.remove = pps_uart_remove,
	.driver = {
		.name = "pps-uart-serdev",
		.of_match_table = pps_uart_of_match,
	},
};

// Success means the driver is registered, not that a receiver was found; probe runs when a
// matching node is present.
int pps_uart_init(void)
{
	int ret = __serdev_device_driver_register(&pps_uart_driver,
						  THIS_MODULE);

	if (ret) {
		pr_err("pps-uart: driver register code: %d\n", ret);
		return ret;
	}
	pr_info("pps-uart: Initialized successfully\n");
	return 0;
}

void pps_uart_exit(void)
{
	// Unbinds a bound receiver first, so pps_uart_remove() has finished when this returns.
	driver_unregister(&pps_uart_driver.driver);
	pr_info("pps-uart: UART driver unloaded\n");
}
