/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_FS_H
#define _LINUX_FS_H
#include <vxsim/fs.h>
#include <vxsim/mutex.h>
#include <vxsim/stat.h>
#include <vxsim/time.h>
#endif
