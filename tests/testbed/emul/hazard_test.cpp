// What the kernel emulation reports about concurrency bugs, one classic bug
// per row (emtest_hazards.c): the buggy variant is reported, the fixed one
// runs clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim.h"
#include <vxsim/kapi.h>

namespace {

template <typename F>
F* sym(const char* name)
{
    void* p = sim::module_symbol("emtest_hazards", name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F*>(p);
}

void call(const char* fn, int arg = 0)
{
    sim::call("test", [&] { sym<void(int)>(fn)(arg); });
}

// Seeds the interleaving row tries before giving up on the race.
constexpr int kSeeds = 64;

struct Hazard {
    const char* name;
    const char* bug;
    const char* report;  // part of the violation the bug gives
    // Drives the module once; true when the run is complete (the
    // interleaving row loops over seeds until it sees the report).
    std::function<void(int fixed)> run;
};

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
        sim::at(sim::now_ns(), [irq] { sim::irq_raise(irq); });
        call("hz_irq_teardown", fixed);
        sim::interleave_off();
        call("hz_irq_free");
        if (!sim::violations().empty())
            return;
    }
}

const Hazard kHazards[] = {
    {"TeardownDuringInterrupt", "teardown while an interrupt handler is running (no synchronize_irq)",
     "kfifo_in: kfifo not allocated", teardown_during_interrupt},
    {"LockOrderReversed", "mutexes taken A then B, and B then A in a work item",
     "lock order: kworker/events takes mutex hz_a", [](int fixed) {
         call("hz_take_ab");
         call("hz_take_ba_in_work", fixed);
     }},
    {"SpinlockTakenWithInterruptsOn", "a spinlock of the interrupt handler taken with interrupts on",
     "interrupt safety: spinlock hz_count_lock is taken in hard-irq context", [](int fixed) {
         int irq = sim::irq_alloc();
         sim::call("test", [&] { sym<int(unsigned)>("hz_count_setup")(unsigned(irq)); });
         sim::irq_raise(irq);
         call("hz_count_read", fixed);
         call("hz_irq_free");
     }},
    {"MutexHeldOnReturn", "a sysfs store returning with its mutex held",
     "sysfs store (echo) returned holding mutex hz_cfg_lock", [](int fixed) {
         sim::call("test", [&] { sym<int(int)>("hz_sysfs_setup")(fixed); });
         EXPECT_EQ(sim::sysfs_write("kernel/hazards/cfg", "x"), -EINVAL);
         call("hz_sysfs_remove");
     }},
    {"WorkRequeuesAtOnce", "work item queuing itself again at once", "livelock: kworker/events (workqueue) running",
     [](int fixed) {
         call("hz_spin_start", fixed);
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
    void TearDown() override { sim::reset(); }
};

TEST_P(Hazards, BugIsReportedAndTheFixRunsClean)
{
    const Hazard& h = GetParam();
    for (int fixed : {0, 1}) {
        SCOPED_TRACE(fixed ? "fixed" : "buggy");
        sim::reset();
        ASSERT_EQ(sim::insmod("emtest_hazards"), 0);
        h.run(fixed);
        std::vector<std::string> v = sim::violations();
        std::string all;
        bool seen = false;
        for (const std::string& s : v) {
            all += "  " + s + "\n";
            seen = seen || s.find(h.report) != std::string::npos;
        }
        if (fixed)
            EXPECT_TRUE(v.empty()) << h.bug << ":\n" << all;
        else
            EXPECT_TRUE(seen) << h.bug << ": no report \"" << h.report << "\" in:\n" << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Emul, Hazards, ::testing::ValuesIn(kHazards),
                         [](const auto& info) { return std::string(info.param.name); });

// The order two threads run in: the same for a seed, different across seeds.
std::string talk_order(uint64_t seed)
{
    sim::reset();
    EXPECT_EQ(sim::insmod("emtest_hazards"), 0);
    sim::interleave(seed);
    call("hz_talk");
    std::string order;
    for (const sim::LogEntry& e : sim::log())
        order += e.text;
    sim::reset();
    return order;
}

TEST(Interleaving, SameSeedSameOrderOthersDiffer)
{
    std::vector<std::string> orders;
    for (uint64_t seed = 1; seed <= 8; seed++) {
        orders.push_back(talk_order(seed));
        EXPECT_EQ(talk_order(seed), orders.back()) << "seed " << seed;
    }
    std::sort(orders.begin(), orders.end());
    EXPECT_GT(std::unique(orders.begin(), orders.end()) - orders.begin(), 2);
}

}  // namespace
