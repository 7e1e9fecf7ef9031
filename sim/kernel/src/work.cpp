// Workqueues (ordered ones run one item at a time, in order) and kernel threads.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <cstring>

// Runs queued work items on simulated worker contexts, and kernel threads on contexts of their
// own. Queuing takes an item's pending bit, puts the item on a queue and wakes or spawns a worker;
// worker_loop clears the bit, calls the function and then wakes whoever waits for the item or the
// queue. Delayed items stay in armed() until their event moves them to the queue. Flush, cancel
// and destroy sleep on waiter lists and look again after each wake. The maps are shared by address
// and take no lock here, so what was read before a sleep must be read again after it.
struct workqueue_struct {
    std::string name;
    unsigned int flags = 0;
    int max_active = 0;
    bool ordered = false;
    bool system = false;
    // Set by destroy_workqueue once the queue is drained; from then on queue_work_on refuses new
    // items and workers without work return.
    bool dying = false;
    int running = 0;
    std::deque<work_struct *> q;
    std::vector<simk::Ctx *> workers;
    // Workers asleep for want of an item; kick takes the one that went idle last.
    std::vector<simk::Ctx *> idle;
    std::vector<simk::Ctx *> flushers;
};

namespace simk {
namespace {

// Upper bound on contexts per queue, however large max_active is.
constexpr size_t kMaxWorkers = 16;

std::set<workqueue_struct *> &wqs()
{
    // Built on first use and never deleted, so it outlives the static objects torn down at exit.
    // The other maps below do the same.
    static auto *s = new std::set<workqueue_struct *>;
    return *s;
}
// Items running now, by address only: a work function may free its item.
struct Running {
    Ctx *ctx;
    work_func_t fn;
};
std::map<work_struct *, Running> &running()
{
    static auto *m = new std::map<work_struct *, Running>;
    return *m;
}
std::map<work_struct *, std::vector<Ctx *>> &work_waiters()
{
    static auto *m = new std::map<work_struct *, std::vector<Ctx *>>;
    return *m;
}
// Delayed items whose timer has not fired, each with the queue it is meant for. Code that takes an
// entry out early must also cancel its event.
std::map<delayed_work *, workqueue_struct *> &armed()
{
    static auto *m = new std::map<delayed_work *, workqueue_struct *>;
    return *m;
}

// Bit 0 of this word is the pending bit. It is set from queuing or arming until a worker takes the
// item or it is cancelled, and keeps an item from being queued twice.
unsigned long *pending_word(work_struct *w)
{
    return reinterpret_cast<unsigned long *>(&w->data.counter);
}
bool test_and_set_pending(work_struct *w)
{
    return test_and_set_bit(0, pending_word(w));
}
void clear_pending(work_struct *w)
{
    clear_bit(0, pending_word(w));
}
bool is_pending(work_struct *w)
{
    return test_bit(0, pending_word(w));
}

// Takes the oldest item that is not running at the moment, so one item never runs on two workers
// at once. With A, B queued and A still running from before, B is taken and A stays; the worker
// that finishes A finds it on its next pass.
work_struct *pick(workqueue_struct *wq)
{
    for (auto it = wq->q.begin(); it != wq->q.end(); ++it) {
        if (!running().count(*it)) {
            work_struct *w = *it;
            wq->q.erase(it);
            return w;
        }
    }
    return nullptr;
}

void wake_all(std::vector<Ctx *> &v)
{
    std::vector<Ctx *> copy;
    // The list is emptied before anyone wakes, so a context that has to wait again adds itself to
    // a fresh list and not to the one being walked.
    copy.swap(v);
    for (Ctx *c : copy)
        wake(c);
}

void worker_loop(workqueue_struct *wq, Ctx *me)
{
    for (;;) {
        if (me->exit_req)
            return;
        work_struct *w = pick(wq);
        if (!w) {
            if (wq->dying)
                return;
            wq->idle.push_back(me);
            sleep_ctx(-1, false, "worker idle");
            // kick has already taken the worker off the list, but destroy_workqueue wakes it
            // without doing so; removing it here covers both.
            wq->idle.erase(std::remove(wq->idle.begin(), wq->idle.end(), me), wq->idle.end());
            continue;
        }
        // Cleared before the call, so the function can queue its own item again. func is copied
        // now because the item may be gone after the call.
        clear_pending(w);
        work_func_t fn = w->func;
        running()[w] = Running{me, fn};
        wq->running++;
        me->fn = reinterpret_cast<const void *>(fn);
        race::acquire(w);  // what the queuer did before queue_work
        fn(w);
        race::release(w);   // for flush_work and cancel_work_sync
        race::release(wq);  // for flush_workqueue
        check_balance(&me->exec, "work item " + describe_addr(reinterpret_cast<void *>(fn)));
        me->fn = nullptr;
        running().erase(w);
        wq->running--;
        // The running entry must be gone before the waiters wake, or they would see the item still
        // running and go back to sleep.
        auto it = work_waiters().find(w);
        if (it != work_waiters().end()) {
            wake_all(it->second);
            work_waiters().erase(it);
        }
        if (wq->q.empty() && wq->running == 0)
            wake_all(wq->flushers);
    }
}

// Nothing queued or running: a flush waiting for items taken off the
// queue (cancelled, or stopped at kfree) ends here.
void wake_flushers_if_idle(workqueue_struct *wq)
{
    if (wq->q.empty() && wq->running == 0)
        wake_all(wq->flushers);
}

void spawn_worker(workqueue_struct *wq)
{
    Ctx *c = new_ctx("kworker/" + wq->name, Kind::Worker, nullptr);
    c->service = true;
    c->body = [wq, c] { worker_loop(wq, c); };
    // Listed before it starts, so that is_own_worker knows it from its first item on.
    wq->workers.push_back(c);
    start_ctx(c);
}

void kick(workqueue_struct *wq)
{
    if (!wq->idle.empty()) {
        Ctx *c = wq->idle.back();
        // Taken off before the wake, so a second kick before this worker has run picks another
        // one.
        wq->idle.pop_back();
        wake(c);
        return;
    }
    if (wq->ordered) {
        // An ordered queue never gets a second worker; that alone keeps its items in order and one
        // at a time.
        if (wq->workers.empty())
            spawn_worker(wq);
        return;
    }
    // With max_active 4 at most 4 workers exist, with 100 at most 16. At the cap the item just
    // waits until a busy worker comes back to pick.
    size_t cap = std::min(kMaxWorkers, size_t(wq->max_active));
    if (wq->workers.size() < cap)
        spawn_worker(wq);
}

void enqueue(workqueue_struct *wq, work_struct *w)
{
    w->__vx_wq = wq;
    wq->q.push_back(w);
    kick(wq);
}

// Takes the item off the queue it was last put on. That queue may have been destroyed since, so
// the pointer is looked up in wqs() before it is followed. The pending bit is left to the caller.
bool dequeue(work_struct *w)
{
    auto *wq = static_cast<workqueue_struct *>(w->__vx_wq);
    if (!wq || !wqs().count(wq))
        return false;
    auto it = std::find(wq->q.begin(), wq->q.end(), w);
    if (it == wq->q.end())
        return false;
    wq->q.erase(it);
    wake_flushers_if_idle(wq);
    return true;
}

bool is_own_worker(workqueue_struct *wq)
{
    Ctx *c = cur_exec()->ctx;
    return c && std::find(wq->workers.begin(), wq->workers.end(), c) != wq->workers.end();
}

void wait_not_running(work_struct *w, const char *call)
{
    // Loops because the item may be running again by the time the waiter gets its turn. wake_all
    // empties the list, so each pass has to sign up anew.
    for (;;) {
        auto it = running().find(w);
        if (it == running().end()) {
            race::acquire(w);  // its last run ended before this returns
            return;
        }
        if (it->second.ctx == cur_exec()->ctx) {
            violation(std::string(call) + " called from the work item itself (deadlock)");
            return;
        }
        work_waiters()[w].push_back(cur_exec()->ctx);
        if (sleep_ctx(-1, false, call) == kAtomic)
            return;
    }
}

// Waits until the queue is empty and nothing runs, which includes items queued after the call
// began. Delayed items whose timer has not fired do not count.
void drain(workqueue_struct *wq, const char *call)
{
    if (is_own_worker(wq)) {
        violation(std::string(call) + "(" + wq->name +
                  ") called from its own work item (deadlock)");
        return;
    }
    while (!wq->q.empty() || wq->running > 0) {
        wq->flushers.push_back(cur_exec()->ctx);
        if (sleep_ctx(-1, false, call) == kAtomic)
            return;
    }
    race::acquire(wq);
}

workqueue_struct *make_wq(const std::string &name, unsigned int flags, int max_active)
{
    auto *wq = new workqueue_struct;
    wq->name = name;
    wq->flags = flags;
    wq->max_active = max_active > 0 ? max_active : WQ_DFL_ACTIVE;
    // A limit of one is treated as ordered too, so such a queue also gets its single worker.
    wq->ordered = (flags & __WQ_ORDERED) || max_active == 1;
    wqs().insert(wq);
    return wq;
}

}  // namespace

void init_work()
{
    workqueue_struct *wq = make_wq("events", 0, 0);
    wq->system = true;
    // These names share one queue, so flushing any of them waits for the items of all.
    system_wq = system_highpri_wq = system_long_wq = system_freezable_wq =
        system_power_efficient_wq = wq;
    workqueue_struct *u = make_wq("events_unbound", WQ_UNBOUND, 0);
    u->system = true;
    system_unbound_wq = u;
}

// Workers hold a bare pointer to their queue, so none of them may run again after this.
void reset_work()
{
    for (workqueue_struct *wq : wqs())
        delete wq;
    wqs().clear();
    running().clear();
    work_waiters().clear();
    armed().clear();
    system_wq = system_unbound_wq = nullptr;
}

void module_gone_work(Module *m)
{
    std::string mod = module_name_of(m);
    for (workqueue_struct *wq : wqs()) {
        for (auto it = wq->q.begin(); it != wq->q.end();) {
            // Matched by the function's address: once the module's code is gone, calling it would
            // jump into nothing.
            if (in_module(reinterpret_cast<const void *>((*it)->func), m)) {
                add_leak("rmmod " + mod + ": work item " +
                         describe_addr(reinterpret_cast<const void *>((*it)->func)) +
                         " still queued on " + wq->name);
                it = wq->q.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto it = armed().begin(); it != armed().end();) {
        delayed_work *dw = it->first;
        // The item may lie in the module's own data even when its function belongs elsewhere, so
        // either one counts.
        if (in_module(reinterpret_cast<const void *>(dw->work.func), m) || in_module(dw, m)) {
            add_leak("rmmod " + mod + ": delayed work " +
                     describe_addr(reinterpret_cast<const void *>(dw->work.func)) +
                     " still pending (cancel_delayed_work_sync missing)");
            cancel_event(dw->timer.__vx_ev);
            it = armed().erase(it);
        } else {
            ++it;
        }
    }
    for (auto &[w, r] : running()) {
        if (in_module(reinterpret_cast<const void *>(r.fn), m)) {
            add_leak("rmmod " + mod + ": work item " +
                     describe_addr(reinterpret_cast<const void *>(r.fn)) + " is still running in " +
                     r.ctx->name);
            abandon(r.ctx);
        }
    }
}

// Takes out the queued and armed items that lie inside the size bytes at p, and returns a line of
// text for each. An item that is already running is not touched.
std::vector<std::string> stop_work_in(const void *p, size_t size)
{
    std::vector<std::string> out;
    // One unsigned comparison checks both ends: with lo 0x1000 and size 0x100, 0x1080 gives 0x80
    // and is inside, while 0xff0 wraps to a huge number and is not.
    auto inside = [lo = uintptr_t(p), size](const void *a) { return uintptr_t(a) - lo < size; };
    for (workqueue_struct *wq : wqs())
        for (auto it = wq->q.begin(); it != wq->q.end();) {
            if (inside(*it)) {
                out.push_back("pending work (" +
                              describe_addr(reinterpret_cast<const void *>((*it)->func)) + " on " +
                              wq->name + "; cancel_work_sync missing)");
                clear_pending(*it);
                it = wq->q.erase(it);
                wake_flushers_if_idle(wq);
            } else {
                ++it;
            }
        }
    for (auto it = armed().begin(); it != armed().end();) {
        delayed_work *dw = it->first;
        if (inside(dw)) {
            out.push_back("pending delayed work (" +
                          describe_addr(reinterpret_cast<const void *>(dw->work.func)) +
                          "; cancel_delayed_work_sync missing)");
            cancel_event(dw->timer.__vx_ev);
            dw->timer.__vx_ev = 0;
            clear_pending(&dw->work);
            it = armed().erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

}  // namespace simk

using namespace simk;

extern "C" {

struct workqueue_struct *system_wq;
struct workqueue_struct *system_highpri_wq;
struct workqueue_struct *system_long_wq;
struct workqueue_struct *system_unbound_wq;
struct workqueue_struct *system_freezable_wq;
struct workqueue_struct *system_power_efficient_wq;

void __vx_init_work(struct work_struct *work, work_func_t func)
{
    // This also wipes the pending bit and the remembered queue, so an item still queued must not
    // be initialised again: it could then be queued a second time.
    std::memset(work, 0, sizeof(*work));
    INIT_LIST_HEAD(&work->entry);
    work->func = func;
}

void __vx_init_delayed_work(struct delayed_work *dwork, work_func_t func)
{
    std::memset(dwork, 0, sizeof(*dwork));
    __vx_init_work(&dwork->work, func);
}

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
    // one CPU: bound and unbound workqueues behave alike
    if (should_fail("alloc_workqueue", -ENOMEM))
        return nullptr;
    va_list ap;
    va_start(ap, max_active);
    std::string name = kvformat(fmt, ap);
    va_end(ap);
    workqueue_struct *wq = make_wq(name, flags, max_active);
    track(Cat::Workqueue, wq, "alloc_workqueue " + name, module_at(VX_CALLER));
    // An ordered queue has its worker from the start; other queues spawn theirs when items arrive.
    if (wq->ordered)
        spawn_worker(wq);
    return wq;
}

void destroy_workqueue(struct workqueue_struct *wq)
{
    if (!wq || !wqs().count(wq)) {
        violation("destroy_workqueue: not a live workqueue (destroyed twice?)");
        return;
    }
    if (atomic_context("destroy_workqueue"))
        return;
    // The order matters: drain first while workers still serve the queue, then drop timers that
    // would fire into it, then end the workers, and free the queue only when all of them are dead.
    drain(wq, "destroy_workqueue");
    for (auto it = armed().begin(); it != armed().end();) {
        if (it->second == wq) {
            violation("destroy_workqueue(" + wq->name + "): delayed work " +
                      describe_addr(reinterpret_cast<const void *>(it->first->work.func)) +
                      " still pending");
            cancel_event(it->first->timer.__vx_ev);
            clear_pending(&it->first->work);
            it = armed().erase(it);
        } else {
            ++it;
        }
    }
    wq->dying = true;
    // All workers are told to leave before the first wait, so that they can end in any order.
    for (Ctx *c : wq->workers) {
        c->exit_req = true;
        wake(c);
    }
    for (Ctx *c : wq->workers)
        wait_dead(c, "destroy_workqueue");
    untrack(Cat::Workqueue, wq);
    // Out of the set before it is freed, so later calls with the old pointer are caught by the
    // lookup in wqs().
    wqs().erase(wq);
    delete wq;
}

void flush_workqueue(struct workqueue_struct *wq)
{
    kcall();
    if (!wq || atomic_context("flush_workqueue"))
        return;
    drain(wq, "flush_workqueue");
}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
    kcall();
    (void)cpu;
    if (!wq || !wqs().count(wq)) {
        violation("queue_work: workqueue is NULL or destroyed");
        return false;
    }
    if (wq->dying) {
        violation("queue_work on " + wq->name + " while it is being destroyed");
        return false;
    }
    if (!work->func) {
        violation("queue_work: work item has no function (INIT_WORK missing)");
        return false;
    }
    // The pending bit is a fully ordered read-modify-write: it takes what
    // the last run did before it queued or ran, and the run to come sees
    // this (also when the item was already pending).
    race::acquire(work);
    race::release(work);
    // Already pending means one run is still to come and will serve this request too, so two calls
    // before that run lead to a single run.
    if (test_and_set_pending(work))
        return false;
    enqueue(wq, work);
    return true;
}

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
                           unsigned long delay)
{
    kcall();
    if (!wq || !wqs().count(wq)) {
        violation("queue_delayed_work: workqueue is NULL or destroyed");
        return false;
    }
    if (!dwork->work.func) {
        violation("queue_delayed_work: work item has no function (INIT_DELAYED_WORK missing)");
        return false;
    }
    race::acquire(&dwork->work);
    race::release(&dwork->work);
    // The bit is held from arming on, so a second call while the timer runs returns false and
    // leaves the first delay as it was.
    if (test_and_set_pending(&dwork->work))
        return false;
    dwork->wq = wq;
    dwork->cpu = cpu;
    if (!delay) {
        enqueue(wq, &dwork->work);
        return true;
    }
    // Expiry falls on a tick boundary: armed during tick 10 with a delay of 3, the event is due at
    // the start of tick 13, so the real wait is between 2 and 3 ticks.
    dwork->timer.expires = jiffies + delay;
    armed()[dwork] = wq;
    dwork->timer.__vx_ev = add_event(tick_time(jiffies + delay), [dwork] {
        dwork->timer.__vx_ev = 0;
        auto it = armed().find(dwork);
        if (it == armed().end())
            return;
        // Copied first, because erasing the entry ends the iterator. If the queue is no longer
        // live the item is not queued.
        workqueue_struct *target = it->second;
        armed().erase(it);
        if (wqs().count(target))
            enqueue(target, &dwork->work);
    });
    return true;
}

// Only takes a queued item back; a run in progress goes on. The result says whether the item was
// pending, which cancel_work_sync passes on unchanged.
bool cancel_work(struct work_struct *work)
{
    kcall();
    race::acquire(work);
    race::release(work);
    bool was = is_pending(work);
    if (was) {
        dequeue(work);
        clear_pending(work);
    }
    return was;
}

// The pending bit stays taken while the running item finishes, so its own
// re-queue fails, as in the kernel.
static void wait_cancelled(struct work_struct *work, const char *call)
{
    test_and_set_pending(work);
    wait_not_running(work, call);
    clear_pending(work);
    // A flush_work caller may have gone to sleep because the bit was held here. No run will come
    // to wake it, so it is woken now to look again.
    auto it = work_waiters().find(work);
    if (it != work_waiters().end()) {
        wake_all(it->second);
        work_waiters().erase(it);
    }
}

bool cancel_work_sync(struct work_struct *work)
{
    if (atomic_context("cancel_work_sync"))
        return false;
    bool was = cancel_work(work);
    wait_cancelled(work, "cancel_work_sync");
    return was;
}

bool flush_work(struct work_struct *work)
{
    kcall();
    if (atomic_context("flush_work"))
        return false;
    bool waited = false;
    // The item can go from pending to running and back while this sleeps, so both states are
    // checked on each pass. The result is true when there was something to wait for.
    while (is_pending(work) || running().count(work)) {
        waited = true;
        if (is_pending(work)) {
            work_waiters()[work].push_back(cur_exec()->ctx);
            if (sleep_ctx(-1, false, "flush_work") == kAtomic)
                break;
        } else {
            wait_not_running(work, "flush_work");
        }
    }
    race::acquire(work);
    return waited;
}

bool cancel_delayed_work(struct delayed_work *dwork)
{
    kcall();
    race::acquire(&dwork->work);
    race::release(&dwork->work);
    // The item is either waiting for its timer or already on a queue. While it is armed, dropping
    // the event and the entry is enough, as no queue holds it yet.
    auto it = armed().find(dwork);
    if (it != armed().end()) {
        cancel_event(dwork->timer.__vx_ev);
        dwork->timer.__vx_ev = 0;
        armed().erase(it);
        clear_pending(&dwork->work);
        return true;
    }
    // No switch between the two looks (cancel_work would allow one): a
    // running item could arm itself again in between and stay armed.
    bool was = is_pending(&dwork->work);
    if (was) {
        dequeue(&dwork->work);
        clear_pending(&dwork->work);
    }
    return was;
}

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
    if (atomic_context("cancel_delayed_work_sync"))
        return false;
    bool was = cancel_delayed_work(dwork);
    wait_cancelled(&dwork->work, "cancel_delayed_work_sync");
    return was;
}

// ---- kernel threads ----
struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
                                           const char namefmt[], ...)
{
    (void)node;
    if (int err = should_fail("kthread_create_on_node", -ENOMEM))
        return static_cast<task_struct *>(ERR_PTR(err));
    va_list ap;
    va_start(ap, namefmt);
    std::string name = kvformat(namefmt, ap);
    va_end(ap);
    Ctx *c = new_ctx(name, Kind::Kthread, nullptr);
    c->owner = module_at(VX_CALLER);
    c->fn = reinterpret_cast<const void *>(threadfn);
    // A thread that ends by itself gives up its tracking entry here; once should_stop is set,
    // kthread_stop does that after the wait.
    c->body = [c, threadfn, data] {
        c->result = threadfn(data);
        if (!c->should_stop)
            untrack(Cat::Kthread, c);
    };
    track(Cat::Kthread, c, "kthread_create_on_node " + name, c->owner);
    return &c->task;
}

int wake_up_process(struct task_struct *p)
{
    kcall();
    Ctx *c = static_cast<Ctx *>(p->__vx);
    if (!c)
        return 0;
    // kthread_create_on_node leaves the thread unstarted, so the first wake is what starts it.
    if (c->st == St::New) {
        start_ctx(c);
        return 1;
    }
    race::release(p);
    c->task.__state = TASK_RUNNING;
    return wake(c) ? 1 : 0;
}

int kthread_stop(struct task_struct *k)
{
    record_call("kthread_stop", VX_CALLER);
    Ctx *c = static_cast<Ctx *>(k->__vx);
    if (atomic_context("kthread_stop"))
        return -EINTR;
    if (c == cur_exec()->ctx) {
        violation("kthread_stop called by the thread itself");
        return -EINVAL;
    }
    // Checked before any waiting: the flag is set once and stays, so a second stop of the same
    // thread is reported instead of waiting again.
    if (c->should_stop) {
        violation("kthread_stop(" + c->name + "): thread already stopped");
        return -EINVAL;
    }
    race::release(k);  // seen by the thread with kthread_should_stop
    c->should_stop = true;
    if (c->st == St::New) {
        // A thread that was never woken still has to end for wait_dead to return, so it is started
        // with its body marked to be skipped. The caller gets -EINTR, as threadfn gave no result.
        c->skip_body = true;
        c->result = -EINTR;
        start_ctx(c);
    } else {
        // as 6.6 sets TIF_NOTIFY_SIGNAL: the thread's interruptible sleeps end at once
        c->sigpending = true;
        c->task.__state = TASK_RUNNING;
        wake(c);
    }
    wait_dead(c, "kthread_stop");
    untrack(Cat::Kthread, c);
    return c->result;
}

bool kthread_should_stop(void)
{
    kcall();
    Ctx *c = cur_exec()->ctx;
    if (c && c->should_stop) {
        // Pairs with the release in kthread_stop, so the thread sees what the stopper did before
        // asking it to stop.
        race::acquire(&c->task);
        return true;
    }
    return false;
}

}  // extern "C"
