/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _ASM_UNALIGNED_H
#define _ASM_UNALIGNED_H
#include <vxsim/bits.h>
#endif
