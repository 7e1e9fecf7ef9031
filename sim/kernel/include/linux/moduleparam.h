/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_MODULEPARAM_H
#define _LINUX_MODULEPARAM_H
#include <vxsim/module.h>
#include <vxsim/compiler.h>
#include <vxsim/limits.h>
#include <vxsim/bits.h>
#include <vxsim/atomic.h>
#include <vxsim/printk.h>
#include <vxsim/string.h>
#endif
