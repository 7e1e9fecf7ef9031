/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_SPINLOCK_H
#define _LINUX_SPINLOCK_H
#include <vxsim/spinlock.h>
#include <vxsim/lockdep.h>
#endif
