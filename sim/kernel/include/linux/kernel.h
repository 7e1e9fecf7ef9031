/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_KERNEL_H
#define _LINUX_KERNEL_H
#include <vxsim/compiler.h>
#include <vxsim/limits.h>
#include <vxsim/bits.h>
#include <vxsim/atomic.h>
#include <vxsim/printk.h>
#include <vxsim/string.h>
#endif
