/* SPDX-License-Identifier: GPL-2.0+ */
/* Test module vxpps_rec: what it records and the calls it offers. */
#ifndef VXPPS_REC_H
#define VXPPS_REC_H

#include <linux/vxpps.h>

#define REC_BLOCKS	4
#define REC_MAX		64

struct rec_entry {
	int block;
	struct vxpps_event event;
	s64 end_ns;	/* when the callback returned */
};

#endif
