/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_PROPERTY_H
#define _LINUX_PROPERTY_H
#include <vxsim/device.h>
#endif
