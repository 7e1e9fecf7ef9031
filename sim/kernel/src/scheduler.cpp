// The scheduler: who runs next on the one simulated CPU, livelocks and
// deadlocks, and in interleaving mode the seeded switches at kernel calls.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simk {

uint64_t g_calls_now = 0;
bool g_idle_event = false;
uint64_t g_calls_limit = 1000000;  // kLivelockCalls, or 0 while interleaving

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

World &W()
{
    static World *w = new World;  // outlives static destruction: threads may still block on it
    return *w;
}

void wake_locked(Ctx *c, int reason)
{
    c->reason = reason;
    c->st = St::Runnable;
    W().runq.push_back(c);
}

[[noreturn]] void fatal(const std::string &msg)
{
    std::fprintf(stderr, "vxsim: fatal: %s\n", msg.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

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

// A test's call asleep this long while only hardware events come is taken
// for a deadlock: no test waits in one call nearly so long, and a sanitizer
// build runs a module's virtual hour in seconds, far inside ctest's time-out.
constexpr int64_t kMaxMainBlockNs = 3600LL * 1000000000LL;

uint64_t next_rand(World &w)
{
    uint64_t z = (w.rng += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The next context to run: the first in line, or in interleaving mode the
// runnable one of highest priority.
Ctx *pop_next(World &w)
{
    if (!w.interleave) {
        while (!w.runq.empty()) {
            Ctx *n = w.runq.front();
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
    Ctx *n = *best;
    w.runq.erase(best);
    return n;
}

std::string waits_for(const Ctx *c)
{
    std::string s = c->name + ": " + c->block_call;
    if (c->wait_mutex) {
        auto *owner = static_cast<const Exec *>(c->wait_mutex->owner);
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
std::string sleepers(World &w)
{
    std::string s;
    for (Ctx *c : w.all)
        if (c->st == St::Sleeping)
            s += "\n  " + waits_for(c);
    return s;
}

// Takes the earliest event and runs it: a sleeper's time-out wakes it, a
// hardware event runs with the world unlocked.
void run_next_event(std::unique_lock<std::mutex> &lk, bool idle)
{
    World &w = W();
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
    Exec *saved = w.exec;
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
void run_due(std::unique_lock<std::mutex> &lk)
{
    World &w = W();
    int64_t te = 0;
    while (next_event_time(&te) && te <= w.now)
        run_next_event(lk, false);
}

}  // namespace

int64_t random_prio(World &w)
{
    return int64_t(next_rand(w) >> 2) + 1;
}

// Hands the CPU to the next runnable context, running due events and moving
// virtual time while nothing is runnable; returns when `me` runs again.
void schedule_away(std::unique_lock<std::mutex> &lk, Ctx *me)
{
    World &w = W();
    race::release(&g_race_now);
    for (;;) {
        while (!w.posted.empty()) {
            std::function<void()> fn = std::move(w.posted.front());
            w.posted.pop_front();
            uint64_t id = w.next_id++;
            w.events.push(Event{w.now, w.next_seq++, id, nullptr, [fn = std::move(fn)] {
                                    run_inline(Kind::Hardware, "posted", fn);
                                }});
            w.live_events.insert(id);
        }
        if (Ctx *n = pop_next(w)) {
            n->st = St::Running;
            w.cur = n;
            w.exec = &n->exec;
            if (n != me)
                switch_to(me, n);
            race::acquire(&g_race_before);
            return;
        }
        Ctx *m = w.main;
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

namespace {

// Stops a context for good where it stands: it never runs again.
[[noreturn]] void park(std::unique_lock<std::mutex> &lk, Ctx *c)
{
    c->st = St::Abandoned;
    for (Ctx *x : c->exit_waiters)
        if (x->st == St::Sleeping)
            wake_locked(x, kWoken);
    c->exit_waiters.clear();
    schedule_away(lk, c);
    fatal("a stopped context was resumed");
}

void livelock()
{
    World &w = W();
    Exec *e = cur_exec();
    Ctx *c = e->ctx;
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

void preempt_point()
{
    World &w = W();
    Exec *e = w.exec;
    if (!e || !e->ctx || e->ctx != g_self || &e->ctx->exec != e)
        return;  // inline bodies (hardware, interrupts on this CPU) run through
    Ctx *me = e->ctx;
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
    for (Ctx *c : w.runq)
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

bool interleaving()
{
    return W().interleave;
}
bool idle_event()
{
    return g_idle_event;
}

void kcall_slow()
{
    if (g_calls_now >= kLivelockCalls)
        livelock();
    if (W().interleave)
        preempt_point();
}

// New random priorities for every live context, none lowered.
void reprioritize(World &w)
{
    w.prio_floor = 0;
    for (Ctx *c : w.all)
        if (c->st != St::Dead && c->st != St::Abandoned)
            c->prio = random_prio(w);
}

}  // namespace simk

using namespace simk;

namespace sim {

void interleave(uint64_t seed, const std::string &replay)
{
    ensure_main();
    World &w = W();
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
    World &w = W();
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
    if (const char *one = std::getenv("VX_SEED"); one && *one)
        return {std::strtoull(one, nullptr, 0)};
    int n = default_count;
    if (const char *k = std::getenv("VX_SEEDS"); k && *k)
        n = int(std::strtol(k, nullptr, 10));
    std::vector<uint64_t> v;
    for (int i = 1; i <= n; i++)
        v.push_back(uint64_t(i));
    return v;
}

}  // namespace sim
