// One simulated CPU over host threads, virtual time, reporting, fault
// injection and resource accounting.
#include "internal.h"
#include "tsan.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VX_ASAN 1
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>

namespace simk {

uint64_t g_calls_now = 0;
bool g_idle_event = false;
uint64_t g_calls_limit = 1000000;  // kLivelockCalls, or 0 while interleaving

namespace {

// Kernel calls at one virtual instant beyond which the busiest context is
// reported as a livelock: far above any real start-up or shutdown.
constexpr uint64_t kLivelockCalls = 1000000;
// Interleaving: one kernel call in event_one_in lets due hardware events
// in; one in change_one_in lowers the running context below all others that
// were not lowered before it (a priority change point): the first one
// stalled stays stalled until nothing else can run, as a slow CPU would.
// Each seed draws its own pair, so a run of seeds covers short and long
// stretches without a switch. Every call the test itself makes starts with
// fresh priorities: each step of a scenario is ordered anew.
constexpr int64_t kLoweredBase = INT64_MIN / 2;
constexpr uint64_t kEventOneIn[] = {1, 1, 2, 2, 4, 16};
constexpr uint64_t kChangeOneIn[] = {4, 8, 16, 32, 64, 128};

constexpr int64_t kTickNs = 1000000000LL / HZ;
constexpr int64_t kDefaultRealtimeOffset = 1767225600LL * 1000000000LL;  // 2026-01-01
// A test's call asleep this long while only hardware events come is taken
// for a deadlock: no test waits in one call nearly so long, and a sanitizer
// build runs a module's virtual hour in seconds, far inside ctest's time-out.
constexpr int64_t kMaxMainBlockNs = 3600LL * 1000000000LL;

struct World {
    std::mutex m;
    int64_t now = 0;
    Ctx* cur = nullptr;
    Ctx* main = nullptr;
    Exec* exec = nullptr;
    std::deque<Ctx*> runq;
    std::priority_queue<Event, std::vector<Event>, EventLater> events;
    std::set<uint64_t> live_events;
    uint64_t next_id = 1;
    uint64_t next_seq = 0;
    std::vector<Ctx*> all;
    // Ended or reset, still named by a task or a kernel thread's caller.
    // Its own lock (taken after m, never before): a task may go while m is
    // held, from inside the simulation or from any thread.
    std::mutex retired_m;
    std::vector<Ctx*> retired;
    std::vector<Ctx*> finished;  // done since the last switch: their stacks go next
    bool live = false;
    double speed = 1.0;
    std::chrono::steady_clock::time_point wall_anchor;
    int64_t virt_anchor = 0;
    std::deque<std::function<void()>> posted;  // from threads outside the simulation
    std::condition_variable live_cv;
    // interleaving mode
    bool interleave = false;
    uint64_t seed = 0;
    uint64_t rng = 0;
    int64_t prio_floor = 0;
    uint64_t event_one_in = 8;
    uint64_t change_one_in = 16;
    std::string replay;
};

World& W()
{
    static World* w = new World;  // outlives static destruction: threads may still block on it
    return *w;
}

uint64_t next_rand(World& w)
{
    uint64_t z = (w.rng += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

int64_t random_prio(World& w) { return int64_t(next_rand(w) >> 2) + 1; }

// The context running now (fibers: one host thread runs them all), and
// whether this host thread is the simulation's.
Ctx* g_self = nullptr;
thread_local bool tl_sim_thread = false;
constexpr size_t kStackLen = 1 << 20;  // reserved; pages are taken as used
constexpr size_t kGuardLen = 1 << 12;

int& api_depth() { return g_self->api_depth; }

// For the race detector, virtual time moves only when every context is
// idle: what ran before an instant is ordered before all that runs after
// it (seconds apart, as on the board), and only what runs at one instant can
// race. Each context leaving the CPU adds its past to g_race_now; a move of
// time seals that into g_race_before, which each context takes as it runs.
char g_race_now;
char g_race_before;

void race_time_moved()
{
    race::acquire(&g_race_now);
    race::release(&g_race_before);
}

#ifdef VX_ASAN
// Stack of a context for the sanitizer: [bottom, bottom + size).
const void* stack_bottom(const Ctx* c) { return static_cast<const char*>(c->stack) + kGuardLen; }
size_t stack_size(const Ctx* c) { return c->stack_len - kGuardLen; }
#endif

void free_stack(Ctx* c)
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
void retire(World& w, Ctx* c)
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
    World& w = W();
    for (Ctx* c : w.finished) {
        free_stack(c);
        w.all.erase(std::remove(w.all.begin(), w.all.end(), c), w.all.end());
        retire(w, c);
    }
    w.finished.clear();
}

// Runs `to` on this host thread; returns when something switches back to
// `from` (never, for a context that is done).
void switch_to(Ctx* from, Ctx* to)
{
    g_self = to;
    race::fiber_switch(to->race_fiber);
#ifdef VX_ASAN
    void* fake = nullptr;
    bool done = from->st == St::Dead || from->st == St::Abandoned;
    __sanitizer_start_switch_fiber(done ? nullptr : &fake, stack_bottom(to), stack_size(to));
#endif
    swapcontext(&from->uc, &to->uc);
#ifdef VX_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    reap_finished();
}

struct Reporting {
    std::vector<std::string> violations;
    std::vector<std::string> leaks;
    std::function<void(const std::string&)> handler;
    bool quiet = false;
    std::vector<sim::LogEntry> log;
    bool last_open = false;
    bool echo = false;
    int64_t rt_offset = kDefaultRealtimeOffset;
    std::vector<sim::ClockSet> clock_sets;
    bool recording = false;
    std::vector<sim::Call> calls;
};
Reporting& R()
{
    static Reporting* r = new Reporting;
    return *r;
}

struct FailRule {
    int nth;
    int count;
    int err;
    int seen = 0;
    int hits = 0;
};
std::map<std::string, FailRule>& faults()
{
    static auto* f = new std::map<std::string, FailRule>;
    return *f;
}

struct Tracker {
    std::map<std::pair<int, const void*>, Res> single;
    std::unordered_map<const void*, std::vector<Res>> refs;
};
Tracker& T()
{
    static Tracker* t = new Tracker;
    return *t;
}

// Moves virtual time to t; in live mode waits for the wall clock, and returns
// false early (time moved less) when another thread posts work meanwhile.
bool advance_to(std::unique_lock<std::mutex>& lk, int64_t t)
{
    World& w = W();
    if (t <= w.now)
        return true;
    if (w.live) {
        auto target = w.wall_anchor + std::chrono::nanoseconds(
                                          int64_t(double(t - w.virt_anchor) / w.speed));
        if (w.live_cv.wait_until(lk, target, [&w] { return !w.posted.empty(); })) {
            auto wall = std::chrono::steady_clock::now() - w.wall_anchor;
            int64_t v = w.virt_anchor + int64_t(double(std::chrono::nanoseconds(wall).count()) * w.speed);
            if (v > w.now) {
                g_calls_now = 0;
                race_time_moved();
            }
            w.now = std::clamp(v, w.now, t);
            update_jiffies();
            return w.now >= t;
        }
    }
    w.now = t;
    g_calls_now = 0;
    race_time_moved();
    update_jiffies();
    return true;
}

bool next_event_time(int64_t* t)
{
    World& w = W();
    while (!w.events.empty()) {
        const Event& e = w.events.top();
        if (w.live_events.count(e.id)) {
            *t = e.t;
            return true;
        }
        w.events.pop();
    }
    return false;
}

void wake_locked(Ctx* c, int reason)
{
    c->reason = reason;
    c->st = St::Runnable;
    W().runq.push_back(c);
}

[[noreturn]] void fatal(const std::string& msg)
{
    std::fprintf(stderr, "vxsim: fatal: %s\n", msg.c_str());
    std::fflush(stderr);
    std::abort();
}

// The next context to run: the first in line, or in interleaving mode the
// runnable one of highest priority.
Ctx* pop_next(World& w)
{
    if (!w.interleave) {
        while (!w.runq.empty()) {
            Ctx* n = w.runq.front();
            w.runq.pop_front();
            if (n->st == St::Runnable)
                return n;
        }
        return nullptr;
    }
    auto best = w.runq.end();
    for (auto it = w.runq.begin(); it != w.runq.end(); ++it)
        if ((*it)->st == St::Runnable && (best == w.runq.end() || (*it)->prio > (*best)->prio))
            best = it;
    if (best == w.runq.end()) {
        w.runq.clear();
        return nullptr;
    }
    Ctx* n = *best;
    w.runq.erase(best);
    return n;
}

std::string waits_for(const Ctx* c)
{
    std::string s = c->name + ": " + c->block_call;
    if (c->wait_mutex) {
        auto* owner = static_cast<const Exec*>(c->wait_mutex->owner);
        s += std::string(" for mutex ") + (c->wait_mutex->name ? c->wait_mutex->name : "?") +
             (owner ? " held by " + owner->name : "");
    }
    if (c->wait_spin)
        s += std::string(" for spinlock ") + (c->wait_spin->name ? c->wait_spin->name : "?");
    if (c->fn)
        s += " (in " + describe_addr(c->fn) + ")";
    return s;
}

// Every context asleep, with what it waits on.
std::string sleepers(World& w)
{
    std::string s;
    for (Ctx* c : w.all)
        if (c->st == St::Sleeping)
            s += "\n  " + waits_for(c);
    return s;
}

// Takes the earliest event and runs it: a sleeper's time-out wakes it, a
// hardware event runs with the world unlocked.
void run_next_event(std::unique_lock<std::mutex>& lk, bool idle)
{
    World& w = W();
    Event e = w.events.top();
    w.events.pop();
    w.live_events.erase(e.id);
    if (e.ctx) {
        if (e.ctx->st == St::Sleeping && e.ctx->tmo_ev == e.id) {
            e.ctx->tmo_ev = 0;
            wake_locked(e.ctx, kTimeout);
        }
        return;
    }
    Exec* saved = w.exec;
    bool was_idle = g_idle_event;
    lk.unlock();
    if (idle)
        g_idle_event = true;
    e.fn();
    g_idle_event = was_idle;
    lk.lock();
    w.exec = saved;
}

// Runs the hardware events due now (time does not move).
void run_due(std::unique_lock<std::mutex>& lk)
{
    World& w = W();
    int64_t te = 0;
    while (next_event_time(&te) && te <= w.now)
        run_next_event(lk, false);
}

// Hands the CPU to the next runnable context, running due events and moving
// virtual time while nothing is runnable; returns when `me` runs again.
void schedule_away(std::unique_lock<std::mutex>& lk, Ctx* me)
{
    World& w = W();
    race::release(&g_race_now);
    for (;;) {
        while (!w.posted.empty()) {
            std::function<void()> fn = std::move(w.posted.front());
            w.posted.pop_front();
            uint64_t id = w.next_id++;
            w.events.push(Event{w.now, w.next_seq++, id, nullptr,
                                [fn = std::move(fn)] { run_inline(Kind::Hardware, "posted", fn); }});
            w.live_events.insert(id);
        }
        if (Ctx* n = pop_next(w)) {
            n->st = St::Running;
            w.cur = n;
            w.exec = &n->exec;
            if (n != me)
                switch_to(me, n);
            race::acquire(&g_race_before);
            return;
        }
        Ctx* m = w.main;
        int64_t te = 0;
        bool have = next_event_time(&te);
        if (m && m->st == St::IdleWait && (!have || te > m->idle_deadline)) {
            if (advance_to(lk, m->idle_deadline))
                wake_locked(m, kWoken);
            continue;
        }
        if (m && m->st == St::Sleeping && w.now - m->block_start > kMaxMainBlockNs) {
            have = false;  // treat as a deadlock: nothing it waits for is coming
        }
        if (!have) {
            if (!m || m->st != St::Sleeping)
                fatal("scheduler idle with no main context waiting");
            // The test's call fails instead of hanging: an interruptible wait
            // gets a signal, any other returns as if it could not sleep.
            std::string msg = std::string("deadlock: the test's context sleeps in ") +
                              m->block_call + " and nothing can wake it; sleeping:" + sleepers(w);
            lk.unlock();
            violation(msg);
            lk.lock();
            if (m->interruptible) {
                m->sigpending = true;
                wake_locked(m, kSignal);
            } else {
                m->doomed = true;
                wake_locked(m, kAtomic);
            }
            continue;
        }
        if (advance_to(lk, te))
            run_next_event(lk, true);
    }
}

// First run of a context: the switch that started it held the world's lock.
void fiber_main()
{
#ifdef VX_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    reap_finished();
    Ctx* c = g_self;
    World& w = W();
    w.m.unlock();
    race::acquire(&c->task);  // what its creator did before starting it
    race::acquire(&g_race_before);
    if (!c->skip_body && c->body)
        c->body();
    for (const Held& h : c->exec.held)
        c->pinned = c->pinned || h.mutex;
    check_balance(&c->exec, c->name);
    race::release(&c->task);  // for those waiting for its end
    c->body = nullptr;  // what it captured goes now
    std::unique_lock<std::mutex> lk(w.m);
    c->st = St::Dead;
    w.finished.push_back(c);
    for (Ctx* x : c->exit_waiters)
        if (x->st == St::Sleeping)
            wake_locked(x, kWoken);
    c->exit_waiters.clear();
    schedule_away(lk, c);
    fatal("a finished context was resumed");
}

// Stops a context for good where it stands: it never runs again.
[[noreturn]] void park(std::unique_lock<std::mutex>& lk, Ctx* c)
{
    c->st = St::Abandoned;
    for (Ctx* x : c->exit_waiters)
        if (x->st == St::Sleeping)
            wake_locked(x, kWoken);
    c->exit_waiters.clear();
    schedule_away(lk, c);
    fatal("a stopped context was resumed");
}

void livelock()
{
    World& w = W();
    Exec* e = cur_exec();
    Ctx* c = e->ctx;
    {
        // scoped: the parked context's stack is never unwound
        std::string fn = c && c->fn ? " running " + describe_addr(c->fn) : "";
        std::string msg = "livelock: " + e->name + " (" + kind_name(e->kind) + ")" + fn + " made " +
                          std::to_string(g_calls_now) + " kernel calls at one virtual instant (" +
                          std::to_string(w.now) + " ns) without time moving";
        g_calls_now = 0;
        if (!c || c->is_main || c != g_self || &c->exec != e)
            fatal(msg);
        violation(msg + "; it is stopped");
    }
    std::unique_lock<std::mutex> lk(w.m);
    park(lk, c);
}

// Crash reports name the seed: the handler writes a prepared line, then the
// previous handler (the default, or the sanitizer's) takes the signal.
char g_crash_line[1024];
size_t g_crash_len = 0;
struct sigaction g_prev_sig[32];
bool g_crash_installed = false;

void on_crash(int sig)
{
    if (g_crash_len)
        (void)!write(2, g_crash_line, g_crash_len);
    sigaction(sig, &g_prev_sig[sig], nullptr);
    if (sig == SIGABRT)
        raise(sig);
}

void install_crash_report()
{
    if (g_crash_installed)
        return;
    g_crash_installed = true;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa{};
        sa.sa_handler = on_crash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_NODEFER;
        sigaction(sig, &sa, &g_prev_sig[sig]);
    }
}

void preempt_point()
{
    World& w = W();
    Exec* e = w.exec;
    if (!e || !e->ctx || e->ctx != g_self || &e->ctx->exec != e)
        return;  // inline bodies (hardware, interrupts on this CPU) run through
    Ctx* me = e->ctx;
    if (me->st != St::Running || me->doomed)
        return;
    std::unique_lock<std::mutex> lk(w.m);
    uint64_t r = next_rand(w);
    // An interrupt may come at any kernel call of a context with interrupts on.
    if (r % w.event_one_in == 0 && !e->irq_off && e->spins.empty() && e->kind != Kind::HardIrq &&
        e->kind != Kind::SoftIrq)
        run_due(lk);
    if ((r >> 20) % w.change_one_in == 0)
        me->prio = kLoweredBase + ++w.prio_floor;
    bool higher = false;
    for (Ctx* c : w.runq)
        if (c->st == St::Runnable && c->prio > me->prio) {
            higher = true;
            break;
        }
    if (!higher)
        return;
    me->st = St::Runnable;
    w.runq.push_back(me);
    schedule_away(lk, me);
}

}  // namespace

const char* kind_name(Kind k)
{
    switch (k) {
    case Kind::Process: return "process";
    case Kind::HardIrq: return "hard-irq";
    case Kind::SoftIrq: return "softirq";
    case Kind::IrqThread: return "threaded-irq";
    case Kind::Worker: return "workqueue";
    case Kind::Kthread: return "kthread";
    case Kind::Hardware: return "hardware";
    }
    return "?";
}

Ctx* self() { return tl_sim_thread ? g_self : nullptr; }

void ensure_main()
{
    World& w = W();
    if (w.main)
        return;
    Ctx* c = new Ctx;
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
        void* addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        c->stack = static_cast<char*>(addr) - kGuardLen;
        c->stack_len = size + kGuardLen;
    }
    g_self = c;
    tl_sim_thread = true;
    c->race_fiber = race::fiber_current();
}

Ctx* main_ctx()
{
    ensure_main();
    return W().main;
}

Exec* cur_exec()
{
    if (!W().exec)
        ensure_main();
    return W().exec;
}

int64_t now() { return W().now; }

Ctx* new_ctx(const std::string& name, Kind kind, std::function<void()> body)
{
    static int next_pid = 2000;
    World& w = W();
    Ctx* c = new Ctx;
    c->name = name;
    c->kind = kind;
    c->body = std::move(body);
    c->exec.kind = kind;
    c->exec.name = name;
    c->exec.ctx = c;
    c->task.__vx = c;
    c->task.pid = next_pid++;
    std::snprintf(c->task.comm, sizeof(c->task.comm), "%s", name.c_str());
    void* st = race::kOn ? std::aligned_alloc(kGuardLen, kStackLen)
                         : mmap(nullptr, kStackLen, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (!st || st == MAP_FAILED)
        fatal("no memory for the stack of " + name);
    c->race_fiber = race::fiber_create(c->task.comm);
    mprotect(st, kGuardLen, PROT_NONE);
    c->stack = st;
    c->stack_len = kStackLen;
    getcontext(&c->uc);
    c->uc.uc_stack.ss_sp = static_cast<char*>(st) + kGuardLen;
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

void start_ctx(Ctx* c)
{
    race::release(&c->task);
    std::lock_guard<std::mutex> lk(W().m);
    if (c->st == St::New)
        wake_locked(c, kWoken);
}

bool wake(Ctx* c, int reason)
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

void release_handle(Ctx* c)
{
    World& w = W();
    std::lock_guard<std::mutex> lk(w.retired_m);
    c->handle = false;
    if (!c->retired)
        return;
    w.retired.erase(std::remove(w.retired.begin(), w.retired.end(), c), w.retired.end());
    delete c;
}

void abandon(Ctx* c)
{
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m);
    if (c->st == St::Dead || c->is_main)
        return;
    c->st = St::Abandoned;
    w.runq.erase(std::remove(w.runq.begin(), w.runq.end(), c), w.runq.end());
    for (Ctx* x : c->exit_waiters)
        if (x->st == St::Sleeping)
            wake_locked(x, kWoken);
    c->exit_waiters.clear();
}

bool interleaving() { return W().interleave; }
bool idle_event() { return g_idle_event; }

void kcall_slow()
{
    if (g_calls_now >= kLivelockCalls)
        livelock();
    if (W().interleave)
        preempt_point();
}

bool atomic_context(const char* call, bool report)
{
    Exec* e = cur_exec();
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

int sleep_ctx(int64_t deadline, bool interruptible, const char* call)
{
    if (atomic_context(call))
        return kAtomic;
    return sleep_raw(deadline, interruptible, call);
}

int sleep_raw(int64_t deadline, bool interruptible, const char* call)
{
    Exec* e = cur_exec();
    Ctx* me = e->ctx;
    if (!me)
        return kAtomic;
    World& w = W();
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

void wait_dead(Ctx* c, const char* call)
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

uint64_t add_event(int64_t t, std::function<void()> fn)
{
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m);
    uint64_t id = w.next_id++;
    w.events.push(Event{std::max(t, w.now), w.next_seq++, id, nullptr, std::move(fn)});
    w.live_events.insert(id);
    return id;
}

void cancel_event(uint64_t id)
{
    std::lock_guard<std::mutex> lk(W().m);
    W().live_events.erase(id);
}

bool event_pending(uint64_t id)
{
    std::lock_guard<std::mutex> lk(W().m);
    return W().live_events.count(id) != 0;
}

void idle_wait(int64_t until)
{
    World& w = W();
    Ctx* me = main_ctx();
    if (self() != me || w.exec != &me->exec) {
        violation("sim::run_for/run_until/settle called outside the test's own thread");
        return;
    }
    std::unique_lock<std::mutex> lk(w.m);
    me->st = St::IdleWait;
    me->idle_deadline = std::max(until, w.now);
    schedule_away(lk, me);
}

void settle_main() { idle_wait(now()); }

void abandon_owned(Module* m)
{
    std::vector<Ctx*> owned;
    {
        std::lock_guard<std::mutex> lk(W().m);
        for (Ctx* c : W().all)
            if (c->owner == m && c->st != St::Dead && c->st != St::Abandoned)
                owned.push_back(c);
    }
    for (Ctx* c : owned)
        abandon(c);
}

void stop_services()
{
    std::vector<Ctx*> svc;
    {
        std::lock_guard<std::mutex> lk(W().m);
        for (Ctx* c : W().all)
            if (c->service && c->st != St::Dead && c->st != St::Abandoned)
                svc.push_back(c);
    }
    for (Ctx* c : svc) {
        c->exit_req = true;
        wake(c);
    }
}

int64_t tick_time(unsigned long j)
{
    return int64_t(j - INITIAL_JIFFIES) * kTickNs;
}

void update_jiffies()
{
    unsigned long j = INITIAL_JIFFIES + (unsigned long)(W().now / kTickNs);
    jiffies = j;
    jiffies_64 = j;
}

void check_balance(Exec* e, const std::string& where)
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
        for (spinlock_t* l : e->spins) {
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

void run_inline(Kind kind, const std::string& name, const std::function<void()>& fn)
{
    World& w = W();
    Exec* saved = cur_exec();
    Exec e;
    e.kind = kind;
    e.name = name;
    w.exec = &e;
    fn();
    check_balance(&e, name);
    w.exec = saved;
}

// New random priorities for every live context, none lowered.
void reprioritize(World& w)
{
    w.prio_floor = 0;
    for (Ctx* c : w.all)
        if (c->st != St::Dead && c->st != St::Abandoned)
            c->prio = random_prio(w);
}

Api::Api()
{
    if (W().main && !tl_sim_thread)
        fatal("a sim:: call from a thread outside the simulation; use sim::post from there");
    ensure_main();
    World& w = W();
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

BoardCall::BoardCall() { ++api_depth(); }
BoardCall::~BoardCall() { --api_depth(); }

ProcessCall::ProcessCall(const char* comm)
{
    exec = cur_exec();
    saved_name = exec->name;
    exec->name = comm;
    if (exec->ctx)
        std::snprintf(exec->ctx->task.comm, sizeof(exec->ctx->task.comm), "%s", comm);
}

// What returns when a process call of this name ends, for the reports.
static std::string call_of(const std::string& comm)
{
    static const std::map<std::string, std::string> names = {
        {"insmod", "module init"}, {"rmmod", "module exit"}, {"echo", "sysfs store"},
        {"cat", "sysfs show"}, {"open", "file open"}, {"close", "file release"},
        {"bind", "probe"}, {"unbind", "remove"},
    };
    auto it = names.find(comm);
    return it == names.end() ? comm : it->second + " (" + comm + ")";
}

ProcessCall::~ProcessCall()
{
    check_balance(exec, call_of(exec->name));
    exec->name = saved_name;
    if (exec->ctx)
        std::snprintf(exec->ctx->task.comm, sizeof(exec->ctx->task.comm), "%s",
                      saved_name.c_str());
}

// ---- reporting ----
void violation(const std::string& msg)
{
    Reporting& r = R();
    r.violations.push_back(msg);
    std::fprintf(stderr, "vxsim: violation: %s\n", msg.c_str());
    if (W().interleave)
        std::fprintf(stderr, "vxsim: under interleaving seed %llu; replay: %s\n",
                     (unsigned long long)W().seed, W().replay.c_str());
    if (r.handler && !r.quiet)
        r.handler(msg);
}

void add_leak(const std::string& msg)
{
    R().leaks.push_back(msg);
    violation(msg);
}

void log_line(int level, const std::string& text, bool cont)
{
    Reporting& r = R();
    std::string t = text;
    bool closed = !t.empty() && t.back() == '\n';
    if (closed)
        t.pop_back();
    if (cont && r.last_open && !r.log.empty()) {
        r.log.back().text += t;
        r.log.back().raw += text;
    } else {
        r.log.push_back(sim::LogEntry{level, t, now(), text});
    }
    r.last_open = !closed;
    if (r.echo)
        std::fprintf(stderr, "[%6lld.%06lld] <%d> %s\n", (long long)(now() / 1000000000),
                     (long long)(now() % 1000000000 / 1000), r.log.back().level,
                     r.log.back().text.c_str());
}

std::string hex(uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

std::string kformat(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = kvformat(fmt, ap);
    va_end(ap);
    return s;
}

void record_call(const char* name, const void* caller)
{
    Reporting& r = R();
    if (r.recording)
        r.calls.push_back(sim::Call{name, module_name_of(module_at(caller))});
}

// ---- fault injection ----
int should_fail(const char* point, int default_err)
{
    auto& f = faults();
    auto it = f.find(point);
    if (it == f.end())
        return 0;
    FailRule& r = it->second;
    ++r.seen;
    if (r.seen >= r.nth && r.seen < r.nth + r.count) {
        ++r.hits;
        return r.err ? -std::abs(r.err) : default_err;
    }
    return 0;
}

// ---- resources ----
void track(Cat cat, const void* key, const std::string& what, Module* owner, size_t size)
{
    T().single[{int(cat), key}] = Res{what, owner, size};
}

bool untrack(Cat cat, const void* key)
{
    return T().single.erase({int(cat), key}) != 0;
}

const Res* tracked(Cat cat, const void* key)
{
    auto it = T().single.find({int(cat), key});
    return it == T().single.end() ? nullptr : &it->second;
}

void ref_get(const void* obj, const std::string& what, Module* owner)
{
    T().refs[obj].push_back(Res{what, owner, 0});
}

bool ref_put(const void* obj, Module* owner)
{
    auto it = T().refs.find(obj);
    if (it == T().refs.end() || it->second.empty())
        return false;
    auto& v = it->second;
    auto same = std::find_if(v.begin(), v.end(), [owner](const Res& r) { return r.owner == owner; });
    v.erase(same != v.end() ? same : v.begin());
    if (v.empty())
        T().refs.erase(it);
    return true;
}

int ref_count(const void* obj)
{
    auto it = T().refs.find(obj);
    return it == T().refs.end() ? 0 : int(it->second.size());
}

std::vector<std::string> leaks_of(Module* m, bool release)
{
    std::vector<std::string> out;
    Tracker& t = T();
    for (auto it = t.single.begin(); it != t.single.end();) {
        if (it->second.owner == m) {
            out.push_back(it->second.what);
            if (release) {
                it->second.owner = nullptr;
                it->second.what += " [owner unloaded]";
            }
        }
        ++it;
    }
    for (auto& [obj, v] : t.refs)
        for (Res& r : v)
            if (r.owner == m) {
                out.push_back(r.what);
                if (release) {
                    r.owner = nullptr;
                    r.what += " [owner unloaded]";
                }
            }
    return out;
}

std::vector<std::string> all_resources()
{
    std::vector<std::string> out;
    for (auto& [k, r] : T().single)
        out.push_back(r.what + " [" + module_name_of(r.owner) + "]");
    for (auto& [obj, v] : T().refs)
        for (Res& r : v)
            out.push_back(r.what + " [" + module_name_of(r.owner) + "]");
    return out;
}

void reset_resources()
{
    // What unloaded modules leaked is reclaimed with the world.
    for (auto& [k, r] : T().single) {
        Cat cat = Cat(k.first);
        if (cat == Cat::Mem || cat == Cat::Devm || cat == Cat::Kfifo)
            std::free(const_cast<void*>(k.second));
        else if (cat == Cat::Gpio)
            delete static_cast<const gpio_desc*>(k.second);
    }
    T().single.clear();
    T().refs.clear();
}

}  // namespace simk

using namespace simk;

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
volatile u64 jiffies_64 = INITIAL_JIFFIES;
}

namespace sim {

void reset()
{
    Api api;
    World& w = W();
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
    for (Ctx* c : std::vector<Ctx*>(w.all))
        if (!c->is_main && !c->service)
            abandon(c);
    stop_services();
    settle_main();
    for (Ctx* c : std::vector<Ctx*>(w.all))
        if (!c->is_main)
            abandon(c);
    // No context but the test's runs again: their stacks go, and so do the
    // contexts but those a test still holds a task of.
    {
        std::lock_guard<std::mutex> lk(w.m);
        reap_finished();
        std::lock_guard<std::mutex> rk(w.retired_m);
        for (Ctx* c : w.all)
            if (!c->is_main) {
                free_stack(c);
                c->retired = true;
                w.retired.push_back(c);
            }
        w.all.assign(1, w.main);
    }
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
    Reporting& r = R();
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
    std::vector<Ctx*> held;
    for (Ctx* c : w.retired) {
        if (c->handle)
            held.push_back(c);
        else
            delete c;
    }
    w.retired = std::move(held);
}

int64_t now_ns()
{
    ensure_main();
    return W().now;
}

size_t contexts()
{
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m);
    std::lock_guard<std::mutex> rk(w.retired_m);
    return w.all.size() + w.retired.size();
}

void interleave(uint64_t seed, const std::string& replay)
{
    ensure_main();
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m);
    w.interleave = true;
    w.seed = seed;
    w.rng = seed * 0x2545f4914f6cdd1dULL + 1;
    uint64_t pick = next_rand(w);
    w.event_one_in = kEventOneIn[pick % std::size(kEventOneIn)];
    w.change_one_in = kChangeOneIn[(pick >> 8) % std::size(kChangeOneIn)];
    w.replay = replay.empty() ? "VX_SEED=" + std::to_string(seed) + " <this test>" : replay;
    reprioritize(w);
    g_calls_limit = 0;
    std::snprintf(g_crash_line, sizeof(g_crash_line),
                  "vxsim: crashed under interleaving seed %llu; replay: %s\n",
                  (unsigned long long)seed, w.replay.c_str());
    g_crash_len = std::strlen(g_crash_line);
    install_crash_report();
}

void interleave_off()
{
    ensure_main();
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m);
    w.interleave = false;
    g_calls_limit = kLivelockCalls;
    g_crash_len = 0;
}

std::optional<uint64_t> interleave_seed()
{
    if (!W().interleave)
        return std::nullopt;
    return W().seed;
}

std::vector<uint64_t> race_seeds(int default_count)
{
    if (const char* one = std::getenv("VX_SEED"); one && *one)
        return {std::strtoull(one, nullptr, 0)};
    int n = default_count;
    if (const char* k = std::getenv("VX_SEEDS"); k && *k)
        n = std::atoi(k);
    std::vector<uint64_t> v;
    for (int i = 1; i <= n; i++)
        v.push_back(uint64_t(i));
    return v;
}

void run_until(int64_t t_ns)
{
    Api api;
    idle_wait(t_ns);
}

void run_for(int64_t ns)
{
    Api api;
    idle_wait(W().now + ns);
}

void settle()
{
    Api api;
}

void at(int64_t t_ns, std::function<void()> fn)
{
    ensure_main();
    add_event(t_ns, [fn = std::move(fn)] { run_inline(Kind::Hardware, "hardware", fn); });
}

void post(std::function<void()> fn)
{
    World& w = W();
    {
        std::lock_guard<std::mutex> lk(w.m);
        w.posted.push_back(std::move(fn));
    }
    w.live_cv.notify_all();
}

void after(int64_t delay_ns, std::function<void()> fn)
{
    at(now_ns() + delay_ns, std::move(fn));
}

void set_live(bool on, double speed)
{
    ensure_main();
    World& w = W();
    std::lock_guard<std::mutex> lk(w.m);
    w.live = on;
    w.speed = speed > 0 ? speed : 1.0;
    w.wall_anchor = std::chrono::steady_clock::now();
    w.virt_anchor = w.now;
}

int64_t realtime_ns() { return now_ns() + R().rt_offset; }

void set_realtime_ns(int64_t ns) { R().rt_offset = ns - now_ns(); }

std::vector<ClockSet> clock_sets() { return R().clock_sets; }

// A message without its newline stays an open record, unseen by readers,
// until a later message closes it: printk keeps it open for a KERN_CONT.
static size_t log_visible()
{
    const Reporting& r = R();
    return r.log.size() - (r.last_open && !r.log.empty() ? 1 : 0);
}

std::vector<LogEntry> log()
{
    const std::vector<LogEntry>& all = R().log;
    return std::vector<LogEntry>(all.begin(), all.begin() + long(log_visible()));
}

void log_clear()
{
    R().log.clear();
    R().last_open = false;
}

bool log_contains(std::string_view text, int level)
{
    const std::vector<LogEntry>& all = R().log;
    for (size_t i = 0; i < log_visible(); i++)
        if (all[i].text == text && (level < 0 || all[i].level == level))
            return true;
    return false;
}

void set_log_echo(bool on) { R().echo = on; }

void record_calls(bool on)
{
    R().recording = on;
    if (on)
        R().calls.clear();
}

std::vector<Call> calls() { return R().calls; }

std::vector<std::string> violations() { return R().violations; }

void clear_violations() { R().violations.clear(); }

void on_violation(std::function<void(const std::string&)> fn) { R().handler = std::move(fn); }

std::vector<std::string> leaks() { return R().leaks; }

std::vector<std::string> resources() { return all_resources(); }

void fail(const std::string& point, int nth, int count, int err)
{
    faults()[point] = FailRule{std::max(nth, 1), std::max(count, 1), err};
}

void fail_clear() { faults().clear(); }

int fail_hits(const std::string& point)
{
    auto it = faults().find(point);
    return it == faults().end() ? 0 : it->second.hits;
}

}  // namespace sim

// ---- kernel time ----
extern "C" {

ktime_t ktime_get(void)
{
    kcall();
    return now();
}
ktime_t ktime_get_raw(void) { return ktime_get(); }
ktime_t ktime_get_boottime(void) { return ktime_get(); }
ktime_t ktime_get_real(void) { return ktime_get() + R().rt_offset; }
u64 ktime_get_ns(void) { return u64(ktime_get()); }
u64 ktime_get_raw_ns(void) { return u64(ktime_get()); }
u64 ktime_get_boottime_ns(void) { return u64(ktime_get()); }
u64 ktime_get_real_ns(void) { return u64(ktime_get_real()); }
time64_t ktime_get_seconds(void) { return now() / NSEC_PER_SEC; }
time64_t ktime_get_real_seconds(void) { return ktime_get_real() / NSEC_PER_SEC; }
void ktime_get_ts64(struct timespec64* ts) { *ts = ns_to_timespec64(ktime_get()); }
void ktime_get_raw_ts64(struct timespec64* ts) { *ts = ns_to_timespec64(ktime_get()); }
void ktime_get_boottime_ts64(struct timespec64* ts) { *ts = ns_to_timespec64(ktime_get()); }
void ktime_get_real_ts64(struct timespec64* ts) { *ts = ns_to_timespec64(ktime_get_real()); }

void ktime_get_snapshot(struct system_time_snapshot* s)
{
    kcall();
    *s = {};
    s->cycles = u64(now());
    s->raw = now();
    s->real = ktime_get_real();
}

int do_settimeofday64(const struct timespec64* ts)
{
    kcall();
    if (!timespec64_valid_settod(ts))
        return -EINVAL;
    int64_t from = ktime_get_real();
    int64_t to = timespec64_to_ns(ts);
    R().rt_offset = to - now();
    R().clock_sets.push_back(sim::ClockSet{now(), from, to});
    return 0;
}

}  // extern "C"
