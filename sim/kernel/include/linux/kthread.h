/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_KTHREAD_H
#define _LINUX_KTHREAD_H
#include <vxsim/task.h>
#include <vxsim/errno.h>
#include <vxsim/time.h>
#include <vxsim/spinlock.h>
#include <vxsim/mutex.h>
#include <vxsim/wait.h>
#include <vxsim/timer.h>
#endif
