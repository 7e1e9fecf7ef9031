// Completions, on wait queues.
#include "internal.h"

using namespace simk;

extern "C" {

// ---- completions ----
void init_completion(struct completion *x)
{
    x->done = 0;
    init_waitqueue_head(&x->wait);
}
void reinit_completion(struct completion *x)
{
    // Only the count is cleared; the wait queue is left as it stands.
    x->done = 0;
}
void complete(struct completion *x)
{
    kcall();
    // UINT_MAX is the mark complete_all leaves, so the count stops there instead of wrapping to 0.
    if (x->done != UINT_MAX)
        x->done++;
    __wake_up(&x->wait, TASK_NORMAL, 1, nullptr);
}
void complete_all(struct completion *x)
{
    kcall();
    x->done = UINT_MAX;
    __wake_up(&x->wait, TASK_NORMAL, 0, nullptr);
}

static long wait_completion(struct completion *x, long timeout, unsigned int state)
{
    long ret = ___vx_wait_event(x->wait, x->done != 0, timeout, state, "wait_for_completion",
                                if (__vx_ret < 1) __vx_ret = 1, (void)0);
    // A successful wait uses up one complete(): after two calls done is 2, and two waits bring it
    // back to 0. UINT_MAX is never lowered, so waits after complete_all keep passing until
    // reinit_completion.
    if (ret > 0 && x->done != UINT_MAX)
        x->done--;
    return ret;
}

void wait_for_completion(struct completion *x)
{
    wait_completion(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
    return wait_completion(x, long(timeout), TASK_INTERRUPTIBLE);
}

}  // extern "C"
