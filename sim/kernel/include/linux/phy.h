/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_PHY_H
#define _LINUX_PHY_H
#include <vxsim/phy.h>
#include <vxsim/module.h>
#include <vxsim/timer.h>
#include <vxsim/workqueue.h>
#include <vxsim/irq.h>
#include <vxsim/spinlock.h>
#endif
