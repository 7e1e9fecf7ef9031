// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: PPS capture interrupt and DAC output.
 *
 * Minimal for now: the interrupt acknowledges LPTPM4 and reports the
 * pulse to LinuxPPS; the oscillator loop is not built yet.
 */

#include <linux/i2c.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/pps_kernel.h>
#include <linux/timekeeping.h>

#include "vx_pps.h"

#define DAC_CTRL	0x10

void dac_write(int code)
{
	u8 frame[3] = { DAC_CTRL, (code >> 8) & 0xff, code & 0xff };
	int ret;

	ret = i2c_transfer_buffer_flags(dac_client, frame, sizeof(frame), 0);
	if (ret != sizeof(frame))
		pr_info("ppsdac: unable to send data to device: %d\n", ret);
}

/* Minimal: the oscillator loop does not drive the DAC yet. */
void dac_work_func(struct work_struct *work)
{
}

static void pps_assert(void)
{
	struct pps_data *pps = READ_ONCE(g_pps);
	struct system_time_snapshot snap;
	struct pps_event_time ts = { };

	if (!pps || !pps->pps)
		return;
	ktime_get_snapshot(&snap);
	ts.ts_real = ns_to_timespec64(ktime_to_ns(snap.real));
	pps_event(pps->pps, &ts, PPS_CAPTUREASSERT, NULL);
}

/* Minimal: acknowledges the timer and reports the pulse. */
irqreturn_t timer_irq(int irq, void *dev_id)
{
	u32 status = readl(reg_base_lptpm4 + LPTPM4_STATUS);

	if (status & LPTPM4_STATUS_CH2F) {
		pps_assert();
		writel(LPTPM4_STATUS_CH2F, reg_base_lptpm4 + LPTPM4_STATUS);
	} else if (status & LPTPM4_STATUS_TOF) {
		writel(LPTPM4_STATUS_TOF, reg_base_lptpm4 + LPTPM4_STATUS);
	}
	return IRQ_HANDLED;
}

/* Minimal: loop globals at their load values; the loop comes later. */
DEFINE_SPINLOCK(pps_loop_lock);
s32 k1_hundred_thou_value = 200;
s32 k2_hundred_thou_value = 10000;
bool initial_calc = true;
bool filter_pause;
u32 tpm4_counter_value_new;
u32 tpm4_counter_value_old;
s64 prv_integ_fp;
s64 new_prv_integ_fp;
s64 filtered_integ;
s64 integ_fp;
s64 integ_fp_old;
s32 integ_num;
s32 integ_dec;
s32 filt_kount;

void pps_loop_set_filtered(s64 v)
{
	filtered_integ = v;
}

void write_integ(s64 v)
{
}
