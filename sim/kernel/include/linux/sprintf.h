/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_SPRINTF_H
#define _LINUX_SPRINTF_H
#include <vxsim/string.h>
#endif
