/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_OF_GPIO_H
#define _LINUX_OF_GPIO_H
#include <vxsim/of.h>
#include <vxsim/gpio.h>
#endif
