/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_TIMEX_H
#define _LINUX_TIMEX_H
#include <vxsim/time.h>
#endif
