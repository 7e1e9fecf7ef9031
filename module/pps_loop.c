// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: PPS capture interrupt and oscillator disciplining.
 *
 * LPTPM4 counts the 25 MHz oscillator; each PPS edge latches the count in
 * C2V. The count between edges is the oscillator's frequency over that
 * second: the error from 25,000,000 is summed into an integrator (26
 * fraction bits) whose value the DAC work turns into the oscillator's
 * control voltage.
 */

#include <linux/i2c.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/math64.h>
#include <linux/pps_kernel.h>
#include <linux/timekeeping.h>

#include "vx_pps.h"

#define DAC_CTRL		0x10	/* load the data and update the output */

#define PPS_NOMINAL_COUNT	25000000
#define PPS_WINDOW		99	/* counts farther off are dropped */
#define PPS_K1_SCALE		671	/* whole part of 2^26 / 100,000 */
#define PPS_FRAC_BITS		26
#define PPS_FRAC_ONE		(1 << PPS_FRAC_BITS)
#define PPS_DAC_HALF_SPAN	(1LL << 31)	/* integrator at full scale */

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

void dac_write(int code)
{
	u8 frame[3] = { DAC_CTRL, (code >> 8) & 0xff, code & 0xff };
	int ret;

	ret = i2c_transfer_buffer_flags(dac_client, frame, sizeof(frame), 0);
	if (ret != sizeof(frame))
		pr_info("ppsdac: unable to send data to device: %d\n", ret);
}

/*
 * Mid-scale 0x7FFF, the integrator's +-2^31 spread over the codes; the top
 * code is reached only by saturation.
 */
static u16 pps_dac_code(s64 v)
{
	if (v > PPS_DAC_HALF_SPAN)
		return 0xFFFF;
	if (v < -PPS_DAC_HALF_SPAN)
		return 0x0000;
	return 0x7FFF + div64_s64(v * 65535, 2 * PPS_DAC_HALF_SPAN);
}

void write_integ(s64 v)
{
	dac_write(pps_dac_code(v));
}

void dac_work_func(struct work_struct *work)
{
	unsigned long flags;
	s64 v;

	/* A 64-bit value: whole also on 32-bit kernels. */
	spin_lock_irqsave(&pps_loop_lock, flags);
	v = filtered_integ;
	spin_unlock_irqrestore(&pps_loop_lock, flags);
	write_integ(v);
}

/*
 * integ_num is the whole part and integ_dec the first four decimals of
 * v / 2^26, both truncated toward zero. The decimals come from the
 * remainder, so they stay defined where v * 10000 would overflow.
 */
void pps_loop_set_filtered(s64 v)
{
	s32 rem;

	lockdep_assert_held(&pps_loop_lock);
	filtered_integ = v;
	integ_num = (s32)div_s64_rem(v, PPS_FRAC_ONE, &rem);
	integ_dec = (s32)div_s64((s64)rem * 10000, PPS_FRAC_ONE);
}

/* The increment saturates instead of wrapping past the s64 range. */
static s64 pps_integ_add(s64 v, s64 inc)
{
	if (inc > 0 && v > S64_MAX - inc)
		return S64_MAX;
	if (inc < 0 && v < S64_MIN - inc)
		return S64_MIN;
	return v + inc;
}

/*
 * One second's error into the integrator. The gain is the 32-bit product
 * k1 * 671, wrapping as a 32-bit value would; the increment is
 * (25,000,000 - count) * gain, which is (e * gain) / 2^26 for
 * e = (25,000,000 - count) * 2^26 without that product's overflow.
 */
static void pps_loop_update(u32 count)
{
	u32 k1 = (u32)READ_ONCE(k1_hundred_thou_value);
	s64 gain = (s32)(k1 * PPS_K1_SCALE);
	s64 v;

	v = pps_integ_add(prv_integ_fp, (PPS_NOMINAL_COUNT - (s64)count) * gain);
	integ_fp = v;
	pps_loop_set_filtered(v);
	filt_kount++;
}

/* Measures the second that ended at this capture; true when the DAC follows. */
static bool pps_measure(void)
{
	u32 cap = readl(reg_base_lptpm4 + LPTPM4_C2V);
	unsigned long flags;
	bool updated = false;
	u32 count;

	spin_lock_irqsave(&pps_loop_lock, flags);
	tpm4_counter_value_new = cap;
	/* Exact across the counter's wrap: it runs through all 2^32 values. */
	count = cap - tpm4_counter_value_old;
	if (READ_ONCE(initial_calc)) {
		WRITE_ONCE(initial_calc, false);
		prv_integ_fp = new_prv_integ_fp;
		tpm4_counter_value_old = cap;
	} else if (count >= PPS_NOMINAL_COUNT - PPS_WINDOW &&
		   count <= PPS_NOMINAL_COUNT + PPS_WINDOW) {
		pps_loop_update(count);
		prv_integ_fp = integ_fp;
		tpm4_counter_value_old = tpm4_counter_value_new;
		updated = true;
	} else {
		tpm4_counter_value_old = cap;
	}
	spin_unlock_irqrestore(&pps_loop_lock, flags);
	return updated;
}

static void pps_assert(struct pps_data *pps)
{
	struct system_time_snapshot snap;
	struct pps_event_time ts = { };

	if (!pps || !pps->pps)
		return;
	ktime_get_snapshot(&snap);
	ts.ts_real = ns_to_timespec64(ktime_to_ns(snap.real));
	pps_event(pps->pps, &ts, PPS_CAPTUREASSERT, NULL);
}

static void pps_capture(void)
{
	/* Paired with smp_store_release() in probe. */
	struct pps_data *pps = READ_ONCE(g_pps);
	struct workqueue_struct *wq;

	if (pps)
		pps_clock_arm();
	pps_assert(pps);
	if (pps)
		pps_clock_led(pps);
	if (READ_ONCE(filter_pause) || !pps_measure())
		return;
	/* A pending write sends whatever filtered_integ holds when it runs. */
	wq = READ_ONCE(dac_workq);
	if (wq)
		queue_work(wq, &dac_work);
}

irqreturn_t timer_irq(int irq, void *dev_id)
{
	u32 status = readl(reg_base_lptpm4 + LPTPM4_STATUS);

	/* With both flags up the overflow waits: its flag raises us again. */
	if (status & LPTPM4_STATUS_CH2F) {
		pps_capture();
		writel(LPTPM4_STATUS_CH2F, reg_base_lptpm4 + LPTPM4_STATUS);
	} else if (status & LPTPM4_STATUS_TOF) {
		writel(LPTPM4_STATUS_TOF, reg_base_lptpm4 + LPTPM4_STATUS);
	}
	return IRQ_HANDLED;
}
