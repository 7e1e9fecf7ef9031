/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_KFIFO_H
#define _LINUX_KFIFO_H
#include <vxsim/kfifo.h>
#include <vxsim/printk.h>
#include <vxsim/string.h>
#endif
