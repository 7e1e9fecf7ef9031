/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_FCNTL_H
#define _LINUX_FCNTL_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/fcntl.h>
#else
#include <vxsim/fs.h>
#endif
#endif
