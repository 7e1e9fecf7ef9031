/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_I2C_H
#define _LINUX_I2C_H
#include <vxsim/i2c.h>
#include <vxsim/mutex.h>
#include <vxsim/of.h>
#include <vxsim/irq.h>
#endif
