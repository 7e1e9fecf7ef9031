/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_BITOPS_H
#define _LINUX_BITOPS_H
#include <vxsim/bits.h>
#include <vxsim/atomic.h>
#endif
