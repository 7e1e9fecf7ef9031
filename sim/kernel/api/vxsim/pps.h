/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: LinuxPPS. */
#ifndef VXSIM_PPS_H
#define VXSIM_PPS_H

#include <vxsim/time.h>
#include <vxsim/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- LinuxPPS ---- */
#define PPS_MAX_NAME_LEN 32
#define PPS_CAPTUREASSERT 0x01
#define PPS_CAPTURECLEAR 0x02
/* The union of the assert and clear bits, 0x01 | 0x02. */
#define PPS_CAPTUREBOTH 0x03
#define PPS_OFFSETASSERT 0x10
#define PPS_OFFSETCLEAR 0x20
#define PPS_CANWAIT 0x100
#define PPS_CANPOLL 0x200
#define PPS_ECHOASSERT 0x40
#define PPS_ECHOCLEAR 0x80
#define PPS_TSFMT_TSPEC 0x1000
#define PPS_TSFMT_NTPFP 0x2000
#define PPS_API_VERS 1
struct pps_ktime {
	__s64 sec;
	/* Signed, because the type also carries the offsets in pps_kparams, which may be negative. */
	__s32 nsec;
	__u32 flags;
};
struct pps_kparams {
	int api_version;
	int mode;
	struct pps_ktime assert_off_tu;
	struct pps_ktime clear_off_tu;
};
struct pps_event_time {
	struct timespec64 ts_real;
};
struct pps_device;
struct pps_source_info {
	char name[PPS_MAX_NAME_LEN];
	char path[PPS_MAX_NAME_LEN];
	/* A mask of the PPS_ bits that the source supports; the mode in pps_kparams is what is
	   currently asked for. */
	int mode;
	void (*echo)(struct pps_device *pps, int event, void *data);
	struct module *owner;
	struct device *dev;
};
struct pps_device {
	struct pps_source_info info;
	struct pps_kparams params;
	/* Assert and clear edges are counted separately, next to the time of the latest edge of each
	   kind, so a reader can tell a new event from one already seen. */
	__u32 assert_sequence;
	__u32 clear_sequence;
	struct pps_ktime assert_tu;
	struct pps_ktime clear_tu;
	int current_mode;
	unsigned int last_ev;
	unsigned int id;
	struct device *dev;
	void *__vx;
};
struct pps_device *pps_register_source(struct pps_source_info *info, int default_params);
void pps_unregister_source(struct pps_device *pps);
/* The caller takes the time stamp first and passes it in ts, so delay before this call does not
   shift the event. The event argument uses the PPS_CAPTURE bits. */
void pps_event(struct pps_device *pps, struct pps_event_time *ts, int event, void *data);

#ifdef __cplusplus
}
#endif
#endif
