/* SPDX-License-Identifier: GPL-2.0 */
/* The whole kernel API, for the emulation and its tests; kernel C includes
 * the <linux/...> names, each of which brings its own area. */
#ifndef VXSIM_KAPI_H
#define VXSIM_KAPI_H
#include <vxsim/types.h>
#include <vxsim/compiler.h>
#include <vxsim/limits.h>
#include <vxsim/errno.h>
#include <vxsim/bits.h>
#include <vxsim/list.h>
#include <vxsim/printk.h>
#include <vxsim/string.h>
#include <vxsim/ctype.h>
#include <vxsim/atomic.h>
#include <vxsim/spinlock.h>
#include <vxsim/mutex.h>
#include <vxsim/lockdep.h>
#include <vxsim/time.h>
#include <vxsim/task.h>
#include <vxsim/wait.h>
#include <vxsim/completion.h>
#include <vxsim/timer.h>
#include <vxsim/workqueue.h>
#include <vxsim/notifier.h>
#include <vxsim/slab.h>
#include <vxsim/version.h>
#include <vxsim/module.h>
#include <vxsim/stat.h>
#include <vxsim/sysfs.h>
#include <vxsim/device.h>
#include <vxsim/of.h>
#include <vxsim/platform.h>
#include <vxsim/irq.h>
#include <vxsim/io.h>
#include <vxsim/i2c.h>
#include <vxsim/gpio.h>
#include <vxsim/fs.h>
#include <vxsim/kfifo.h>
#include <vxsim/serdev.h>
#include <vxsim/pps.h>
#include <vxsim/phy.h>
#include <vxsim/ptp.h>
#endif
