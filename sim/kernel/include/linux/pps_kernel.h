/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_PPS_KERNEL_H
#define _LINUX_PPS_KERNEL_H
#include <vxsim/pps.h>
#include <vxsim/fs.h>
#include <vxsim/time.h>
#endif
