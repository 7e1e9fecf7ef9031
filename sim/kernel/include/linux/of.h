/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_OF_H
#define _LINUX_OF_H
#include <vxsim/of.h>
#include <vxsim/errno.h>
#include <vxsim/sysfs.h>
#endif
