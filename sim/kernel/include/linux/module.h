/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_MODULE_H
#define _LINUX_MODULE_H
#include <vxsim/module.h>
#include <vxsim/stat.h>
#include <vxsim/sysfs.h>
#include <vxsim/list.h>
#include <vxsim/errno.h>
#include <vxsim/slab.h>
#include <vxsim/workqueue.h>
#include <vxsim/wait.h>
#include <vxsim/mutex.h>
#include <vxsim/time.h>
#include <vxsim/printk.h>
#include <vxsim/string.h>
#include <vxsim/compiler.h>
#include <vxsim/limits.h>
#include <vxsim/bits.h>
#include <vxsim/atomic.h>
#endif
