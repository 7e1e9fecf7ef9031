/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_DEVICE_BUS_H
#define _LINUX_DEVICE_BUS_H
#include <vxsim/device.h>
#endif
