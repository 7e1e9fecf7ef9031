// Contexts: fibers with their stacks; their start, sleep, wake-up and end;
// the guards of sim:: calls and the reset of the whole world.
#include "internal.h"
#include "tsan.h"

#include <pthread.h>
#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VX_ASAN 1
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace simk {

// The context running now (fibers: one host thread runs them all), and
// whether this host thread is the simulation's.
Ctx *g_self = nullptr;
thread_local bool tl_sim_thread = false;

namespace {

constexpr size_t kStackLen = 1 << 20;  // reserved; pages are taken as used
constexpr size_t kGuardLen = 1 << 12;

int &api_depth()
{
    return g_self->api_depth;
}

#ifdef VX_ASAN
// Stack of a context for the sanitizer: [bottom, bottom + size).
const void *stack_bottom(const Ctx *c)
{
    return static_cast<const char *>(c->stack) + kGuardLen;
}
size_t stack_size(const Ctx *c)
{
    return c->stack_len - kGuardLen;
}
#endif

// Stacks given back, kept for the next context in live mode only: a live
// run makes one per file request, and mapping and unmapping each costs the
// request its time. Elsewhere a finished context's stack is unmapped, so a
// pointer left into it faults instead of reaching the next one's frames.
std::mutex g_spare_m;
std::vector<void *> g_spare_stacks;
constexpr size_t kSpareStacks = 8;

void *spare_stack()
{
    std::lock_guard<std::mutex> lk(g_spare_m);
    if (g_spare_stacks.empty())
        return nullptr;
    void *st = g_spare_stacks.back();
    g_spare_stacks.pop_back();
    return st;
}

void drop_spare_stacks()
{
    std::lock_guard<std::mutex> lk(g_spare_m);
    for (void *st : g_spare_stacks)
        munmap(st, kStackLen);
    g_spare_stacks.clear();
}

void free_stack(Ctx *c)
{
    race::fiber_destroy(c->race_fiber);
    c->race_fiber = nullptr;
    if (!c->stack)
        return;
#ifdef VX_ASAN
    // frames never unwound leave their redzones marked: the next mapping
    // at this address must not inherit them
    __asan_unpoison_memory_region(c->stack, c->stack_len);
#endif
    if (race::kOn) {
        // from the host's allocator: the race detector forgets what the
        // last stack at this address saw when it is handed out again
        mprotect(c->stack, kGuardLen, PROT_READ | PROT_WRITE);
        std::free(c->stack);
    } else {
        std::lock_guard<std::mutex> lk(g_spare_m);
        if (W().live && c->stack_len == kStackLen && g_spare_stacks.size() < kSpareStacks)
            g_spare_stacks.push_back(c->stack);
        else
            munmap(c->stack, c->stack_len);
    }
    c->stack = nullptr;
}

// Contexts whose body returned never run again; a long live run makes one
// per file request, so each gives its stack back once another runs (a
// context cannot unmap the stack it stands on). A user task's context goes
// with its stack unless a sim::Task still names it; a kernel thread's stays
// until reset, since the module holds its task_struct until kthread_stop.
// Called with the world's lock held.
void retire(World &w, Ctx *c)
{
    w.runq.erase(std::remove(w.runq.begin(), w.runq.end(), c), w.runq.end());
    std::lock_guard<std::mutex> lk(w.retired_m);
    if (c->kind == Kind::Process && !c->handle && !c->pinned) {
        delete c;
        return;
    }
    c->retired = true;
    w.retired.push_back(c);
}

void reap_finished()
{
    World &w = W();
    for (Ctx *c : w.finished) {
        free_stack(c);
        w.all.erase(std::remove(w.all.begin(), w.all.end(), c), w.all.end());
        retire(w, c);
    }
    w.finished.clear();
}

// First run of a context: the switch that started it held the world's lock.
void fiber_main()
{
#ifdef VX_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    reap_finished();
    Ctx *c = g_self;
    World &w = W();
    w.m.unlock();
    race::acquire(&c->task);  // what its creator did before starting it
    race::acquire(&g_race_before);
    if (!c->skip_body && c->body)
        c->body();
    for (const Held &h : c->exec.held)
        c->pinned = c->pinned || h.mutex;
    check_balance(&c->exec, c->name);
    race::release(&c->task);  // for those waiting for its end
    c->body = nullptr;        // what it captured goes now
    std::unique_lock<std::mutex> lk(w.m);
    c->st = St::Dead;
    w.finished.push_back(c);
    for (Ctx *x : c->exit_waiters)
        if (x->st == St::Sleeping)
            wake_locked(x, kWoken);
    c->exit_waiters.clear();
    schedule_away(lk, c);
    fatal("a finished context was resumed");
}

}  // namespace

// Runs `to` on this host thread; returns when something switches back to
// `from` (never, for a context that is done).
void switch_to(Ctx *from, Ctx *to)
{
    g_self = to;
    race::fiber_switch(to->race_fiber);
#ifdef VX_ASAN
    void *fake = nullptr;
    bool done = from->st == St::Dead || from->st == St::Abandoned;
    __sanitizer_start_switch_fiber(done ? nullptr : &fake, stack_bottom(to), stack_size(to));
#endif
    swapcontext(&from->uc, &to->uc);
#ifdef VX_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    reap_finished();
}

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::Process:
        return "process";
    case Kind::HardIrq:
        return "hard-irq";
    case Kind::SoftIrq:
        return "softirq";
    case Kind::IrqThread:
        return "threaded-irq";
    case Kind::Worker:
        return "workqueue";
    case Kind::Kthread:
        return "kthread";
    case Kind::Hardware:
        return "hardware";
    }
    return "?";
}

Ctx *self()
{
    return tl_sim_thread ? g_self : nullptr;
}

void ensure_main()
{
    World &w = W();
    if (w.main)
        return;
    Ctx *c = new Ctx;
    c->name = "test";
    c->kind = Kind::Process;
    c->is_main = true;
    c->st = St::Running;
    c->exec.kind = Kind::Process;
    c->exec.name = "test";
    c->exec.ctx = c;
    c->task.__vx = c;
    std::snprintf(c->task.comm, sizeof(c->task.comm), "test");
    c->task.pid = 1000;
    w.all.push_back(c);
    w.main = c;
    w.cur = c;
    w.exec = &c->exec;
    // the test's own thread: its stack is the main context's
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        c->stack = static_cast<char *>(addr) - kGuardLen;
        c->stack_len = size + kGuardLen;
    }
    g_self = c;
    tl_sim_thread = true;
    c->race_fiber = race::fiber_current();
}

Ctx *main_ctx()
{
    ensure_main();
    return W().main;
}

Exec *cur_exec()
{
    if (!W().exec)
        ensure_main();
    return W().exec;
}

Ctx *new_ctx(const std::string &name, Kind kind, std::function<void()> body)
{
    static int next_pid = 2000;
    World &w = W();
    Ctx *c = new Ctx;
    c->name = name;
    c->kind = kind;
    c->body = std::move(body);
    c->exec.kind = kind;
    c->exec.name = name;
    c->exec.ctx = c;
    c->task.__vx = c;
    c->task.pid = next_pid++;
    std::snprintf(c->task.comm, sizeof(c->task.comm), "%s", name.c_str());
    bool live;
    {
        std::lock_guard<std::mutex> lk(w.m);
        live = w.live;
    }
    void *st = race::kOn || !live ? nullptr : spare_stack();
    bool spare = st != nullptr;
    if (!spare)
        st = race::kOn ? std::aligned_alloc(kGuardLen, kStackLen)
                       : mmap(nullptr, kStackLen, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (!st || st == MAP_FAILED)
        fatal("no memory for the stack of " + name);
    c->race_fiber = race::fiber_create(c->task.comm);
    if (!spare)
        mprotect(st, kGuardLen, PROT_NONE);
    c->stack = st;
    c->stack_len = kStackLen;
    getcontext(&c->uc);
    c->uc.uc_stack.ss_sp = static_cast<char *>(st) + kGuardLen;
    c->uc.uc_stack.ss_size = kStackLen - kGuardLen;
    c->uc.uc_link = nullptr;
    makecontext(&c->uc, fiber_main, 0);
    {
        std::lock_guard<std::mutex> lk(w.m);
        if (w.interleave)
            c->prio = random_prio(w);
        w.all.push_back(c);
    }
    return c;
}

void start_ctx(Ctx *c)
{
    race::release(&c->task);
    std::lock_guard<std::mutex> lk(W().m);
    if (c->st == St::New)
        wake_locked(c, kWoken);
}

bool wake(Ctx *c, int reason)
{
    std::lock_guard<std::mutex> lk(W().m);
    if (c->st != St::Sleeping)
        return false;
    if (reason == kSignal && !c->interruptible)
        return false;
    if (c->tmo_ev) {
        W().live_events.erase(c->tmo_ev);
        c->tmo_ev = 0;
    }
    wake_locked(c, reason);
    return true;
}

void release_handle(Ctx *c)
{
    World &w = W();
    std::lock_guard<std::mutex> lk(w.retired_m);
    c->handle = false;
    if (!c->retired)
        return;
    w.retired.erase(std::remove(w.retired.begin(), w.retired.end(), c), w.retired.end());
    delete c;
}

void abandon(Ctx *c)
{
    World &w = W();
    std::lock_guard<std::mutex> lk(w.m);
    if (c->st == St::Dead || c->is_main)
        return;
    c->st = St::Abandoned;
    w.runq.erase(std::remove(w.runq.begin(), w.runq.end(), c), w.runq.end());
    for (Ctx *x : c->exit_waiters)
        if (x->st == St::Sleeping)
            wake_locked(x, kWoken);
    c->exit_waiters.clear();
}

bool atomic_context(const char *call, bool report)
{
    Exec *e = cur_exec();
    if (e->kind == Kind::HardIrq || e->kind == Kind::SoftIrq || e->kind == Kind::Hardware ||
        !e->ctx) {
        if (report)
            violation(std::string(call) + " called in " + kind_name(e->kind) + " context (" +
                      e->name + "): sleeping is not allowed there");
        return true;
    }
    if (report && !e->spins.empty())
        violation(std::string(call) + " called while holding spinlock " +
                  (e->spins.back()->name ? e->spins.back()->name : "?") + " in " + e->name);
    else if (report && e->irq_off)
        violation(std::string(call) + " called with interrupts disabled in " + e->name);
    return false;
}

int sleep_ctx(int64_t deadline, bool interruptible, const char *call)
{
    if (atomic_context(call))
        return kAtomic;
    return sleep_raw(deadline, interruptible, call);
}

int sleep_raw(int64_t deadline, bool interruptible, const char *call)
{
    Exec *e = cur_exec();
    Ctx *me = e->ctx;
    if (!me)
        return kAtomic;
    World &w = W();
    std::unique_lock<std::mutex> lk(w.m);
    if (me->doomed)
        return kAtomic;
    if (interruptible && me->sigpending)
        return kSignal;
    if (deadline >= 0 && deadline <= w.now)
        return kTimeout;
    me->st = St::Sleeping;
    me->interruptible = interruptible;
    me->reason = kWoken;
    me->block_call = call;
    if (me->is_main)
        me->block_start = w.now;
    if (deadline >= 0) {
        uint64_t id = w.next_id++;
        w.events.push(Event{deadline, w.next_seq++, id, me, nullptr});
        w.live_events.insert(id);
        me->tmo_ev = id;
    }
    schedule_away(lk, me);
    if (me->tmo_ev) {
        w.live_events.erase(me->tmo_ev);
        me->tmo_ev = 0;
    }
    return me->reason;
}

void wait_dead(Ctx *c, const char *call)
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(W().m);
            if (c->st == St::Dead || c->st == St::Abandoned) {
                race::acquire(&c->task);
                return;
            }
            c->exit_waiters.push_back(cur_exec()->ctx);
        }
        if (sleep_ctx(-1, false, call) == kAtomic)
            return;
    }
}

void abandon_owned(Module *m)
{
    std::vector<Ctx *> owned;
    {
        std::lock_guard<std::mutex> lk(W().m);
        for (Ctx *c : W().all)
            if (c->owner == m && c->st != St::Dead && c->st != St::Abandoned)
                owned.push_back(c);
    }
    for (Ctx *c : owned)
        abandon(c);
}

void stop_services()
{
    std::vector<Ctx *> svc;
    {
        std::lock_guard<std::mutex> lk(W().m);
        for (Ctx *c : W().all)
            if (c->service && c->st != St::Dead && c->st != St::Abandoned)
                svc.push_back(c);
    }
    for (Ctx *c : svc) {
        c->exit_req = true;
        wake(c);
    }
}

void check_balance(Exec *e, const std::string &where)
{
    // A mutex stays held (its waiters keep waiting); it is reported once.
    for (auto it = e->held.begin(); it != e->held.end();) {
        if (it->mutex) {
            violation(where + " returned holding mutex " + it->name + " (locked at " +
                      describe_addr(it->site) + ")");
            it = e->held.erase(it);
        } else {
            ++it;
        }
    }
    if (!e->spins.empty()) {
        for (spinlock_t *l : e->spins) {
            violation(where + " returned holding spinlock " + (l->name ? l->name : "?") +
                      " (spin_lock without spin_unlock)");
            l->locked = 0;
            l->__vx_owner = nullptr;
        }
        e->spins.clear();
        e->held.clear();
    }
    if (e->irq_off) {
        violation(where + " returned with interrupts disabled "
                          "(spin_lock_irqsave/local_irq_save without restore)");
        e->irq_off = 0;
        irqs_enabled();
    }
}

void run_inline(Kind kind, const std::string &name, const std::function<void()> &fn)
{
    World &w = W();
    Exec *saved = cur_exec();
    Exec e;
    e.kind = kind;
    e.name = name;
    w.exec = &e;
    fn();
    check_balance(&e, name);
    w.exec = saved;
}

Api::Api()
{
    if (W().main && !tl_sim_thread)
        fatal("a sim:: call from a thread outside the simulation; use sim::post from there");
    ensure_main();
    World &w = W();
    if (api_depth() == 0 && w.interleave && g_self == w.main) {
        std::lock_guard<std::mutex> lk(w.m);
        reprioritize(w);
    }
    ++api_depth();
}

Api::~Api()
{
    if (--api_depth() == 0 && self() == W().main && W().exec == &W().main->exec) {
        check_balance(&W().main->exec, "the test's call");
        settle_main();
        W().main->doomed = false;
    }
}

BoardCall::BoardCall()
{
    ++api_depth();
}
BoardCall::~BoardCall()
{
    --api_depth();
}

ProcessCall::ProcessCall(const char *comm)
{
    exec = cur_exec();
    saved_name = exec->name;
    exec->name = comm;
    if (exec->ctx)
        std::snprintf(exec->ctx->task.comm, sizeof(exec->ctx->task.comm), "%s", comm);
}

// What returns when a process call of this name ends, for the reports.
static std::string call_of(const std::string &comm)
{
    static const std::map<std::string, std::string> names = {
        {"insmod", "module init"}, {"rmmod", "module exit"}, {"echo", "sysfs store"},
        {"cat", "sysfs show"},     {"open", "file open"},    {"close", "file release"},
        {"bind", "probe"},         {"unbind", "remove"},
    };
    auto it = names.find(comm);
    return it == names.end() ? comm : it->second + " (" + comm + ")";
}

ProcessCall::~ProcessCall()
{
    check_balance(exec, call_of(exec->name));
    exec->name = saved_name;
    if (exec->ctx)
        std::snprintf(exec->ctx->task.comm, sizeof(exec->ctx->task.comm), "%s", saved_name.c_str());
}

}  // namespace simk

using namespace simk;

namespace sim {

void reset()
{
    Api api;
    World &w = W();
    if (self() != w.main || api_depth() != 1 || w.exec != &w.main->exec) {
        violation("sim::reset called from inside the simulation; call it from the test itself");
        return;
    }
    R().quiet = true;
    sim::interleave_off();
    close_all_files();
    unload_all_modules();
    // Everything still asleep in module code is abandoned; service loops stop.
    {
        std::lock_guard<std::mutex> lk(w.m);
        w.live_events.clear();
        while (!w.events.empty())
            w.events.pop();
    }
    for (Ctx *c : std::vector<Ctx *>(w.all))
        if (!c->is_main && !c->service)
            abandon(c);
    stop_services();
    settle_main();
    for (Ctx *c : std::vector<Ctx *>(w.all))
        if (!c->is_main)
            abandon(c);
    // No context but the test's runs again: their stacks go, and so do the
    // contexts but those a test still holds a task of.
    {
        std::lock_guard<std::mutex> lk(w.m);
        reap_finished();
        std::lock_guard<std::mutex> rk(w.retired_m);
        for (Ctx *c : w.all)
            if (!c->is_main) {
                free_stack(c);
                c->retired = true;
                w.retired.push_back(c);
            }
        w.all.assign(1, w.main);
    }
    drop_spare_stacks();
    {
        std::lock_guard<std::mutex> lk(w.m);
        w.runq.clear();
        w.now = 0;
        w.live = false;
        w.main->doomed = false;
        w.main->prio = 0;
        w.prio_floor = 0;
        g_calls_now = 0;
        g_calls_limit = kLivelockCalls;
        w.main->sigpending = false;
        w.main->exec.spins.clear();
        w.main->exec.held.clear();
        w.main->exec.irq_off = 0;
        w.main->user_ranges.clear();
    }
    update_jiffies();
    reset_sync();
    reset_lockdep();
    reset_work();
    reset_drivers();
    reset_bus();
    reset_chardev();
    reset_modules();
    check_freed_memory(true);
    reset_resources();
    Reporting &r = R();
    r.violations.clear();
    r.leaks.clear();
    r.log.clear();
    r.last_open = false;
    r.rt_offset = kDefaultRealtimeOffset;
    r.clock_sets.clear();
    r.recording = false;
    r.calls.clear();
    faults().clear();
    r.quiet = false;
    init_work();
    init_drivers();
    init_chardev();
    // Nothing of the old world names its contexts now but a test's tasks.
    std::lock_guard<std::mutex> lk(w.retired_m);
    std::vector<Ctx *> held;
    for (Ctx *c : w.retired) {
        if (c->handle)
            held.push_back(c);
        else
            delete c;
    }
    w.retired = std::move(held);
}

size_t contexts()
{
    World &w = W();
    std::lock_guard<std::mutex> lk(w.m);
    std::lock_guard<std::mutex> rk(w.retired_m);
    return w.all.size() + w.retired.size();
}

}  // namespace sim
