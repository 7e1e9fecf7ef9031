/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_IOCTL_H
#define _LINUX_IOCTL_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/ioctl.h>
#else
#include <vxsim/fs.h>
#endif
#endif
