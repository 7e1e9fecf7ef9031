/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_GPIO_CONSUMER_H
#define _LINUX_GPIO_CONSUMER_H
#include <vxsim/gpio.h>
#endif
