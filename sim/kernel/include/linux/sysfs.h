/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_SYSFS_H
#define _LINUX_SYSFS_H
#include <vxsim/sysfs.h>
#include <vxsim/stat.h>
#include <vxsim/errno.h>
#include <vxsim/list.h>
#include <vxsim/atomic.h>
#endif
