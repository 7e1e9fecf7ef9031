/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_SERDEV_H
#define _LINUX_SERDEV_H
#include <vxsim/kapi.h>
#endif
