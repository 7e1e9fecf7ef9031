// Notifier chains.
#include "internal.h"

using namespace simk;

extern "C" {

// ---- notifier chains ----
static int chain_register(struct notifier_block** head, struct notifier_block* n)
{
    // The list is kept in descending priority. Passing entries of equal priority puts a newcomer
    // behind them: adding 5 to 10, 5, 0 gives 10, 5, 5(new), 0. The same walk meets n itself if it
    // is already registered.
    while (*head && (*head)->priority >= n->priority) {
        if (*head == n)
            return -EEXIST;
        head = &(*head)->next;
    }
    n->next = *head;
    *head = n;
    return 0;
}

static int chain_unregister(struct notifier_block** head, struct notifier_block* n)
{
    // head points at the link rather than the node, so removing the first entry needs no special
    // case.
    for (; *head; head = &(*head)->next)
        if (*head == n) {
            *head = n->next;
            return 0;
        }
    return -ENOENT;
}

// Returns the result of the last callback that ran, or NOTIFY_DONE for an empty chain.
static int chain_call(struct notifier_block* nb, unsigned long val, void* v)
{
    int ret = NOTIFY_DONE;
    while (nb) {
        // Read before the call, since the callback may unregister or free its own block.
        struct notifier_block* next = nb->next;
        ret = nb->notifier_call(nb, val, v);
        if (ret & NOTIFY_STOP_MASK)
            break;
        nb = next;
    }
    return ret;
}

int atomic_notifier_chain_register(struct atomic_notifier_head* nh, struct notifier_block* nb)
{
    return chain_register(&nh->head, nb);
}
int atomic_notifier_chain_unregister(struct atomic_notifier_head* nh, struct notifier_block* nb)
{
    return chain_unregister(&nh->head, nb);
}
int atomic_notifier_call_chain(struct atomic_notifier_head* nh, unsigned long val, void* v)
{
    return chain_call(nh->head, val, v);
}
int blocking_notifier_chain_register(struct blocking_notifier_head* nh, struct notifier_block* nb)
{
    mutex_lock(&nh->rwsem);
    int r = chain_register(&nh->head, nb);
    mutex_unlock(&nh->rwsem);
    return r;
}
int blocking_notifier_chain_unregister(struct blocking_notifier_head* nh,
                                       struct notifier_block* nb)
{
    mutex_lock(&nh->rwsem);
    int r = chain_unregister(&nh->head, nb);
    mutex_unlock(&nh->rwsem);
    return r;
}
int blocking_notifier_call_chain(struct blocking_notifier_head* nh, unsigned long val, void* v)
{
    // An empty chain costs no lock.
    if (!nh->head)
        return NOTIFY_DONE;
    // Callbacks run with the mutex held, so they must not register or unregister on this same
    // chain.
    mutex_lock(&nh->rwsem);
    int r = chain_call(nh->head, val, v);
    mutex_unlock(&nh->rwsem);
    return r;
}
// Raw chains take no lock; callers must serialise changes and calls themselves.
int raw_notifier_chain_register(struct raw_notifier_head* nh, struct notifier_block* nb)
{
    return chain_register(&nh->head, nb);
}
int raw_notifier_chain_unregister(struct raw_notifier_head* nh, struct notifier_block* nb)
{
    return chain_unregister(&nh->head, nb);
}
int raw_notifier_call_chain(struct raw_notifier_head* nh, unsigned long val, void* v)
{
    return chain_call(nh->head, val, v);
}

}  // extern "C"
