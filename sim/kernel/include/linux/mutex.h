/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_MUTEX_H
#define _LINUX_MUTEX_H
#include <vxsim/mutex.h>
#include <vxsim/spinlock.h>
#include <vxsim/atomic.h>
#include <vxsim/lockdep.h>
#endif
