/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: completions. */
#ifndef VXSIM_COMPLETION_H
#define VXSIM_COMPLETION_H

#include <vxsim/wait.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- completions ---- */
struct completion {
	unsigned int done;
	wait_queue_head_t wait;
};
void init_completion(struct completion *x);
void reinit_completion(struct completion *x);
void complete(struct completion *x);
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
/* Three outcomes share the return value, by the kernel's convention: negative when a signal ends
   the wait, 0 on timeout, otherwise the jiffies left, so a plain non-zero test is not enough. */
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);

#ifdef __cplusplus
}
#endif
#endif
