/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_RCUPDATE_H
#define _LINUX_RCUPDATE_H
#include <vxsim/compiler.h>
#include <vxsim/list.h>
#endif
