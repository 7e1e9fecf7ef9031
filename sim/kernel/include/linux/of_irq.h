/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_OF_IRQ_H
#define _LINUX_OF_IRQ_H
#include <vxsim/of.h>
#include <vxsim/irq.h>
#endif
