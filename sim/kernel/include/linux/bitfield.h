/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_BITFIELD_H
#define _LINUX_BITFIELD_H
#include <vxsim/bits.h>
#endif
