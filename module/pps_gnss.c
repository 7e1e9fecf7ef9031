// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: GNSS time from the NMEA stream.
 */

#include <linux/build_bug.h>
#include <linux/ctype.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/kfifo.h>
#include <linux/spinlock.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/time64.h>
#include <linux/timekeeping.h>
#include <linux/wait.h>

#include "vx_pps.h"

/* The record crosses the exported interface as 32 bytes. */
static_assert(sizeof(struct nmea_time_rec) == 32);
static_assert(offsetof(struct nmea_time_rec, gps_nsec) == 8);
static_assert(offsetof(struct nmea_time_rec, rx_sec) == 16);
static_assert(offsetof(struct nmea_time_rec, rx_nsec) == 24);
static_assert(offsetof(struct nmea_time_rec, fix) == 28);

#define NMEA_GGA_FIELDS		14
#define NMEA_GGA_MIN_FIELDS	12
#define NMEA_ZDA_FIELDS		7
#define NMEA_ZDA_MIN_FIELDS	5
#define NMEA_TIME_TEXT		10	/* characters kept of a time field */
#define GPSFIX_KOUNT_MAX	20
#define GPSFIX_ACQUIRE		5	/* good seconds before a fix counts */

/*
 * Receivers whose GPS week counter rolled over report dates 1024 weeks
 * early; none of ours can report a date before 2026.
 */
#define GPS_ROLLOVER_LAST	1767225599LL	/* 2025-12-31T23:59:59Z */
#define GPS_ROLLOVER_SEC	619315200LL	/* 1024 weeks */

#define NMEA_TALKERS		5

static const char * const gga_tags[NMEA_TALKERS] = {
	"$GPGGA", "$GNGGA", "$GLGGA", "$GAGGA", "$GBGGA",
};
static const char * const zda_tags[NMEA_TALKERS] = {
	"$GPZDA", "$GNZDA", "$GLZDA", "$GAZDA", "$GBZDA",
};

/* Static: the UART side may take the lock before any probe. */
struct gps_time_info gGPSTime = {
	.lock = __SPIN_LOCK_UNLOCKED(gGPSTime.lock),
};

/* Plain values written by the receive work (and the watchdog). */
s32 gGPSFix;
bool time_known;
s32 holdover_time_sec;
s32 holdover_setting;
u32 gpsfix_kount;
s64 last_gps_time;
u32 missed_inc_kount;
u32 missed_gga_kount;

/* "Contains" as strnstr finds it: anywhere in the line, no checksum. */
static bool nmea_has_tag(const char *line, size_t len,
			 const char * const *tags)
{
	int i;

	for (i = 0; i < NMEA_TALKERS; i++)
		if (strnstr(line, tags[i], len))
			return true;
	return false;
}

/* Copies a line into buf, terminated, and splits it at commas. */
static int nmea_split(char *buf, const char *line, size_t len,
		      char **field, int max)
{
	int n = 0;
	char *p = buf;

	len = min_t(size_t, len, PPS_UART_LINE_MAX);
	memcpy(buf, line, len);
	buf[len] = '\0';

	field[n++] = p;
	while (n < max && (p = strchr(p, ','))) {
		*p++ = '\0';
		field[n++] = p;
	}
	return n;
}

/* The first characters of a time field, zero-filled. */
static void nmea_time_text(char *dst, const char *field)
{
	memset(dst, 0, PPS_UART_TIME_LEN);
	memcpy(dst, field, strnlen(field, NMEA_TIME_TEXT));
}

/* The first n characters as a decimal number, or -1. */
static int nmea_digits(const char *s, int n)
{
	int v = 0;

	while (n--) {
		if (!isdigit(*s))
			return -1;
		v = v * 10 + (*s++ - '0');
	}
	return v;
}

static void pps_process_gpgga(struct pps_uart_ctx *ctx, const char *line,
			      size_t len)
{
	char buf[PPS_UART_LINE_MAX + 1];
	char *field[NMEA_GGA_FIELDS];
	unsigned int quality;

	if (nmea_split(buf, line, len, field, NMEA_GGA_FIELDS) <
	    NMEA_GGA_MIN_FIELDS)
		return;
	if (!*field[1] || !*field[6])
		return;

	nmea_time_text(ctx->gga_time, field[1]);
	if (kstrtouint(field[6], 10, &quality))
		quality = 0;
	/* Only GPS (1) and differential (2) fixes count. */
	ctx->gga_fix = quality < 3 ? quality : 0;
}

/* UTC second of the edge that follows the sentence, or -1. */
static time64_t nmea_zda_edge(char **field)
{
	const char *t = field[1];
	int h, m, s, day, mon, year;
	int ms = 0, scale = 100;
	struct timespec64 ts = { };

	/* Stops at the first non-digit: nothing past the field is read. */
	if (nmea_digits(t, 6) < 0)
		return -1;
	h = nmea_digits(t, 2);
	m = nmea_digits(t + 2, 2);
	s = nmea_digits(t + 4, 2);
	if (t[6] == '.')
		for (t += 7; scale && isdigit(*t); t++, scale /= 10)
			ms += (*t - '0') * scale;

	day = nmea_digits(field[2], 2);
	mon = nmea_digits(field[3], 2);
	year = nmea_digits(field[4], 4);
	/* A leap second (60) is accepted; mktime64 runs it into the next minute. */
	if (h > 23 || m > 59 || s > 60 || day < 1 || day > 31 ||
	    mon < 1 || mon > 12 || year < 2025)
		return -1;

	/* The sentence follows the edge of its second (or just after it). */
	ts.tv_sec = mktime64(year, mon, day, h, m, s) + 1 + (ms ? 1 : 0);
	if (ts.tv_sec <= GPS_ROLLOVER_LAST)
		ts.tv_sec += GPS_ROLLOVER_SEC;
	/* A time the system clock cannot be set to is no use either. */
	if (!timespec64_valid_settod(&ts))
		return -1;
	return ts.tv_sec;
}

static void pps_process_gpzda(struct pps_uart_ctx *ctx, const char *line,
			      size_t len)
{
	char buf[PPS_UART_LINE_MAX + 1];
	char *field[NMEA_ZDA_FIELDS];
	unsigned long flags;
	time64_t sec;

	if (nmea_split(buf, line, len, field, NMEA_ZDA_FIELDS) <
	    NMEA_ZDA_MIN_FIELDS)
		return;
	if (!*field[1] || !*field[2] || !*field[3] || !*field[4])
		return;

	/* Kept even when the checks below reject the sentence. */
	nmea_time_text(ctx->zda_time, field[1]);
	sec = nmea_zda_edge(field);
	if (sec < 0)
		return;

	spin_lock_irqsave(&gGPSTime.lock, flags);
	gGPSTime.sec = sec;
	gGPSTime.nsec = 0;
	gGPSTime.valid = gGPSFix > 0;
	spin_unlock_irqrestore(&gGPSTime.lock, flags);
}

/* A mailbox holds one record at most: the newest. */
static void pps_mailbox_post(struct pps_uart_ctx *ctx, int i,
			     const struct nmea_time_rec *rec)
{
	unsigned long flags;

	spin_lock_irqsave(&ctx->nmea.lock[i], flags);
	kfifo_reset(&ctx->nmea.fifo[i]);
	kfifo_in(&ctx->nmea.fifo[i], rec, sizeof(*rec));
	spin_unlock_irqrestore(&ctx->nmea.lock[i], flags);
	wake_up_interruptible(&ctx->nmea.wq[i]);
}

static void pps_mailbox_empty(struct pps_uart_ctx *ctx, int i)
{
	unsigned long flags;

	spin_lock_irqsave(&ctx->nmea.lock[i], flags);
	kfifo_reset(&ctx->nmea.fifo[i]);
	spin_unlock_irqrestore(&ctx->nmea.lock[i], flags);
}

static int pps_mailbox_take(struct pps_uart_ctx *ctx, void *buf, int i)
{
	unsigned long flags;
	unsigned int n;

	spin_lock_irqsave(&ctx->nmea.lock[i], flags);
	n = kfifo_out(&ctx->nmea.fifo[i], buf, sizeof(struct nmea_time_rec));
	spin_unlock_irqrestore(&ctx->nmea.lock[i], flags);
	return n == sizeof(struct nmea_time_rec) ? 0 : -EAGAIN;
}

/* True when a record waits or the port has gone. */
static bool pps_mailbox_ready(struct pps_uart_ctx *ctx, int i)
{
	unsigned long flags;
	bool ready;

	if (READ_ONCE(g_ctx) != ctx)
		return true;
	spin_lock_irqsave(&ctx->nmea.lock[i], flags);
	ready = !kfifo_is_empty(&ctx->nmea.fifo[i]);
	spin_unlock_irqrestore(&ctx->nmea.lock[i], flags);
	return ready;
}

/* A good second: a fix, and the second after the previous one. */
static void pps_epoch_good(struct pps_uart_ctx *ctx)
{
	struct nmea_time_rec rec = { };
	struct timespec64 now;
	unsigned long flags;
	int i;

	spin_lock_irqsave(&gGPSTime.lock, flags);
	rec.gps_sec = gGPSTime.sec;
	rec.gps_nsec = gGPSTime.nsec;
	spin_unlock_irqrestore(&gGPSTime.lock, flags);
	last_gps_time = rec.gps_sec;

	ktime_get_real_ts64(&now);
	rec.rx_sec = now.tv_sec;
	rec.rx_nsec = now.tv_nsec;
	rec.fix = gGPSFix;
	for (i = 0; i < PPS_PORTS; i++)
		pps_mailbox_post(ctx, i, &rec);

	if (gpsfix_kount < GPSFIX_KOUNT_MAX)
		gpsfix_kount++;
	if (gpsfix_kount <= GPSFIX_ACQUIRE) {
		ctx->gga_fix = 0;
		WRITE_ONCE(gGPSFix, 0);
	} else {
		WRITE_ONCE(gGPSFix, ctx->gga_fix);
	}
	missed_inc_kount = 0;
}

/*
 * A broken second: a fix, but not the second after the previous one;
 * two in a row drop the fix.
 */
static void pps_epoch_broken(struct pps_uart_ctx *ctx, s64 sec)
{
	unsigned long flags;
	int i;

	if (++missed_inc_kount >= 2) {
		WRITE_ONCE(gGPSFix, 0);
		gpsfix_kount = 0;
		spin_lock_irqsave(&gGPSTime.lock, flags);
		gGPSTime.valid = false;
		sec = gGPSTime.sec;
		spin_unlock_irqrestore(&gGPSTime.lock, flags);
	}
	last_gps_time = sec;
	for (i = 0; i < PPS_PORTS; i++)
		pps_mailbox_empty(ctx, i);
}

/* No fix: the receiver's GGA reports none (or one that does not count). */
static void pps_epoch_no_fix(struct pps_uart_ctx *ctx, s64 sec)
{
	WRITE_ONCE(gGPSFix, 0);
	gpsfix_kount = 0;
	last_gps_time = sec;
	missed_inc_kount = 0;
	ctx->gga_fix = 0;
}

/* Seconds without a fix count only once a GNSS time reached the clock. */
static void pps_holdover_step(void)
{
	s32 held, limit;

	if (!READ_ONCE(gps_time_set)) {
		WRITE_ONCE(time_known, false);
	} else if (gGPSFix) {
		WRITE_ONCE(holdover_time_sec, 0);
		WRITE_ONCE(time_known, true);
	} else {
		held = holdover_time_sec + 1;
		/* Read once: the control file may change it in between. */
		limit = READ_ONCE(holdover_setting);
		WRITE_ONCE(holdover_time_sec, held);
		WRITE_ONCE(time_known, !limit || held < limit);
	}
}

/* After each ZDA sentence, accepted or not. */
static void pps_epoch_step(struct pps_uart_ctx *ctx)
{
	/* Only this work writes sec. */
	s64 sec = gGPSTime.sec;

	if (strncmp(ctx->gga_time, ctx->zda_time, PPS_UART_TIME_LEN)) {
		if (++missed_gga_kount > 2)
			ctx->gga_fix = 0;
		last_gps_time = sec;
		pr_alert("missed GGA, fix=%d gga_time=%s zda_time=%s epoch=%lld missed count=%d\n",
			 ctx->gga_fix, ctx->gga_time, ctx->zda_time, sec,
			 missed_gga_kount);
		return;
	}

	if (ctx->gga_fix == 1 || ctx->gga_fix == 2) {
		if (sec == last_gps_time + 1)
			pps_epoch_good(ctx);
		else
			pps_epoch_broken(ctx, sec);
	} else {
		pps_epoch_no_fix(ctx, sec);
	}
	missed_gga_kount = 0;
	pps_holdover_step();
}

void pps_nmea_intake(struct pps_uart_ctx *ctx, const char *line, size_t len)
{
	if (nmea_has_tag(line, len, gga_tags))
		pps_process_gpgga(ctx, line, len);
	if (nmea_has_tag(line, len, zda_tags)) {
		pps_process_gpzda(ctx, line, len);
		pps_uart_watchdog_restart();
		pps_epoch_step(ctx);
	}
}

/* The exports' argument checks; on success the caller holds a reference. */
static int pps_time_ctx_get(void *buf, int index, struct pps_uart_ctx **ctx)
{
	if (!buf)
		return -ENODEV;
	if (index < 0 || index >= PPS_PORTS)
		return -EINVAL;
	*ctx = pps_uart_ctx_get();
	return *ctx ? 0 : -ENODEV;
}

int pps_uart_get_time_nowait(void *buf, int index)
{
	struct pps_uart_ctx *ctx;
	int ret;

	ret = pps_time_ctx_get(buf, index, &ctx);
	if (ret)
		return ret;
	ret = pps_mailbox_take(ctx, buf, index);
	pps_uart_ctx_put(ctx);
	return ret;
}
EXPORT_SYMBOL_GPL(pps_uart_get_time_nowait);

/* Process context only. A remove of the port ends the wait with -ENODEV. */
int pps_uart_get_time(void *buf, long timeout, int index)
{
	struct pps_uart_ctx *ctx;
	long left;
	int ret;

	ret = pps_time_ctx_get(buf, index, &ctx);
	if (ret)
		return ret;
	ret = pps_mailbox_take(ctx, buf, index);
	if (ret == -EAGAIN && timeout > 0) {
		left = wait_event_interruptible_timeout(ctx->nmea.wq[index],
				pps_mailbox_ready(ctx, index), timeout);
		if (READ_ONCE(g_ctx) != ctx)
			ret = -ENODEV;
		else if (left < 0)
			ret = -ERESTARTSYS;
		else if (!left)
			ret = -ETIMEDOUT;
		else
			ret = pps_mailbox_take(ctx, buf, index);
	}
	pps_uart_ctx_put(ctx);
	return ret;
}
EXPORT_SYMBOL_GPL(pps_uart_get_time);
