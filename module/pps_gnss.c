// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: GNSS time from the NMEA stream.
 *
 * Minimal for now: only the time of the next edge, which the platform
 * probe clears.
 */

#include <linux/export.h>
#include <linux/spinlock.h>

#include "vx_pps.h"

/* Static: the UART side may take the lock before any probe. */
struct gps_time_info gGPSTime = {
	.lock = __SPIN_LOCK_UNLOCKED(gGPSTime.lock),
};

s32 gGPSFix;
bool time_known;
s32 holdover_time_sec;
s32 holdover_setting;
u32 gpsfix_kount;
s64 last_gps_time;
u32 missed_inc_kount;
u32 missed_gga_kount;

/* Minimal: no record is ever posted yet. */
int pps_uart_get_time_nowait(void *buf, int index)
{
	return -ENODEV;
}
EXPORT_SYMBOL_GPL(pps_uart_get_time_nowait);

int pps_uart_get_time(void *buf, long timeout, int index)
{
	return -ENODEV;
}
EXPORT_SYMBOL_GPL(pps_uart_get_time);
