/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_KOBJECT_H
#define _LINUX_KOBJECT_H
#include <vxsim/sysfs.h>
#include <vxsim/list.h>
#include <vxsim/spinlock.h>
#include <vxsim/atomic.h>
#include <vxsim/wait.h>
#include <vxsim/workqueue.h>
#endif
