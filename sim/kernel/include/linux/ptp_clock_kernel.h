/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_PTP_CLOCK_KERNEL_H
#define _LINUX_PTP_CLOCK_KERNEL_H
#include <vxsim/ptp.h>
#include <vxsim/pps.h>
#endif
