/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_UACCESS_H
#define _LINUX_UACCESS_H
#include <vxsim/fs.h>
#include <vxsim/bits.h>
#include <vxsim/task.h>
#endif
