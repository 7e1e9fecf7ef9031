/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_INTERRUPT_H
#define _LINUX_INTERRUPT_H
#include <vxsim/irq.h>
#include <vxsim/task.h>
#include <vxsim/spinlock.h>
#include <vxsim/workqueue.h>
#include <vxsim/atomic.h>
#endif
