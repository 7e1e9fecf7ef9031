// Interrupts: request and free, hard handlers (inline, or in a context of
// their own when interleaving), threaded handlers, masking and
// synchronisation.
#include "internal.h"
#include "tsan.h"

#include <algorithm>

namespace simk {
namespace {

// Models interrupt lines from request to free. A raise on an enabled line is delivered inline,
// queued while interrupts are off or a hard handler runs, or passed to a context of its own in
// interleaving mode. Whichever way the hard handler ran, its return value decides through
// wake_thread whether the threaded handler gets a turn. Pending and running flags in each record
// carry this state between contexts, and sync_irq waits on them before free_irq stops those
// contexts. Records come from irq_alloc, so a line must be allocated before it can be requested.
struct Irq {
    int irq = 0;
    bool requested = false;
    irq_handler_t handler = nullptr;
    irq_handler_t thread_fn = nullptr;
    unsigned long flags = 0;
    const char *name = nullptr;
    // Own copy for messages and context names, independent of the driver's string; free_irq hands
    // back the raw pointer instead.
    std::string name_copy;
    void *dev_id = nullptr;
    Ctx *thread = nullptr;
    bool thread_pending = false;
    bool thread_running = false;
    // interleaving mode: the hard handler runs in a context of its own
    Ctx *hard = nullptr;
    bool hard_pending = false;
    bool hard_running = false;
    int disable_depth = 0;
    bool pending_while_disabled = false;
    bool pending_while_masked = false;
    std::vector<Ctx *> sync_waiters;
    unsigned long count = 0;
};

struct IrqState {
    std::map<int, std::unique_ptr<Irq>> irqs;
    // Holds raw pointers to records owned by irqs, so an entry must leave this queue before its
    // record is released or destroyed.
    std::deque<Irq *> masked;  // raised while interrupts were off
    int irq_depth = 0;
    int next_irq = 20;
};
IrqState &IQ()
{
    static auto *s = new IrqState;
    return *s;
}

Irq *irq_rec(unsigned int irq)
{
    auto it = IQ().irqs.find(int(irq));
    return it == IQ().irqs.end() ? nullptr : it->second.get();
}

void wake_sync_waiters(Irq *d);

void irq_thread_loop(Irq *d, Ctx *me)
{
    for (;;) {
        // Exit is tested before pending work, so a stop request wins over a wakeup not yet served.
        // free_irq drains the handlers through sync_irq first.
        if (me->exit_req)
            return;
        if (!d->thread_pending) {
            sleep_ctx(-1, false, "irq thread idle");
            continue;
        }
        // Cleared before the handler runs, so a wake arriving during the run causes another pass
        // instead of being lost. The running flag follows with no call in between, leaving no
        // moment for a waiter in sync_irq to find both clear.
        d->thread_pending = false;
        d->thread_running = true;
        me->fn = reinterpret_cast<const void *>(d->thread_fn);
        race::acquire(&d->handler);  // the hard handler that woke it
        race::acquire(&d->thread_fn);
        d->thread_fn(d->irq, d->dev_id);
        race::release(&d->thread_fn);
        check_balance(&me->exec, me->name);
        d->thread_running = false;
        wake_sync_waiters(d);
    }
}

void deliver(Irq *d);

void wake_sync_waiters(Irq *d)
{
    std::vector<Ctx *> w;
    // The list is emptied before anyone is woken, so a waiter that finds the interrupt busy again
    // can queue itself anew without being woken twice by this loop.
    w.swap(d->sync_waiters);
    for (Ctx *c : w)
        wake(c);
}

void wake_thread(Irq *d, irqreturn_t ret)
{
    // Needs both the handler's request and an existing thread. Several wakes before the thread
    // runs merge into one, since the pending mark is a flag and not a count.
    if ((ret & IRQ_WAKE_THREAD) && d->thread_fn && d->thread) {
        d->thread_pending = true;
        wake(d->thread);
    }
}

// Interleaving mode: the hard handler as another CPU would run it, beside
// the context it would otherwise interrupt.
void hard_irq_loop(Irq *d, Ctx *me)
{
    for (;;) {
        if (me->exit_req)
            return;
        // All three conditions are rechecked after every wakeup, so a raise followed by a disable
        // or a release does not run the handler.
        if (!d->hard_pending || !d->requested || d->disable_depth) {
            sleep_raw(-1, false, "irq idle");
            continue;
        }
        d->hard_pending = false;
        d->hard_running = true;
        d->count++;
        me->fn = reinterpret_cast<const void *>(d->handler);
        race::acquire(&d->handler);
        irqreturn_t ret = d->handler(d->irq, d->dev_id);
        race::release(&d->handler);
        check_balance(&me->exec, me->name);
        d->hard_running = false;
        wake_sync_waiters(d);
        wake_thread(d, ret);
    }
}

void raise_beside(Irq *d)
{
    // Without a hard handler there is nothing to run beside the current context, so the raise goes
    // straight to the thread.
    if (!d->handler) {
        wake_thread(d, IRQ_WAKE_THREAD);
        return;
    }
    // The context is created at the first raise and reused until release_irq stops it. If it
    // starts before the pending flag is set below, it just goes idle and the wake brings it back.
    if (!d->hard) {
        Ctx *c =
            new_ctx("irq/" + std::to_string(d->irq) + "-" + d->name_copy, Kind::HardIrq, nullptr);
        c->service = true;
        c->body = [d, c] { hard_irq_loop(d, c); };
        d->hard = c;
        start_ctx(c);
    }
    d->hard_pending = true;
    wake(d->hard);
}

// Interrupts raised while the CPU had them off (irqsave, a hard handler
// running) are taken once they are back on, as the interrupt controller would.
void deliver_masked()
{
    Exec *e = cur_exec();
    // Delivery waits until interrupts are on and no hard handler is active; this also keeps the
    // function from nesting when a handler reaches it through irqs_enabled.
    if (e->irq_off || e->kind == Kind::HardIrq || IQ().irq_depth)
        return;
    for (int n = 0; !IQ().masked.empty(); n++) {
        Irq *d = IQ().masked.front();
        IQ().masked.pop_front();
        // Cleared before delivery, so a handler that raises its own line again gets a new queue
        // entry. Such a line keeps this loop going, which the limit ends after 1001 entries have
        // been taken.
        d->pending_while_masked = false;
        if (n > 1000) {
            violation("interrupt storm on irq " + std::to_string(d->irq) + " (" + d->name_copy +
                      "): the handler never clears its source");
            IQ().masked.clear();
            return;
        }
        if (d->requested && !d->disable_depth)
            deliver(d);
    }
}

void raise(Irq *d)
{
    if (d->disable_depth) {
        d->pending_while_disabled = true;
        return;
    }
    if (interleaving() && !idle_event()) {
        raise_beside(d);
        return;
    }
    Exec *e = cur_exec();
    if (e->irq_off || e->kind == Kind::HardIrq || IQ().irq_depth) {
        // A line is queued at most once: raising it three times while masked leads to one
        // delivery, like a single pending bit.
        if (!d->pending_while_masked) {
            d->pending_while_masked = true;
            IQ().masked.push_back(d);
        }
        return;
    }
    deliver(d);
    // Picks up lines that were raised, and therefore queued, while the handler above was running.
    deliver_masked();
}

void deliver(Irq *d)
{
    d->count++;
    // This default stands when there is no hard handler, so a request with only a threaded
    // function still wakes its thread.
    irqreturn_t ret = IRQ_WAKE_THREAD;
    IQ().irq_depth++;
    if (d->handler)
        run_inline(Kind::HardIrq, "irq/" + std::to_string(d->irq) + "-" + d->name_copy, [d, &ret] {
            race::acquire(&d->handler);
            ret = d->handler(d->irq, d->dev_id);
            race::release(&d->handler);
        });
    IQ().irq_depth--;
    wake_thread(d, ret);
}

void sync_irq(Irq *d, const char *call)
{
    // Flags are tested again after each wakeup, because one pass ending does not mean the next is
    // not already pending. When sleeping is refused as atomic the wait is abandoned, and the race
    // detector is not told that the handlers' work is visible here.
    while (d->hard_running || d->thread_pending || d->thread_running) {
        d->sync_waiters.push_back(cur_exec()->ctx);
        if (sleep_ctx(-1, false, call) == kAtomic)
            return;
    }
    race::acquire(&d->handler);
    race::acquire(&d->thread_fn);
}

void release_irq(Irq *d)
{
    // The hard context goes first because its handler can still wake the thread. Both must be dead
    // before the handler pointers and dev_id are cleared, since their loops read them from the
    // record.
    if (d->hard) {
        d->hard->exit_req = true;
        wake(d->hard);
        wait_dead(d->hard, "free_irq");
        d->hard = nullptr;
        d->hard_pending = false;
    }
    if (d->thread) {
        d->thread->exit_req = true;
        wake(d->thread);
        wait_dead(d->thread, "free_irq");
        d->thread = nullptr;
    }
    d->requested = false;
    auto &mq = IQ().masked;
    // Drops a delivery still queued, so it cannot reach a later owner of the same line.
    mq.erase(std::remove(mq.begin(), mq.end(), d), mq.end());
    d->pending_while_masked = false;
    d->handler = d->thread_fn = nullptr;
    d->dev_id = nullptr;
    untrack(Cat::Irq, d);
}

}  // namespace

void irqs_enabled()
{
    deliver_masked();
}

void reset_irqs()
{
    IrqState &s = IQ();
    // Destroys the records, so the masked queue that points into them is cleared with them.
    s.irqs.clear();
    s.masked.clear();
    s.irq_depth = 0;
    s.next_irq = 20;
}

void module_gone_irqs(Module *m)
{
    // Either handler lying in the module is enough to release the line. The record itself stays in
    // the map, so the loop's iterator stays valid and the line can be requested again.
    for (auto &[n, d] : IQ().irqs)
        if (d->requested && (in_module(reinterpret_cast<const void *>(d->handler), m) ||
                             in_module(reinterpret_cast<const void *>(d->thread_fn), m)))
            release_irq(d.get());
}

}  // namespace simk

using namespace simk;

namespace sim {

int irq_alloc()
{
    ensure_main();
    // Numbering starts at 20, which leaves 0 free for irq_of_parse_and_map to report failure.
    int n = IQ().next_irq++;
    auto d = std::make_unique<Irq>();
    d->irq = n;
    IQ().irqs[n] = std::move(d);
    return n;
}

void irq_raise(int irq)
{
    Api api;
    Irq *d = irq_rec(unsigned(irq));
    if (!d || !d->requested)
        return;
    raise(d);
}

bool irq_requested(int irq)
{
    Irq *d = irq_rec(unsigned(irq));
    return d && d->requested;
}

std::string irq_name(int irq)
{
    Irq *d = irq_rec(unsigned(irq));
    return d && d->requested ? d->name_copy : "";
}

}  // namespace sim

extern "C" {

// ---- interrupts ----
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
                         unsigned long flags, const char *name, void *dev)
{
    if (int err = should_fail("request_threaded_irq", -EBUSY))
        return err;
    Irq *d = irq_rec(irq);
    if (!d || (!handler && !thread_fn))
        return -EINVAL;
    if (d->requested)
        return -EBUSY;
    // A request that forbids threading has to bring a hard handler, as a thread function alone
    // could run nowhere else.
    if ((flags & IRQF_NO_THREAD) && !handler)
        return -EINVAL;
    d->requested = true;
    d->handler = handler;
    d->thread_fn = thread_fn;
    d->flags = flags;
    d->name = name;
    d->name_copy = name ? name : "";
    d->dev_id = dev;
    // With IRQF_NO_AUTOEN the line starts one level disabled, so raise only marks it and no
    // handler runs.
    d->disable_depth = (flags & IRQF_NO_AUTOEN) ? 1 : 0;
    race::release(&d->handler);  // what the driver set up before requesting
    race::release(&d->thread_fn);
    // Created at request time, unlike the hard context, so the first hard handler that asks for
    // its thread finds one to wake.
    if (thread_fn) {
        Ctx *c =
            new_ctx("irq/" + std::to_string(irq) + "-" + d->name_copy, Kind::IrqThread, nullptr);
        c->service = true;
        c->body = [d, c] { irq_thread_loop(d, c); };
        d->thread = c;
        start_ctx(c);
    }
    track(Cat::Irq, d, "request_threaded_irq " + std::to_string(irq) + " (" + d->name_copy + ")",
          module_at(VX_CALLER));
    return 0;
}

const void *free_irq(unsigned int irq, void *dev_id)
{
    record_call("free_irq", VX_CALLER);
    Irq *d = irq_rec(irq);
    // dev_id has to match the one given at request time; a mismatch is reported like a line that
    // was not requested, and the line stays in place.
    if (!d || !d->requested || d->dev_id != dev_id) {
        violation("free_irq(" + std::to_string(irq) + "): interrupt not requested (freed twice?)");
        return nullptr;
    }
    if (atomic_context("free_irq"))
        return nullptr;
    sync_irq(d, "free_irq");
    const char *name = d->name;
    release_irq(d);
    return name;
}

void synchronize_irq(unsigned int irq)
{
    kcall();
    Irq *d = irq_rec(irq);
    if (d && !atomic_context("synchronize_irq"))
        sync_irq(d, "synchronize_irq");
}

unsigned int irq_of_parse_and_map(struct device_node *node, int index)
{
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(node, "interrupts", &present);
    // The negative test comes first because the cast would turn -1 into a huge index. A missing
    // property gives an empty list and ends here too.
    if (index < 0 || size_t(index) >= v.size())
        return 0;
    Irq *d = irq_rec(v[size_t(index)]);
    if (!d)
        return 0;
    // As in 6.6: the existing mapping, shared and not counted.
    return unsigned(d->irq);
}

// Tears the mapping down for everyone: wrong while the interrupt is in use.
void irq_dispose_mapping(unsigned int virq)
{
    record_call("irq_dispose_mapping", VX_CALLER);
    Irq *d = irq_rec(virq);
    if (d && d->requested)
        violation("irq_dispose_mapping(" + std::to_string(virq) +
                  "): interrupt still requested by " + d->name_copy);
}

}  // extern "C"
