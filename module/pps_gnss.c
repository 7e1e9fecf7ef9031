// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: GNSS time from the NMEA stream.
 *
 * Minimal for now: only the time of the next edge, which the platform
 * probe clears.
 */

#include <linux/spinlock.h>

#include "vx_pps.h"

/* Static: the UART side may take the lock before any probe. */
struct gps_time_info gGPSTime = {
	.lock = __SPIN_LOCK_UNLOCKED(gGPSTime.lock),
};
