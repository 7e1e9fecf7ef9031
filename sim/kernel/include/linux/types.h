/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_TYPES_H
#define _LINUX_TYPES_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/types.h>
#else
#include <vxsim/types.h>
#endif
#endif
