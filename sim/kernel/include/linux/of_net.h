/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_OF_NET_H
#define _LINUX_OF_NET_H
#include <vxsim/of.h>
#include <vxsim/phy.h>
#endif
