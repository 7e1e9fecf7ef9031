// Virtual time: events, its moves (with the wall clock in live mode),
// jiffies and the kernel's clocks.
#include "internal.h"

#include <algorithm>
#include <chrono>

namespace simk {

namespace {

// Keeps the one virtual clock, w.now, and a queue of callbacks to run at set times. add_event
// files a callback under a fresh id; cancelling only forgets that id, and next_event_time discards
// the dead entry when it reaches the top. advance_to moves the clock, at once or paced by the wall
// clock in live mode, and refreshes jiffies on each move. The test's thread lets time pass through
// idle_wait, and the kernel clocks read the same value, real time adding rt_offset.
constexpr int64_t kTickNs = 1000000000LL / HZ;

}  // namespace

// Moves virtual time to t; in live mode waits for the wall clock, and returns
// false early (time moved less) when another thread posts work meanwhile.
bool advance_to(std::unique_lock<std::mutex> &lk, int64_t t)
{
    World &w = W();
    if (t <= w.now)
        return true;
    if (w.live) {
        // The wall moment that matches t, counted from the anchors of set_live: at speed 2.0, 10
        // ms of virtual time take 5 ms.
        auto target =
            w.wall_anchor + std::chrono::nanoseconds(int64_t(double(t - w.virt_anchor) / w.speed));
        // The wait releases lk, so post can get in. On a plain timeout the predicate is false and
        // the code below moves straight to t.
        if (w.live_cv.wait_until(lk, target, [&w] { return !w.posted.empty(); })) {
            auto wall = std::chrono::steady_clock::now() - w.wall_anchor;
            int64_t v =
                w.virt_anchor + int64_t(double(std::chrono::nanoseconds(wall).count()) * w.speed);
            if (v > w.now) {
                g_calls_now = 0;
                race_time_moved();
            }
            // The clamp keeps time from running backwards or past t when the wall clock reads a
            // little off.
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

// Takes no lock, so the caller must hold w.m as add_event and cancel_event do.
bool next_event_time(int64_t *t)
{
    World &w = W();
    while (!w.events.empty()) {
        const Event &e = w.events.top();
        if (w.live_events.count(e.id)) {
            *t = e.t;
            return true;
        }
        w.events.pop();
    }
    return false;
}

int64_t now()
{
    return W().now;
}

uint64_t add_event(int64_t t, std::function<void()> fn)
{
    World &w = W();
    std::lock_guard<std::mutex> lk(w.m);
    uint64_t id = w.next_id++;
    // A time in the past becomes now, so the clock never has to go back: t = 5 at now = 8 is
    // queued for 8.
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
    World &w = W();
    Ctx *me = main_ctx();
    if (self() != me || w.exec != &me->exec) {
        violation("sim::run_for/run_until/settle called outside the test's own thread");
        return;
    }
    std::unique_lock<std::mutex> lk(w.m);
    me->st = St::IdleWait;
    me->idle_deadline = std::max(until, w.now);
    schedule_away(lk, me);
}

void settle_main()
{
    idle_wait(now());
}

// Start of tick j in virtual time, the reverse of update_jiffies: INITIAL_JIFFIES + 3 gives 3 *
// kTickNs.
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

}  // namespace simk

using namespace simk;

extern "C" {
volatile unsigned long jiffies = INITIAL_JIFFIES;
volatile u64 jiffies_64 = INITIAL_JIFFIES;
}

namespace sim {

int64_t now_ns()
{
    ensure_main();
    return W().now;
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
    World &w = W();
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
    World &w = W();
    std::lock_guard<std::mutex> lk(w.m);
    w.live = on;
    // advance_to divides by the speed, so zero or less falls back to 1.0. Both anchors are then
    // taken together, as later targets count from this pair.
    w.speed = speed > 0 ? speed : 1.0;
    w.wall_anchor = std::chrono::steady_clock::now();
    w.virt_anchor = w.now;
}

int64_t realtime_ns()
{
    return now_ns() + R().rt_offset;
}

void set_realtime_ns(int64_t ns)
{
    R().rt_offset = ns - now_ns();
}

std::vector<ClockSet> clock_sets()
{
    return R().clock_sets;
}

}  // namespace sim

// ---- kernel time ----
extern "C" {

// ---- jiffies ----
unsigned long msecs_to_jiffies(const unsigned int m)
{
    if (int(m) < 0)
        return MAX_JIFFY_OFFSET;
    // Rounds up so a wait is not cut short: at HZ 250, 5 ms gives (5 + 4 - 1) / 4 = 2 jiffies.
    return (m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

ktime_t ktime_get(void)
{
    kcall();
    return now();
}
ktime_t ktime_get_real(void)
{
    return ktime_get() + R().rt_offset;
}
u64 ktime_get_ns(void)
{
    return u64(ktime_get());
}
void ktime_get_real_ts64(struct timespec64 *ts)
{
    *ts = ns_to_timespec64(ktime_get_real());
}

void ktime_get_snapshot(struct system_time_snapshot *s)
{
    kcall();
    *s = {};
    s->cycles = u64(now());
    s->raw = now();
    s->real = ktime_get_real();
}

int do_settimeofday64(const struct timespec64 *ts)
{
    kcall();
    if (!timespec64_valid_settod(ts))
        return -EINVAL;
    // Read before the offset changes, since the record needs the old time as well as the new.
    int64_t from = ktime_get_real();
    int64_t to = timespec64_to_ns(ts);
    R().rt_offset = to - now();
    R().clock_sets.push_back(sim::ClockSet{now(), from, to});
    return 0;
}

}  // extern "C"
