/* SPDX-License-Identifier: GPL-2.0+ */
/*
 * vx_pps: state shared between the module's areas.
 */
#ifndef _VX_PPS_H
#define _VX_PPS_H

#include <linux/bits.h>
#include <linux/interrupt.h>
#include <linux/kfifo.h>
#include <linux/mutex.h>
#include <linux/notifier.h>
#include <linux/platform_device.h>
#include <linux/pps_kernel.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/sysfs.h>
#include <linux/time64.h>
#include <linux/types.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

/*
 * LPTPM4, the SoC timer that counts the disciplined oscillator and
 * captures the PPS edge on channel 2. The one definition of its registers.
 */
#define LPTPM4_BASE		0x424F0000
#define LPTPM4_SC		0x10	/* status and control */
#define LPTPM4_SC_CMOD_INC	BIT(3)	/* counter advances on each clock */
#define LPTPM4_SC_TOIE		BIT(6)	/* overflow interrupt enable */
#define LPTPM4_MOD		0x18	/* modulo */
#define LPTPM4_MOD_FULL		0xFFFFFFFF
#define LPTPM4_STATUS		0x1C	/* flags, write 1 to clear */
#define LPTPM4_STATUS_CH2F	BIT(2)	/* channel 2 captured */
#define LPTPM4_STATUS_TOF	BIT(8)	/* counter overflowed */
#define LPTPM4_C0SC		0x20	/* channel 0 status and control */
#define LPTPM4_C2SC		0x30	/* channel 2 status and control */
#define LPTPM4_CNSC_ELSA	BIT(2)	/* with MSx clear: capture rising edges */
#define LPTPM4_CNSC_MODE	GENMASK(5, 2)	/* ELSA, ELSB, MSA, MSB */
#define LPTPM4_CNSC_CHIE	BIT(6)	/* channel interrupt enable */
#define LPTPM4_CNSC_CHF		BIT(7)	/* channel flag */
#define LPTPM4_C2V		0x34	/* channel 2 captured counter value */
#define LPTPM4_CONF		0x84	/* configuration */

/* Timer's clock root, CCM root 19, fed from clk_ext1 (the oscillator). */
#define CCM_BASE		0x44450000
#define CCM_TPM4_ROOT		0x980
#define CCM_ROOT_MUX_CLK_EXT1	(3 << 8)

#define IOMUXC_BASE		0x443C0000
#define GPIO2_BASE		0x43810000
#define GPIO_PDDR		0x54

/* Every register used lies in the first 4 KiB of its block. */
#define PPS_REG_BLOCK_SIZE	0x1000

#define PPS_PORTS		2
#define PPS_MAILBOX_SIZE	1024

/* One port's steering context. */
struct pps_phy_info {
	struct phy_device *phydev;	/* referenced from probe to remove */
	s32 index;
	struct kfifo mailbox;		/* one stamp: s64 sec, s64 nsec */
	spinlock_t lock;		/* guards mailbox; irqs saved */
	wait_queue_head_t adj_wq;
	s32 pending;			/* atomic exchange only */
	struct task_struct *task;
	s64 delta;
};

/* The bound timing device. */
struct pps_data {
	struct pps_phy_info phy_i[PPS_PORTS];
	struct gpio_desc *pps_led;
	struct pps_device *pps;
};

/* UTC second of the next PPS edge. */
struct gps_time_info {
	spinlock_t lock;		/* guards the rest; irqs saved */
	s64 sec;
	s64 nsec;
	bool valid;
};

/*
 * g_pps and dac_workq are NULL whenever no device is bound and during a
 * probe; every user tests them. Published with smp_store_release() at the
 * end of probe, read with READ_ONCE().
 */
extern struct pps_data *g_pps;
extern struct workqueue_struct *dac_workq;
/* Held by the control files while they use g_pps; taken by remove. */
extern struct mutex pps_state_lock;

extern struct work_struct dac_work;
extern struct work_struct gps_time_work;
extern struct work_struct gps_ppsled_work;
extern struct notifier_block vxpps_nb;
extern struct platform_driver pps_driver;
extern struct gps_time_info gGPSTime;

/*
 * Disciplining loop (pps_loop.c). Integrator values are fixed point with
 * 26 fraction bits. pps_loop_lock keeps the values that the control files
 * read or write together consistent with timer_irq: filtered_integ,
 * integ_num, integ_dec, integ_fp, integ_fp_old and filt_kount.
 */
extern spinlock_t pps_loop_lock;	/* irqs saved */
extern s32 k1_hundred_thou_value;
extern s32 k2_hundred_thou_value;
extern bool initial_calc;
extern bool filter_pause;
extern u32 tpm4_counter_value_new;
extern u32 tpm4_counter_value_old;
extern s64 prv_integ_fp;
extern s64 new_prv_integ_fp;
extern s64 filtered_integ;
extern s64 integ_fp;
extern s64 integ_fp_old;
extern s32 integ_num;
extern s32 integ_dec;
extern s32 filt_kount;

/* System clock and LED (pps_clock.c). */
extern struct timespec64 irq_ts;
extern s32 gps_time_set;
/* The capture interrupt's steps, run only while a device is bound. */
void pps_clock_arm(void);
void pps_clock_led(struct pps_data *pps);

/* GNSS time and fix state (pps_gnss.c). */
extern s32 gGPSFix;
extern bool time_known;
extern s32 holdover_time_sec;
extern s32 holdover_setting;
extern u32 gpsfix_kount;
extern s64 last_gps_time;
extern u32 missed_inc_kount;
extern u32 missed_gga_kount;

/* Receiver link (pps_uart.c). */
extern s32 gGPSMode;
extern bool gSetGPSMode;

#define PPS_UART_LINE_MAX	255	/* characters kept of one line */
#define PPS_UART_TIME_LEN	12	/* GGA and ZDA time texts, zero-filled */

/* The bound receiver port; g_ctx is NULL while none is bound. */
struct pps_uart_ctx {
	struct serdev_device *serdev;
	struct kfifo rx_fifo;		/* received, not yet cut into lines */
	spinlock_t rx_lock;		/* guards rx_fifo; irqs saved */
	struct work_struct rx_work;
	char line[PPS_UART_LINE_MAX + 1];	/* no terminator written */
	u64 line_len;
	struct mutex tx_lock;		/* serialises writes to the receiver */
	u32 baud;
	bool flow;
	s32 gga_fix;
	char gga_time[PPS_UART_TIME_LEN];
	char zda_time[PPS_UART_TIME_LEN];
	struct {
		struct kfifo fifo[PPS_PORTS];	/* one nmea_time_rec at most */
		spinlock_t lock[PPS_PORTS];	/* guards fifo[i]; irqs saved */
		wait_queue_head_t wq[PPS_PORTS];
	} nmea;
};

/*
 * g_ctx changes only under the lock in pps_uart.c. A user outside the
 * receive work takes a reference with pps_uart_ctx_get(); remove clears
 * g_ctx, wakes the mailbox waiters and waits for every reference to go.
 */
extern struct pps_uart_ctx *g_ctx;
struct pps_uart_ctx *pps_uart_ctx_get(void);
void pps_uart_ctx_put(struct pps_uart_ctx *ctx);
/* Restarts the 5-second silence watchdog; receive work only. */
void pps_uart_watchdog_restart(void);
void gps_set_baud(int speed);

/* PHY clock steering (pps_phc.c). */
extern int tai_offset_value;
extern int gDelta_eth0;
extern int gDelta_eth1;
extern bool bManualTimeSet[PPS_PORTS];

/* The per-second GNSS time record handed to the steering threads. */
struct nmea_time_rec {
	s64 gps_sec;
	u32 gps_nsec;
	u32 reserved;
	s64 rx_sec;
	u32 rx_nsec;
	s32 fix;
};

extern struct i2c_client *dac_client;
extern void __iomem *reg_base_lptpm4;
extern int pps_irq;

irqreturn_t timer_irq(int irq, void *dev_id);
void dac_work_func(struct work_struct *work);
void dac_write(int code);
void gps_time_workfn(struct work_struct *work);
void gps_ppsled_workfn(struct work_struct *work);
int vxpps_cb(struct notifier_block *nb, unsigned long action, void *data);
int pps_adjust_thread(void *data);

/* Sets filtered_integ and its freqcorr split; caller holds pps_loop_lock. */
void pps_loop_set_filtered(s64 v);
void write_integ(s64 v);
ssize_t ppsled_store(struct kobject *kobj, struct kobj_attribute *attr,
		     const char *buf, size_t count);
ssize_t manualtime_store(struct kobject *kobj, struct kobj_attribute *attr,
			 const char *buf, size_t count);
/* Exported: a 32-byte struct nmea_time_rec of port index 0 or 1. */
int pps_uart_get_time(void *buf, long timeout, int index);
int pps_uart_get_time_nowait(void *buf, int index);

int pps_fifo_init(void);
void pps_fifo_exit(void);
/* Appends a line and its newline, dropping the oldest lines for room. */
void pps_fifo_push_line(const char *line, size_t len);
/* Caller holds pps_fifo_lock. */
void pps_fifo_drop_one_line_locked(void);
/* Every assembled line, after the push: GGA and ZDA keep the GNSS time. */
void pps_nmea_intake(struct pps_uart_ctx *ctx, const char *line, size_t len);
int chardev_init(void);
void chardev_exit(void);
int pps_uart_init(void);
void pps_uart_exit(void);
void pps_sysfs_create_filter(void);
void pps_sysfs_remove_filter(void);

#endif /* _VX_PPS_H */
