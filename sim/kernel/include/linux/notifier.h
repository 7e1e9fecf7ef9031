/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_NOTIFIER_H
#define _LINUX_NOTIFIER_H
#include <vxsim/notifier.h>
#include <vxsim/errno.h>
#endif
