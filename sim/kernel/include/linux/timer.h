/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_TIMER_H
#define _LINUX_TIMER_H
#include <vxsim/timer.h>
#include <vxsim/time.h>
#endif
