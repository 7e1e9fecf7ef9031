/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_IO_H
#define _LINUX_IO_H
#include <vxsim/io.h>
#include <vxsim/errno.h>
#include <vxsim/printk.h>
#endif
