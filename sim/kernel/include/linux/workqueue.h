/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_WORKQUEUE_H
#define _LINUX_WORKQUEUE_H
#include <vxsim/workqueue.h>
#include <vxsim/timer.h>
#include <vxsim/atomic.h>
#endif
