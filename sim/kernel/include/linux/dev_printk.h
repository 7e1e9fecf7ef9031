/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_DEV_PRINTK_H
#define _LINUX_DEV_PRINTK_H
#include <vxsim/device.h>
#endif
