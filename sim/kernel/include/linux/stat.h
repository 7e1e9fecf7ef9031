/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_STAT_H
#define _LINUX_STAT_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/stat.h>
#else
#include <vxsim/stat.h>
#endif
#endif
