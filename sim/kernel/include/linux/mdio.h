/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_MDIO_H
#define _LINUX_MDIO_H
#include <vxsim/phy.h>
#endif
