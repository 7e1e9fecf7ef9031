/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_POLL_H
#define _LINUX_POLL_H
#include <vxsim/fs.h>
#include <vxsim/wait.h>
#endif
