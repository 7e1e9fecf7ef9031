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
