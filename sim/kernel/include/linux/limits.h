/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_LIMITS_H
#define _LINUX_LIMITS_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/limits.h>
#else
#include <vxsim/limits.h>
#endif
#endif
