// What the kernel emulation reports about concurrency bugs, one classic bug
// per row (emtest_hazards.c): the buggy variant is reported, the fixed one
// runs clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "module_symbol.h"
#include "sim.h"
#include <vxsim/kapi.h>

namespace {

template <typename F> F *sym(const char *name)
{
    return vxtest::sym<F>("emtest_hazards", name);
}

// Runs fn in a simulated context named "test", the name that the LockValidator reports below begin
// with. The symbol is looked up as void(int), so a function called without an argument still
// receives 0.
void call(const char *fn, int arg = 0)
{
    sim::call("test", [&] { sym<void(int)>(fn)(arg); });
}

// Seeds the interleaving row tries before giving up on the race.
constexpr int kSeeds = 64;

// One row of the table. run(0) must leave at least one violation containing report, and run(1)
// must leave none at all.
struct Hazard {
    const char *name;
    const char *bug;
    const char *report;  // part of the violation the bug gives
    // Drives the module once; true when the run is complete (the
    // interleaving row loops over seeds until it sees the report).
    std::function<void(int fixed)> run;
};

// Whether the handler overlaps the teardown depends on the schedule, so each seed starts from a
// reset simulator and a newly loaded module. The loop stops at the first seed with a violation and
// does not reset afterwards, because the test body reads the violations once this returns. A clean
// variant goes through all 64 seeds.
void teardown_during_interrupt(int fixed)
{
    for (int seed = 1; seed <= kSeeds; seed++) {
        sim::reset();
        ASSERT_EQ(sim::insmod("emtest_hazards"), 0);
        int irq = sim::irq_alloc();
        int rc = -1;
        sim::call("test", [&] { rc = sym<int(unsigned)>("hz_irq_setup")(unsigned(irq)); });
        ASSERT_EQ(rc, 0);
        sim::interleave(uint64_t(seed));
        // Scheduled for the current simulated time instead of being raised directly, so that the
        // interrupt can arrive while hz_irq_teardown is under way.
        sim::at(sim::now_ns(), [irq] { sim::irq_raise(irq); });
        call("hz_irq_teardown", fixed);
        sim::interleave_off();
        call("hz_irq_free");
        if (!sim::violations().empty())
            return;
    }
}

const Hazard kHazards[] = {
    {"TeardownDuringInterrupt",
     "teardown while an interrupt handler is running (no synchronize_irq)",
     "kfifo_in: kfifo not allocated", teardown_during_interrupt},
    {"LockOrderReversed", "mutexes taken A then B, and B then A in a work item",
     "lock order: kworker/events takes mutex hz_a",
     [](int fixed) {
         // The two orders are taken one after the other, so the row needs no actual deadlock: the
         // report comes from the A-then-B order conflicting with the later B-then-A.
         call("hz_take_ab");
         call("hz_take_ba_in_work", fixed);
     }},
    {"SpinlockTakenWithInterruptsOn",
     "a spinlock of the interrupt handler taken with interrupts on",
     "interrupt safety: spinlock hz_count_lock is taken in hard-irq context",
     [](int fixed) {
         int irq = sim::irq_alloc();
         sim::call("test", [&] { sym<int(unsigned)>("hz_count_setup")(unsigned(irq)); });
         // The interrupt comes before the read, so the lock's use in the handler has already
         // happened when process context takes it.
         sim::irq_raise(irq);
         call("hz_count_read", fixed);
         call("hz_irq_free");
     }},
    {"MutexHeldOnReturn", "a sysfs store returning with its mutex held",
     "sysfs store (echo) returned holding mutex hz_cfg_lock",
     [](int fixed) {
         sim::call("test", [&] { sym<int(int)>("hz_sysfs_setup")(fixed); });
         // Both variants must return the error, so the mutex left held is what tells them apart,
         // not the result of the store.
         EXPECT_EQ(sim::sysfs_write("kernel/hazards/cfg", "x"), -EINVAL);
         call("hz_sysfs_remove");
     }},
    {"WorkRequeuesAtOnce", "work item queuing itself again at once",
     "livelock: kworker/events (workqueue) running",
     [](int fixed) {
         call("hz_spin_start", fixed);
         // Gives the queued work one simulated millisecond to run in.
         sim::run_for(sim::kNsPerMs);
     }},
    {"KthreadDeafToStop", "kthread ignoring kthread_should_stop in an interruptible wait",
     "livelock: hz-deaf (kthread) running", [](int fixed) { call("hz_deaf_run", fixed); }},
    {"MutexNeverReleased", "waiting for a mutex its holder never releases",
     "for mutex hz_res_lock held by hz-holder",
     [](int fixed) {
         call("hz_holder_start", fixed);
         call("hz_holder_wait");
         call("hz_holder_release");
     }},
};

class Hazards : public ::testing::TestWithParam<Hazard> {
protected:
    // Also runs when an ASSERT leaves the test early, so a failed row does not leak its state into
    // the next.
    void TearDown() override { sim::reset(); }
};

TEST_P(Hazards, BugIsReportedAndTheFixRunsClean)
{
    const Hazard &h = GetParam();
    for (int fixed : {0, 1}) {
        SCOPED_TRACE(fixed ? "fixed" : "buggy");
        // The buggy pass goes first, and its violations must be gone before the fixed pass, which
        // accepts none.
        sim::reset();
        ASSERT_EQ(sim::insmod("emtest_hazards"), 0);
        h.run(fixed);
        std::vector<std::string> v = sim::violations();
        std::string all;
        bool seen = false;
        // The buggy variant may give further violations besides the expected one; they are
        // collected for the failure message only.
        for (const std::string &s : v) {
            all += "  " + s + "\n";
            seen = seen || s.find(h.report) != std::string::npos;
        }
        if (fixed)
            EXPECT_TRUE(v.empty()) << h.bug << ":\n" << all;
        else
            EXPECT_TRUE(seen) << h.bug << ": no report \"" << h.report << "\" in:\n" << all;
    }
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Emul, Hazards, ::testing::ValuesIn(kHazards),
                         [](const auto &info) { return std::string(info.param.name); });

// The lock validator on the patterns drivers use: what the kernel's
// validator reports is reported, the correct patterns are not.
spinlock_t g_la, g_lb, g_lc;
struct mutex g_ma, g_mb;

irqreturn_t take_la_in_irq(int, void *)
{
    spin_lock(&g_la);
    spin_unlock(&g_la);
    return IRQ_HANDLED;
}

TEST(LockValidator, ReportsCyclesAndInterruptUnsafeUseAndNothingElse)
{
    // Holds l while inside runs, so nested calls build a lock order. It uses plain spin_lock,
    // which leaves interrupts as they were.
    auto locked = [](spinlock_t *l, const std::function<void()> &inside = nullptr) {
        spin_lock(l);
        if (inside)
            inside();
        spin_unlock(l);
    };
    struct Case {
        const char *name;
        std::function<void()> run;  // in the test's process context
        bool hard_irq_takes_la;
        const char *report;  // nullptr: nothing is reported
    } cases[] = {
        {"two locks both ways",
         [&] {
             locked(&g_la, [&] { locked(&g_lb); });
             locked(&g_lb, [&] { locked(&g_la); });
         },
         false, "lock order: test takes spinlock &g_la"},
        {"a cycle through three locks",
         [&] {
             locked(&g_la, [&] { locked(&g_lb); });
             locked(&g_lb, [&] { locked(&g_lc); });
             // No two locks are ever taken in both orders here; only the chain la, lb, lc and back
             // to la closes the cycle.
             locked(&g_lc, [&] { locked(&g_la); });
         },
         false, "lock order: test takes spinlock &g_la"},
        {"interruptible mutexes both ways",
         [&] {
             EXPECT_EQ(mutex_lock_interruptible(&g_ma), 0);
             EXPECT_EQ(mutex_lock_interruptible(&g_mb), 0);
             mutex_unlock(&g_mb);
             mutex_unlock(&g_ma);
             mutex_lock(&g_mb);
             EXPECT_EQ(mutex_lock_interruptible(&g_ma), 0);
             mutex_unlock(&g_ma);
             mutex_unlock(&g_mb);
         },
         false, "lock order: test takes mutex &g_ma"},
        {"released in the other order",
         [&] {
             // The second pass takes la again after la was released first, which would show a
             // false lb-to-la order if the release order counted.
             for (int i = 0; i < 2; i++) {
                 spin_lock(&g_la);
                 spin_lock(&g_lb);
                 spin_unlock(&g_la);
                 spin_unlock(&g_lb);
             }
         },
         false, nullptr},
        {"trylock against the order",
         [&] {
             locked(&g_la, [&] { locked(&g_lb); });
             locked(&g_lb, [&] {
                 // A trylock does not wait, so it cannot complete a deadlock even though lb is
                 // held. The unlock must depend on its success.
                 if (spin_trylock(&g_la))
                     spin_unlock(&g_la);
             });
         },
         false, nullptr},
        {"irqsave nested beside the handler",
         [&] {
             unsigned long f1, f2;
             // f1 holds the caller's interrupt state and f2 the already disabled one, so restoring
             // f2 first keeps interrupts off until lb is released.
             spin_lock_irqsave(&g_lb, f1);
             spin_lock_irqsave(&g_la, f2);
             spin_unlock_irqrestore(&g_la, f2);
             spin_unlock_irqrestore(&g_lb, f1);
             spin_lock_irq(&g_la);
             spin_unlock_irq(&g_la);
         },
         true, nullptr},
        {"a mutex named as the handler's spinlock",
         [&] {
             struct mutex other;
             // The mutex shares its name with the spinlock taken in the handler, so matching locks
             // by name alone would give a false report.
             __vx_mutex_init(&other, "&g_la");
             mutex_lock(&other);
             mutex_unlock(&other);
         },
         true, nullptr},
        {"spin_lock_bh beside the handler",
         [&] {
             // The _bh variant holds off softirqs only; a hard interrupt can still arrive on this
             // CPU and spin on the lock its own CPU holds.
             spin_lock_bh(&g_la);
             spin_unlock_bh(&g_la);
         },
         true, "interrupt safety: spinlock &g_la is taken in hard-irq context"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        int irq = sim::irq_alloc();
        sim::call("test", [&] {
            // Initialised again for each case, since the locks are globals and outlive the reset.
            spin_lock_init(&g_la);
            spin_lock_init(&g_lb);
            spin_lock_init(&g_lc);
            mutex_init(&g_ma);
            mutex_init(&g_mb);
            if (c.hard_irq_takes_la) {
                EXPECT_EQ(request_irq(unsigned(irq), take_la_in_irq, 0, "lv", nullptr), 0);
            }
        });
        // Raised before the case runs, so that la has already been taken in hard-irq context.
        if (c.hard_irq_takes_la)
            sim::irq_raise(irq);
        sim::call("test", c.run);
        // Freed before the violations are read, so anything reported while freeing counts too. The
        // nullptr matches the dev_id given to request_irq.
        if (c.hard_irq_takes_la)
            sim::call("test", [&] { free_irq(unsigned(irq), nullptr); });
        std::vector<std::string> v = sim::violations();
        std::string all;
        bool seen = false;
        for (const std::string &s : v) {
            all += "  " + s + "\n";
            // The null check comes first because find must not be given a null pointer.
            seen = seen || (c.report && s.find(c.report) != std::string::npos);
        }
        if (c.report) {
            EXPECT_TRUE(seen) << "no report \"" << c.report << "\" in:\n" << all;
        } else {
            EXPECT_TRUE(v.empty()) << all;
        }
    }
    sim::reset();
}

// The order two threads run in: the same for a seed, different across seeds.
std::string talk_order(uint64_t seed)
{
    sim::reset();
    // EXPECT is used because ASSERT can only return from a void function.
    EXPECT_EQ(sim::insmod("emtest_hazards"), 0);
    sim::interleave(seed);
    call("hz_talk");
    std::string order;
    // The texts are joined in log order, so two runs compare equal only if the threads' messages
    // came out in the same sequence. This must happen before the reset.
    for (const sim::LogEntry &e : sim::log())
        order += e.text;
    sim::reset();
    return order;
}

TEST(Interleaving, SameSeedSameOrderOthersDiffer)
{
    std::vector<std::string> orders;
    for (uint64_t seed = 1; seed <= 8; seed++) {
        orders.push_back(talk_order(seed));
        // Replays the seed from a fresh reset and compares it with the run just stored.
        EXPECT_EQ(talk_order(seed), orders.back()) << "seed " << seed;
    }
    std::sort(orders.begin(), orders.end());
    // unique only drops adjacent duplicates, hence the sort. Seeds may share an order: sorted
    // results a a a b b c c c leave 3 distinct ones, which passes, while 2 would fail.
    EXPECT_GT(std::unique(orders.begin(), orders.end()) - orders.begin(), 2);
}

}  // namespace
