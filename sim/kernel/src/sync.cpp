// Locks, sleeping, wait queues and timers.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <cstring>

namespace simk {
namespace {

// Stands in for the current task wherever code runs without a context of its own; get_current
// hands it out.
task_struct irq_task = [] {
    task_struct t{};
    std::strcpy(t.comm, "irq");
    return t;
}();

struct TimerRec {
    Module *owner;
};
// Timers armed or expired but not yet started, each with the module its function lay in when
// armed. An entry must go before the timer's function runs or its memory is freed, because the
// clean-up walks below read through these pointers.
std::map<timer_list *, TimerRec> &timers()
{
    static auto *t = new std::map<timer_list *, TimerRec>;
    return *t;
}

const char *lock_name(const spinlock_t *l)
{
    return l->name ? l->name : "spinlock";
}
const char *mutex_name(const struct mutex *m)
{
    return m->name ? m->name : "mutex";
}

// Contexts spinning on a lock held by another CPU (interleaving mode).
std::map<const spinlock_t *, std::vector<Ctx *>> &spinners()
{
    static auto *m = new std::map<const spinlock_t *, std::vector<Ctx *>>;
    return *m;
}

void held_remove(Exec *e, const void *lock)
{
    // Locks need not be released in reverse order, so the newest entry for this lock is looked up
    // from the back. For a reverse iterator, std::next(it).base() is the forward iterator to the
    // same element.
    for (auto it = e->held.rbegin(); it != e->held.rend(); ++it)
        if (it->lock == lock) {
            e->held.erase(std::next(it).base());
            return;
        }
}

void spin_acquire(spinlock_t *l, const char *call, const void *site, bool trylock = false)
{
    kcall();
    Exec *e = cur_exec();
    if (!trylock)
        lock_acquired(e, l, lock_name(l), false, site);
    // Tested again after each wake-up: spin_release wakes every spinner, and whichever runs first
    // takes the lock.
    while (l->locked) {
        // Another CPU holds it: spin until it lets go. On this CPU (the
        // holder is this execution, or was interrupted by it) it never will.
        Ctx *me = e->ctx;
        // Waiting makes sense only in interleaving mode, for a real context that runs its own code
        // and does not hold the lock itself. In any other case the holder could not run to let go,
        // so it is reported and the call returns without the lock.
        if (l->__vx_owner == e || !interleaving() || !me || &me->exec != e) {
            violation(std::string(call) + "(" + lock_name(l) +
                      "): already held, deadlock on one CPU (" + e->name + ")");
            return;
        }
        // Entered before sleeping, so that spin_release finds this context; wait_spin lets a
        // deadlock report name the lock.
        spinners()[l].push_back(me);
        me->wait_spin = l;
        int r = sleep_raw(-1, false, call);
        me->wait_spin = nullptr;
        if (r == kAtomic)
            return;
    }
    l->locked = 1;
    l->__vx_owner = e;
    race::acquire(l);
    e->spins.push_back(l);
    e->held.push_back(Held{l, lock_name(l), false, site});
}

// A context about to wait for a mutex whose owner (or its owner's owner...)
// waits for one this context holds: a deadlock as it happens.
void report_wait_cycle(Exec *e, const struct mutex *lock)
{
    std::string msg = "deadlock: " + e->name + " waits for mutex " + mutex_name(lock);
    const struct mutex *m = lock;
    // Follows owner to awaited mutex and on to that one's owner. If A holds m1 and waits for m2,
    // and B holds m2 and now wants m1, the walk goes m1, A, m2, B and is back at the caller. The
    // bound of 16 ends the walk in a ring that does not include the caller.
    for (int n = 0; m && n < 16; n++) {
        auto *o = static_cast<const Exec *>(m->owner);
        // A free mutex ends the chain: whoever waits for it can go on.
        if (!o)
            return;
        msg += " held by " + o->name;
        if (o == e) {
            violation(msg);
            return;
        }
        m = o->ctx ? o->ctx->wait_mutex : nullptr;
        if (m)
            msg += ", which waits for mutex " + std::string(mutex_name(m));
    }
}

void spin_release(spinlock_t *l, const char *call)
{
    Exec *e = cur_exec();
    if (!l->locked) {
        violation(std::string(call) + "(" + lock_name(l) + "): lock not held (unbalanced unlock)");
        return;
    }
    race::release(l);
    l->locked = 0;
    l->__vx_owner = nullptr;
    held_remove(e, l);
    // The lock is freed even when another execution took it; the missing entry in this one's list
    // is what gives that away.
    auto it = std::find(e->spins.rbegin(), e->spins.rend(), l);
    if (it == e->spins.rend())
        violation(std::string(call) + "(" + lock_name(l) + "): released by " + e->name +
                  ", which did not take it");
    else
        e->spins.erase(std::next(it).base());
    auto sp = spinners().find(l);
    if (sp != spinners().end()) {
        // The list is taken out of the map before anyone is woken, as a spinner that loses the
        // race for the lock registers itself again.
        std::vector<Ctx *> v;
        v.swap(sp->second);
        spinners().erase(sp);
        for (Ctx *c : v)
            wake(c);
    }
}

void waiter_wake_all(wait_queue_head *wq, unsigned int mode)
{
    // A queue head that is still all zero, never having been through its init function, is made an
    // empty list on first use.
    if (!wq->head.next)
        INIT_LIST_HEAD(&wq->head);
    std::vector<Ctx *> ctxs;
    for (list_head *p = wq->head.next; p != &wq->head; p = p->next) {
        auto *w = container_of(p, struct __vx_waiter, entry);
        if (w->state & mode) {
            // The flag also reaches a waiter that is queued but not yet asleep: __vx_wait_sleep
            // sees it and returns instead of sleeping through the wake-up. The contexts are
            // gathered first and woken only once the walk over the list is done.
            w->woken = 1;
            ctxs.push_back(static_cast<Ctx *>(w->ctx));
        }
    }
    for (Ctx *c : ctxs)
        wake(c);
}

// Turns a relative time-out into an absolute time on a tick: -1 stands for no deadline, and a
// negative time-out is due at once.
int64_t jiffies_deadline(long timeout)
{
    if (timeout == MAX_SCHEDULE_TIMEOUT)
        return -1;
    if (timeout < 0)
        return now();
    return tick_time(jiffies + (unsigned long)timeout);
}

// As 6.6's schedule_timeout: a negative time-out is a caller's bug, said so
// with a stack dump, and the call returns at once.
void wrong_timeout(long timeout)
{
    std::string msg = kformat("schedule_timeout: wrong timeout value %lx", (unsigned long)timeout);
    log_line(LOGLEVEL_ERR, msg + "\n", false);
    violation(msg + " in " + cur_exec()->name + " (negative time-out)");
}

long remaining_jiffies(int64_t deadline)
{
    if (deadline < 0)
        return MAX_SCHEDULE_TIMEOUT;
    // Rounds up to whole ticks, so a wait that ended early never reports 0 while time is left:
    // with ticks of 10 ms, 25 ms left gives 3. A deadline already past gives 0.
    long r = long((deadline - now() + (1000000000LL / HZ) - 1) / (1000000000LL / HZ));
    return r > 0 ? r : 0;
}

// Expired timers in interleaving mode: one softirq context runs them, so a
// timer can be in progress while other contexts run.
struct Softirq {
    Ctx *ctx = nullptr;
    std::deque<timer_list *> q;
    // Set only while the timer's function is in progress; softirq_wait sleeps for as long as it
    // points at its timer.
    timer_list *running = nullptr;
    std::vector<Ctx *> waiters;
};
Softirq &S()
{
    static auto *s = new Softirq;
    return *s;
}

void softirq_loop(Ctx *me)
{
    Softirq &s = S();
    for (;;) {
        if (me->exit_req)
            return;
        if (s.q.empty()) {
            sleep_raw(-1, false, "softirq idle");
            continue;
        }
        timer_list *t = s.q.front();
        s.q.pop_front();
        // The record goes before the function runs, because a function that arms its timer again
        // adds a new one, which must survive.
        timers().erase(t);
        s.running = t;
        // Copied before the call, since the report afterwards still needs it and the function may
        // have freed the timer.
        auto fn = t->function;
        me->fn = reinterpret_cast<const void *>(fn);
        race::acquire(t);
        fn(t);
        race::release(t);
        check_balance(&me->exec, "timer " + describe_addr(reinterpret_cast<const void *>(fn)));
        me->fn = nullptr;
        // Cleared before the waiters are woken, as each of them tests it again and would otherwise
        // go back to sleep.
        s.running = nullptr;
        std::vector<Ctx *> w;
        w.swap(s.waiters);
        for (Ctx *c : w)
            wake(c);
    }
}

void softirq_queue(timer_list *t)
{
    Softirq &s = S();
    // The context is made at the first expiry and again after reset_softirq has forgotten the old
    // one.
    if (!s.ctx) {
        Ctx *c = new_ctx("ksoftirqd", Kind::SoftIrq, nullptr);
        c->service = true;
        c->body = [c] { softirq_loop(c); };
        s.ctx = c;
        start_ctx(c);
    }
    s.q.push_back(t);
    wake(s.ctx);
}

bool softirq_queued(const timer_list *t)
{
    auto &q = S().q;
    return std::find(q.begin(), q.end(), t) != q.end();
}

// Takes back a timer that has expired but not started. One whose function is already running is no
// longer in the queue and is left to softirq_wait.
void softirq_dequeue(timer_list *t)
{
    auto &q = S().q;
    q.erase(std::remove(q.begin(), q.end(), t), q.end());
}

void softirq_wait(timer_list *t, const char *call)
{
    Softirq &s = S();
    // Outside interleaving mode no timer is ever marked running here, so this returns at once.
    while (s.running == t) {
        Ctx *me = cur_exec()->ctx;
        // The timer's own function would wait for itself to end, so that is reported instead of
        // slept on.
        if (me == s.ctx) {
            violation(std::string(call) + " called from the timer itself (deadlock)");
            return;
        }
        s.waiters.push_back(me);
        if (sleep_ctx(-1, false, call) == kAtomic)
            return;
    }
}

void reset_softirq()
{
    Softirq &s = S();
    s.ctx = nullptr;
    s.q.clear();
    s.running = nullptr;
    s.waiters.clear();
}

long sched_timeout(long timeout, const char *call)
{
    Exec *e = cur_exec();
    if (atomic_context(call, false)) {
        atomic_context(call);  // reported once, here
        return 0;
    }
    Ctx *me = e->ctx;
    // A task still marked TASK_RUNNING does not sleep at all and gets its whole time-out back;
    // callers set a sleeping state first.
    if (me->task.__state == TASK_RUNNING)
        return timeout;
    if (timeout < 0) {
        wrong_timeout(timeout);
        me->task.__state = TASK_RUNNING;
        return 0;
    }
    bool intr = me->task.__state & TASK_INTERRUPTIBLE;
    int64_t dl = jiffies_deadline(timeout);
    int r = sleep_ctx(dl, intr, call);
    race::acquire(&me->task);  // from wake_up_process
    // The state is put back after every sleep, so a caller that loops must set it again or its
    // next call returns at once.
    me->task.__state = TASK_RUNNING;
    if (r == kTimeout)
        return 0;
    // An early wake-up returns the ticks left: a time-out of 10 begun at tick 100 and ended at
    // tick 104 gives 6. A wait without limit gives MAX_SCHEDULE_TIMEOUT back.
    return timeout == MAX_SCHEDULE_TIMEOUT ? MAX_SCHEDULE_TIMEOUT : remaining_jiffies(dl);
}

}  // namespace

// Only the records are dropped here; events and contexts they refer to are not cancelled or freed
// by this call.
void reset_sync()
{
    timers().clear();
    spinners().clear();
    reset_softirq();
}

// Disarms every timer whose timer_list lies in the given block of memory and returns one line of
// text for each. The block must still be readable, as the timers in it are read and written here.
std::vector<std::string> stop_timers_in(const void *p, size_t size)
{
    std::vector<std::string> out;
    auto lo = uintptr_t(p);
    for (auto it = timers().begin(); it != timers().end();) {
        timer_list *t = it->first;
        // One unsigned comparison checks both ends: a timer below lo wraps round to a huge number.
        // With lo 0x1000 and size 0x100, 0x10f0 passes while 0x0ff0 and 0x1100 do not.
        if (uintptr_t(t) - lo < size) {
            out.push_back("an armed timer (" +
                          describe_addr(reinterpret_cast<const void *>(t->function)) +
                          "; del_timer_sync missing)");
            cancel_event(t->__vx_ev);
            t->__vx_ev = 0;
            softirq_dequeue(t);  // expired, waiting for the softirq context
            it = timers().erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void module_gone_sync(Module *m)
{
    for (auto it = timers().begin(); it != timers().end();) {
        timer_list *t = it->first;
        // A timer counts as the module's if its function lay there when it was armed or lies there
        // now, so changing timer->function after arming does not hide it.
        if (it->second.owner == m || in_module(reinterpret_cast<const void *>(t->function), m)) {
            add_leak("rmmod " + module_name_of(m) + ": timer " +
                     describe_addr(reinterpret_cast<const void *>(t->function)) +
                     " still pending (del_timer_sync missing)");
            cancel_event(t->__vx_ev);
            // A timer may be waiting for its event or already expired into the softirq queue, so
            // both places are cleared.
            softirq_dequeue(t);
            it = timers().erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace simk

using namespace simk;

extern "C" {

// ---- spinlocks and interrupt masking ----
void __vx_spin_lock_init(spinlock_t *lock, const char *name)
{
    lock->locked = 0;
    lock->name = name;
}
void __vx_kcall(void)
{
    kcall();
}

void spin_lock(spinlock_t *lock)
{
    spin_acquire(lock, "spin_lock", VX_CALLER);
}
void spin_unlock(spinlock_t *lock)
{
    spin_release(lock, "spin_unlock");
    // This kernel call comes after the release, so that in interleaving mode a context that was
    // spinning may run before the caller's next statement.
    kcall();
}
void spin_lock_bh(spinlock_t *lock)
{
    spin_acquire(lock, "spin_lock_bh", VX_CALLER);
}
void spin_unlock_bh(spinlock_t *lock)
{
    spin_release(lock, "spin_unlock_bh");
    kcall();
}
int spin_trylock(spinlock_t *lock)
{
    kcall();
    if (lock->locked)
        return 0;
    spin_acquire(lock, "spin_trylock", VX_CALLER, true);
    return 1;
}
int spin_is_locked(spinlock_t *lock)
{
    kcall();
    return lock->locked;
}

void spin_lock_irq(spinlock_t *lock)
{
    kcall();
    // Interrupts go off before the lock is taken: a handler that came in between and wanted the
    // same lock would find it held by the code it interrupted.
    cur_exec()->irq_off = 1;
    spin_acquire(lock, "spin_lock_irq", VX_CALLER);
}

void spin_unlock_irq(spinlock_t *lock)
{
    spin_release(lock, "spin_unlock_irq");
    // Turns interrupts on whatever they were before spin_lock_irq; only the irqsave pair brings
    // back an earlier state. The lock is already free, so a handler that comes now may take it.
    cur_exec()->irq_off = 0;
    irqs_enabled();
    kcall();
}

unsigned long __vx_spin_lock_irqsave(spinlock_t *lock)
{
    kcall();
    Exec *e = cur_exec();
    // The flags are simply the old irq_off: in a nested pair the inner call saves 1 and its
    // restore leaves interrupts off, until the outer one restores 0.
    unsigned long flags = (unsigned long)e->irq_off;
    e->irq_off = 1;
    spin_acquire(lock, "spin_lock_irqsave", VX_CALLER);
    return flags;
}

void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
    Exec *e = cur_exec();
    spin_release(lock, "spin_unlock_irqrestore");
    if (!e->irq_off)
        violation(std::string("spin_unlock_irqrestore(") + lock_name(lock) +
                  "): interrupts were not disabled (unbalanced irqrestore)");
    e->irq_off = int(flags);
    if (!e->irq_off)
        irqs_enabled();
    kcall();
}

// ---- lock assertions ----
void __vx_assert_spin_held(spinlock_t *lock, const char *expr)
{
    kcall();
    Exec *e = cur_exec();
    // Being locked is not enough: the running execution must be the one that took it.
    if (lock->locked && lock->__vx_owner == e)
        return;
    violation(std::string("lockdep_assert_held(") + expr + ") in " + describe_addr(VX_CALLER) +
              ": spinlock " + lock_name(lock) + " is " +
              (lock->locked ? "held by another context" : "not held") + " (" + e->name + ")");
}

void __vx_assert_mutex_held(struct mutex *lock, const char *expr)
{
    kcall();
    Exec *e = cur_exec();
    if (lock->owner == e)
        return;
    violation(std::string("lockdep_assert_held(") + expr + ") in " + describe_addr(VX_CALLER) +
              ": mutex " + mutex_name(lock) + " is " +
              (lock->owner ? "held by another context" : "not held") + " (" + e->name + ")");
}

// ---- mutexes ----
void __vx_mutex_init(struct mutex *lock, const char *name)
{
    lock->owner = nullptr;
    INIT_LIST_HEAD(&lock->wait_list);
    lock->name = name;
}

static int mutex_lock_common(struct mutex *lock, bool intr, const char *call, const void *site)
{
    kcall();
    Exec *e = cur_exec();
    // Atomic context is reported here even if the mutex is free, but a free mutex is still
    // granted; only the wait further down is refused.
    bool atomic = atomic_context(call);
    if (!lock->wait_list.next)
        INIT_LIST_HEAD(&lock->wait_list);
    if (lock->owner == e) {
        violation(std::string(call) + "(" + mutex_name(lock) +
                  "): already held by this context (deadlock)");
        return -EDEADLK;
    }
    lock_acquired(e, lock, mutex_name(lock), true, site);
    if (!lock->owner) {
        lock->owner = e;
        race::acquire(lock);
        e->held.push_back(Held{lock, mutex_name(lock), true, site});
        return 0;
    }
    if (atomic)
        return -EDEADLK;
    // This only reports; the caller then goes to sleep all the same, and the scheduler deals with
    // a deadlock that is real.
    report_wait_cycle(e, lock);
    // The waiter lives on this stack, so it must be off the list before the function returns:
    // mutex_unlock unlinks it when it hands the mutex over, the early return below does so itself.
    struct __vx_waiter w {};
    w.ctx = e->ctx;
    w.state = TASK_UNINTERRUPTIBLE;
    list_add_tail(&w.entry, &lock->wait_list);
    e->ctx->wait_mutex = lock;
    // Ownership is what ends the wait, not the reason for waking: mutex_unlock makes this
    // execution the owner before it wakes the context.
    while (lock->owner != e) {
        int r = sleep_ctx(-1, intr, call);
        // If the mutex was handed over before the signal was seen, the lock counts as taken and 0
        // is returned. The waiter is then already unlinked, and a second list_del would damage the
        // list.
        if ((r == kSignal || r == kAtomic) && lock->owner != e) {
            list_del(&w.entry);
            e->ctx->wait_mutex = nullptr;
            return r == kSignal ? -EINTR : -EDEADLK;
        }
    }
    e->ctx->wait_mutex = nullptr;
    race::acquire(lock);
    e->held.push_back(Held{lock, mutex_name(lock), true, site});
    return 0;
}

void mutex_lock(struct mutex *lock)
{
    mutex_lock_common(lock, false, "mutex_lock", VX_CALLER);
}

int mutex_lock_interruptible(struct mutex *lock)
{
    return mutex_lock_common(lock, true, "mutex_lock_interruptible", VX_CALLER);
}

void mutex_unlock(struct mutex *lock)
{
    Exec *e = cur_exec();
    if (lock->owner != e) {
        violation(std::string("mutex_unlock(") + mutex_name(lock) + "): " +
                  (lock->owner ? "held by another context" : "not locked (unbalanced unlock)"));
        // A mutex held by another context is reported and then released all the same, which is why
        // the held entry is removed from the owner's list and not the caller's.
        if (!lock->owner)
            return;
    }
    race::release(lock);
    held_remove(static_cast<Exec *>(lock->owner), lock);
    if (lock->wait_list.next && !list_empty(&lock->wait_list)) {
        // Waiters queue at the tail and are served from the front. The first becomes owner right
        // here, so no other context can take the mutex before it runs.
        auto *w = list_first_entry(&lock->wait_list, struct __vx_waiter, entry);
        list_del(&w->entry);
        Ctx *c = static_cast<Ctx *>(w->ctx);
        lock->owner = &c->exec;
        wake(c);
    } else {
        lock->owner = nullptr;
    }
    kcall();
}

bool mutex_is_locked(struct mutex *lock)
{
    kcall();
    return lock->owner != nullptr;
}
void mutex_destroy(struct mutex *lock)
{
    if (lock->owner)
        violation(std::string("mutex_destroy(") + (lock->name ? lock->name : "mutex") +
                  "): still locked");
}

// ---- tasks and sleeping ----
struct task_struct *get_current(void)
{
    Exec *e = cur_exec();
    return e->ctx ? &e->ctx->task : &irq_task;
}

void __vx_set_current_state(unsigned int state)
{
    Exec *e = cur_exec();
    // Code without a context stores nothing, as the task it sees is the one shared by all such
    // code.
    if (e->ctx)
        e->ctx->task.__state = state;
}

int signal_pending(struct task_struct *p)
{
    kcall();
    Ctx *c = p ? static_cast<Ctx *>(p->__vx) : nullptr;
    // Only looks at the flag and leaves it set; a null task has no signal pending.
    return c && c->sigpending;
}

void __vx_might_sleep(const char *call)
{
    atomic_context(call);
}

long schedule_timeout(long timeout)
{
    return sched_timeout(timeout, "schedule_timeout");
}

// msleep sleeps at least msecs: one jiffy more, ending on a tick, as the kernel does
void msleep(unsigned int msecs)
{
    int64_t dl = jiffies_deadline(long(msecs_to_jiffies(msecs) + 1));
    int r;
    // Early wake-ups go back to sleep until the same absolute deadline, so they neither shorten
    // nor lengthen the whole. kAtomic ends the loop because the context cannot sleep at all.
    do
        r = sleep_ctx(dl, false, "msleep");
    while (r != kTimeout && r != kAtomic);
}

// usleep_range wakes at the low end of the range (no timer slack is modelled)
void usleep_range(unsigned long min, unsigned long max)
{
    (void)max;
    // Not rounded to a tick, unlike msleep: a min of 100 ends 100000 ns from now.
    int64_t dl = now() + int64_t(min) * 1000;
    int r;
    do
        r = sleep_ctx(dl, false, "usleep_range");
    while (r != kTimeout && r != kAtomic);
}

bool in_hardirq(void)
{
    return cur_exec()->kind == Kind::HardIrq;
}
bool in_interrupt(void)
{
    Kind k = cur_exec()->kind;
    // Hardware bodies count as interrupt context too, so in_task is false in them.
    return k == Kind::HardIrq || k == Kind::SoftIrq || k == Kind::Hardware;
}
bool in_task(void)
{
    return !in_interrupt();
}
int smp_processor_id(void)
{
    return 0;
}

// ---- wait queues ----
void __vx_init_waitqueue_head(struct wait_queue_head *wq, const char *name)
{
    __vx_spin_lock_init(&wq->lock, name);
    INIT_LIST_HEAD(&wq->head);
}

void __wake_up(struct wait_queue_head *wq, unsigned int mode, int nr, void *key)
{
    kcall();
    (void)nr;
    (void)key;
    // Orders the waker's writes before the waiters' next check of their condition; the acquires on
    // wq in the wait functions are the other half.
    race::release(wq);
    waiter_wake_all(wq, mode);
    // The woken may run before the waker's next statement (another CPU,
    // or preemption as the wake-up ends).
    kcall();
}

void __vx_wait_begin(struct wait_queue_head *wq, struct __vx_waiter *w, long timeout,
                     unsigned int state, const char *call)
{
    (void)call;
    kcall();
    if (!wq->head.next)
        INIT_LIST_HEAD(&wq->head);
    Exec *e = cur_exec();
    w->ctx = e->ctx;
    w->state = state;
    w->woken = 0;
    w->timeout = timeout;
    // The deadline is fixed once, so however often the condition is checked and found false, all
    // the sleeps share one time-out.
    w->deadline_ns = u64(jiffies_deadline(timeout));
    // The waiter is queued before the caller tests its condition. Were it queued after, a wake-up
    // between the test and the sleep would find nobody and be lost.
    list_add_tail(&w->entry, &wq->head);
}

int __vx_wait_sleep(struct wait_queue_head *wq, struct __vx_waiter *w)
{
    if (w->timeout < 0) {
        wrong_timeout(w->timeout);
        return __VX_WAIT_TIMEOUT;
    }
    const char *call = (w->state & TASK_INTERRUPTIBLE) ? "wait_event_interruptible" : "wait_event";
    // woken between queueing and sleeping (the condition was being checked)
    // The condition is checked again next; the kernel does that after
    // taking the queue's lock, which orders it after the waker's writes.
    if (w->woken) {
        // The flag is used up, so the next round does sleep unless another wake-up has set it
        // again.
        w->woken = 0;
        race::acquire(wq);
        return __VX_WAIT_WOKEN;
    }
    int r = sleep_ctx(int64_t(w->deadline_ns), (w->state & TASK_INTERRUPTIBLE) != 0, call);
    race::acquire(wq);
    switch (r) {
    case kTimeout:
        return __VX_WAIT_TIMEOUT;
    case kSignal:
        return __VX_WAIT_SIGNAL;
    case kAtomic:
        return __VX_WAIT_ATOMIC;
    default:
        return __VX_WAIT_WOKEN;
    }
}

long __vx_wait_end(struct wait_queue_head *wq, struct __vx_waiter *w)
{
    // The waiter must leave the queue before its storage goes, and before the kernel call below,
    // where other contexts may run and walk the list.
    list_del_init(&w->entry);
    race::acquire(wq);  // the wake-up's writes, as the condition saw them
    kcall();
    return remaining_jiffies(int64_t(w->deadline_ns));
}

// ---- timers: softirq context at the tick where jiffies reaches expires ----
void timer_setup(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags)
{
    // Wipes the event id along with the rest, so this must not be done to an armed timer:
    // del_timer could then no longer cancel its event.
    std::memset(timer, 0, sizeof(*timer));
    timer->function = func;
    timer->flags = flags;
}

int timer_pending(const struct timer_list *timer)
{
    kcall();
    // A timer is pending until its function starts: first through its event, then, in interleaving
    // mode, while it waits in the softirq queue.
    return (timer->__vx_ev && event_pending(timer->__vx_ev)) || softirq_queued(timer);
}

int del_timer(struct timer_list *timer)
{
    // Asked before anything is cleared, since the answer is the return value. A function already
    // in progress is not stopped here; del_timer_sync adds that wait.
    int was = timer_pending(timer);
    if (timer->__vx_ev)
        cancel_event(timer->__vx_ev);
    timer->__vx_ev = 0;
    softirq_dequeue(timer);
    timers().erase(timer);
    return was;
}

int del_timer_sync(struct timer_list *timer)
{
    int was = del_timer(timer);
    // The timer is taken out of the queue first, so this has at most the run already in progress
    // to wait for.
    softirq_wait(timer, "del_timer_sync");
    race::acquire(timer);
    return was;
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
    if (!timer->function) {
        violation("mod_timer: timer has no function (timer_setup missing)");
        return 0;
    }
    // Any earlier arming is undone first, so a timer has at most one event; the result tells the
    // caller whether it had been pending.
    int was = del_timer(timer);
    timer->expires = expires;
    race::release(timer);
    // Looked up now and kept in the record, so that module_gone_sync can later tell whose timer
    // this is.
    Module *owner = module_at(reinterpret_cast<const void *>(timer->function));
    timer->__vx_ev = add_event(tick_time(expires), [timer] {
        // The event is spent, so its id goes first: a function that arms the timer again stores a
        // new id that must not be overwritten.
        timer->__vx_ev = 0;
        if (interleaving()) {
            softirq_queue(timer);  // runs beside the others, in its own context
            return;
        }
        // Dropped before the function runs, so that the record made by a function that re-arms its
        // own timer stays.
        timers().erase(timer);
        run_inline(Kind::SoftIrq, "timer", [timer] {
            auto fn = timer->function;  // the function may free the timer's object
            race::acquire(timer);
            fn(timer);
            race::release(timer);
            check_balance(cur_exec(), "timer " + describe_addr(reinterpret_cast<const void *>(fn)));
        });
    });
    timers()[timer] = TimerRec{owner};
    return was;
}

}  // extern "C"
