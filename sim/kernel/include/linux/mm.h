/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_MM_H
#define _LINUX_MM_H
#include <vxsim/slab.h>
#include <vxsim/limits.h>
#include <vxsim/list.h>
#include <vxsim/atomic.h>
#include <vxsim/errno.h>
#endif
