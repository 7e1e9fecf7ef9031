/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_KERNEL_H
#define _LINUX_KERNEL_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/kernel.h>
#else
#include <vxsim/kapi.h>
#endif
#endif
