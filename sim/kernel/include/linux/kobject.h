/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_KOBJECT_H
#define _LINUX_KOBJECT_H
#include <vxsim/kapi.h>
#endif
