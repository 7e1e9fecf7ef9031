/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_DEVICE_DRIVER_H
#define _LINUX_DEVICE_DRIVER_H
#include <vxsim/device.h>
#endif
