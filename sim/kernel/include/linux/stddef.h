/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_STDDEF_H
#define _LINUX_STDDEF_H
#ifdef __cplusplus
/* C++ (libc) wants the system's header of this name */
#include_next <linux/stddef.h>
#else
#include <vxsim/types.h>
#endif
#endif
