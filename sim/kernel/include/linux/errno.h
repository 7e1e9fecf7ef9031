/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_ERRNO_H
#define _LINUX_ERRNO_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/errno.h>
#else
#include <vxsim/errno.h>
#endif
#endif
