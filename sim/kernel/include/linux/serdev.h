/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_SERDEV_H
#define _LINUX_SERDEV_H
#include <vxsim/serdev.h>
#include <vxsim/fs.h>
#endif
