/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: time. */
#ifndef VXSIM_TIME_H
#define VXSIM_TIME_H

#include <vxsim/limits.h>
#include <vxsim/bits.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- time ---- */
#define HZ 250
#define USER_HZ 100
/* -300 * 250 is -75000, which becomes 4294892296 as an unsigned int and is then widened without
   sign extension. The low 32 bits therefore wrap 300 seconds after a start from this value, which
   brings out wrap mistakes early. */
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)
#define MAX_SCHEDULE_TIMEOUT LONG_MAX
extern volatile unsigned long jiffies;
extern volatile u64 jiffies_64;
unsigned long msecs_to_jiffies(const unsigned int m);

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t raw;
	int cs_id;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
};
#ifdef __cplusplus
/* libc already defines struct tm in C++, and its tm_year is an int, so the kernel layout needs
   another name there. */
#define __VX_TM __vx_kernel_tm
#else
#define __VX_TM tm
#endif
/* The kernel's broken-down time (tm_year counts from 1900, as a long) */
struct __VX_TM {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	long tm_year;
	int tm_wday;
	int tm_yday;
};
ktime_t ktime_get(void);
ktime_t ktime_get_real(void);
u64 ktime_get_ns(void);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot);
int do_settimeofday64(const struct timespec64 *ts);
time64_t mktime64(const unsigned int year, const unsigned int mon, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec);
struct timespec64 ns_to_timespec64(s64 nsec);
static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	/* Saturate before multiplying, because seconds at or beyond these limits would overflow the
	   64-bit nanosecond product. */
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -KTIME_MAX;
	return ((s64)ts->tv_sec * NSEC_PER_SEC) + ts->tv_nsec;
}
static inline bool timespec64_valid(const struct timespec64 *ts)
{
	/* The cast turns a negative tv_nsec into a huge value, so one comparison rejects both
	   negatives and a full second or more. */
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}
/* settimeofday leaves room for 30 years of uptime before ktime_t wraps */
#define TIME_UPTIME_SEC_MAX (30LL * 365 * 24 * 3600)
#define TIME_SETTOD_SEC_MAX (KTIME_SEC_MAX - TIME_UPTIME_SEC_MAX)
static inline bool timespec64_valid_settod(const struct timespec64 *ts)
{
	/* The validity check must come first: it proves tv_sec is not negative before the cast to
	   unsigned. */
	return timespec64_valid(ts) && (unsigned long long)ts->tv_sec < TIME_SETTOD_SEC_MAX;
}
static inline struct timespec64 timespec64_sub(struct timespec64 a, struct timespec64 b)
{
	/* Working in nanoseconds handles the borrow: 2 s 100 ns minus 1 s 200 ns is 999999900 ns,
	   giving 0 s and 999999900 ns. */
	return ns_to_timespec64(timespec64_to_ns(&a) - timespec64_to_ns(&b));
}
static inline struct timespec64 timespec64_add(struct timespec64 a, struct timespec64 b)
{
	/* The carry is handled the same way: 1 s 600000000 ns plus 0 s 700000000 ns gives 2 s and
	   300000000 ns. */
	return ns_to_timespec64(timespec64_to_ns(&a) + timespec64_to_ns(&b));
}
/* ktime_t is already a signed count of nanoseconds, so no scaling is needed. */
static inline s64 ktime_to_ns(const ktime_t kt) { return kt; }

#ifdef __cplusplus
}
#endif
#endif
