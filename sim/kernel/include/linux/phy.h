/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_PHY_H
#define _LINUX_PHY_H
#include <vxsim/kapi.h>
#endif
