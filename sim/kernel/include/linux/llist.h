/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_LLIST_H
#define _LINUX_LLIST_H
#include <vxsim/list.h>
#endif
