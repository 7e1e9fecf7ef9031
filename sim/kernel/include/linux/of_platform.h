/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_OF_PLATFORM_H
#define _LINUX_OF_PLATFORM_H
#include <vxsim/of.h>
#include <vxsim/platform.h>
#endif
