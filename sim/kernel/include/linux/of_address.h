/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_OF_ADDRESS_H
#define _LINUX_OF_ADDRESS_H
#include <vxsim/of.h>
#include <vxsim/io.h>
#include <vxsim/platform.h>
#endif
