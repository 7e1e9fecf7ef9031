/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_DEVICE_H
#define _LINUX_DEVICE_H
#include <vxsim/device.h>
#include <vxsim/mutex.h>
#include <vxsim/atomic.h>
#include <vxsim/slab.h>
#endif
