/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_OF_MDIO_H
#define _LINUX_OF_MDIO_H
#include <vxsim/of.h>
#include <vxsim/phy.h>
#endif
