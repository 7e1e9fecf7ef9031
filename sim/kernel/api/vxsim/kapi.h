/* SPDX-License-Identifier: GPL-2.0 */
/* Every <linux/...> header of the emulation includes the whole kernel API. */
#ifndef VXSIM_KAPI_H
#define VXSIM_KAPI_H
#include <vxsim/base.h>
#include <vxsim/sched.h>
#include <vxsim/dev.h>
#endif
