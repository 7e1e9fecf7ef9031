/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: notifier blocks. */
#ifndef VXSIM_NOTIFIER_H
#define VXSIM_NOTIFIER_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- notifiers ---- */
struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);
struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority;
};
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
/* BAD is 0x8002 and STOP is 0x8001. Both carry the stop bit, so a chain walker should test
   NOTIFY_STOP_MASK and not compare whole values. */
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

#ifdef __cplusplus
}
#endif
#endif
