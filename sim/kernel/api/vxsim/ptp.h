/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: PTP hardware clocks. */
#ifndef VXSIM_PTP_H
#define VXSIM_PTP_H

#include <vxsim/pps.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- PTP hardware clocks ---- */
#define PTP_CLOCK_NAME_LEN 16
#define PTP_ENABLE_FEATURE (1 << 0)
#define PTP_RISING_EDGE (1 << 1)
#define PTP_FALLING_EDGE (1 << 2)
#define PTP_STRICT_FLAGS (1 << 3)
#define PTP_EXTTS_EDGES (PTP_RISING_EDGE | PTP_FALLING_EDGE)
/* These reuse bits 0 to 2 of the external time stamp flags above, so a flags value can be read
   only together with the request type. */
#define PTP_PEROUT_ONE_SHOT (1 << 0)
#define PTP_PEROUT_DUTY_CYCLE (1 << 1)
#define PTP_PEROUT_PHASE (1 << 2)
/* Only the seconds are signed: minus half a second is sec = -1, nsec = 500000000. */
struct ptp_clock_time {
	__s64 sec;
	__u32 nsec;
	__u32 reserved;
};
struct ptp_extts_request {
	unsigned int index;
	unsigned int flags;
	unsigned int rsv[2];
};
struct ptp_perout_request {
	/* Both share storage; PTP_PEROUT_PHASE in flags says that phase is meant. */
	union {
		struct ptp_clock_time start;
		struct ptp_clock_time phase;
	};
	struct ptp_clock_time period;
	unsigned int index;
	unsigned int flags;
	/* on is meaningful with PTP_PEROUT_DUTY_CYCLE. The four reserved words take 16 bytes, the size
	   of ptp_clock_time, so the layout is the same either way. */
	union {
		struct ptp_clock_time on;
		unsigned int rsv[4];
	};
};
enum ptp_pin_function {
	PTP_PF_NONE,
	PTP_PF_EXTTS,
	PTP_PF_PEROUT,
	PTP_PF_PHYSYNC,
};
struct ptp_pin_desc {
	char name[64];
	unsigned int index;
	/* Holds an enum ptp_pin_function value; chan is the channel of that function. */
	unsigned int func;
	unsigned int chan;
	unsigned int rsv[5];
};
struct ptp_clock_request {
	/* Selects the union member: extts or perout. A PPS request has no data of its own. */
	enum {
		PTP_CLK_REQ_EXTTS,
		PTP_CLK_REQ_PEROUT,
		PTP_CLK_REQ_PPS,
	} type;
	union {
		struct ptp_extts_request extts;
		struct ptp_perout_request perout;
	};
};
/* System time just before and just after the device clock is read, so the reading lies between the
   two and their distance bounds the error. */
struct ptp_system_timestamp {
	struct timespec64 pre_ts;
	struct timespec64 post_ts;
};
struct system_device_crosststamp;
/* The driver embeds this table in its own structure and gets that structure back from the ptp
   argument with container_of, so the table must outlive the registered clock. */
struct ptp_clock_info {
	struct module *owner;
	char name[PTP_CLOCK_NAME_LEN];
	s32 max_adj;
	int n_alarm;
	int n_ext_ts;
	int n_per_out;
	int n_pins;
	int pps;
	struct ptp_pin_desc *pin_config;
	/* scaled_ppm is parts per million with 16 fractional bits: 65536 stands for 1 ppm, or 1000
	   ppb. */
	int (*adjfine)(struct ptp_clock_info *ptp, long scaled_ppm);
	int (*adjphase)(struct ptp_clock_info *ptp, s32 phase);
	s32 (*getmaxphase)(struct ptp_clock_info *ptp);
	/* Moves the clock by a signed number of nanoseconds, where settime64 sets an absolute time. */
	int (*adjtime)(struct ptp_clock_info *ptp, s64 delta);
	int (*gettime64)(struct ptp_clock_info *ptp, struct timespec64 *ts);
	int (*gettimex64)(struct ptp_clock_info *ptp, struct timespec64 *ts,
			  struct ptp_system_timestamp *sts);
	int (*getcrosststamp)(struct ptp_clock_info *ptp, struct system_device_crosststamp *cts);
	int (*settime64)(struct ptp_clock_info *p, const struct timespec64 *ts);
	int (*getcycles64)(struct ptp_clock_info *ptp, struct timespec64 *ts);
	int (*getcyclesx64)(struct ptp_clock_info *ptp, struct timespec64 *ts,
			    struct ptp_system_timestamp *sts);
	int (*getcrosscycles)(struct ptp_clock_info *ptp, struct system_device_crosststamp *cts);
	int (*enable)(struct ptp_clock_info *ptp, struct ptp_clock_request *request, int on);
	int (*verify)(struct ptp_clock_info *ptp, unsigned int pin, enum ptp_pin_function func,
		      unsigned int chan);
	/* The result is the delay in jiffies before the next run; a negative one stops the work. */
	long (*do_aux_work)(struct ptp_clock_info *ptp);
};
enum ptp_clock_events {
	PTP_CLOCK_ALARM,
	PTP_CLOCK_EXTTS,
	PTP_CLOCK_PPS,
	PTP_CLOCK_PPSUSR,
};
struct ptp_clock_event {
	int type;
	int index;
	/* type says which member holds: an external time stamp fills timestamp, PTP_CLOCK_PPSUSR fills
	   pps_times. */
	union {
		u64 timestamp;
		s64 offset;
		struct pps_event_time pps_times;
	};
};
struct ptp_clock;
struct ptp_clock *ptp_clock_register(struct ptp_clock_info *info, struct device *parent);
int ptp_clock_unregister(struct ptp_clock *ptp);
void ptp_clock_event(struct ptp_clock *ptp, struct ptp_clock_event *event);
int ptp_clock_index(struct ptp_clock *ptp);

#ifdef __cplusplus
}
#endif
#endif
