/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _ASM_DIV64_H
#define _ASM_DIV64_H
#include <vxsim/bits.h>
#endif
